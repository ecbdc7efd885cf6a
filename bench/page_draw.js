// The page's first drawing in headless Chromium against a static page: run by
// `speed --only page` (see README.md), which starts the program on the dense
// fixture and passes its page URL.
//
//   node bench/page_draw.js URL [loads=15]
//
// For each load of the real page: the time from navigation to the end of the
// first drawing (the page's own mark "tallox-drawn", set after the first state
// answer is drawn), and the renderer's work for it. The static page is the
// drawn page saved as plain HTML (its scripts removed) with the same style
// sheet, opened from a file: its first contentful paint is the floor of
// showing that much page. Prints min / median / max and the ratio of medians.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require(path.join(__dirname, '..', 'tests', 'ui', 'node_modules', 'playwright-core'));

const url = process.argv[2];
const loads = Number(process.argv[3] || 15);

const stats = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return { min: s[0], med: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
};
const fmt = (x) => (x < 10 ? x.toFixed(2) : x.toFixed(1));
const line = (v) => { const s = stats(v); return `${fmt(s.min)} / ${fmt(s.med)} / ${fmt(s.max)}`; };

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tallox-bench-chromium-'));
  const staticDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tallox-bench-static-'));
  const ctx = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-proxy-server'],
    viewport: { width: 1280, height: 900 },
    timezoneId: 'Europe/Prague',
    locale: 'cs-CZ',
  });
  try {
    const drawn = [];
    const script = [];
    let html = '';
    for (let i = 0; i < loads + 2; i++) {
      const page = await ctx.newPage();
      const cdp = await ctx.newCDPSession(page);
      await cdp.send('Performance.enable');
      await page.goto(url);
      await page.waitForFunction(() => performance.getEntriesByName('tallox-drawn').length > 0,
        null, { timeout: 30000 });
      const ms = await page.evaluate(() => performance.getEntriesByName('tallox-drawn')[0].startTime);
      const m = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics
        .map((x) => [x.name, x.value]));
      if (i >= 2) {  // the first loads warm the browser and the program
        drawn.push(ms);
        script.push((m.ScriptDuration + m.LayoutDuration + m.RecalcStyleDuration) * 1000);
      }
      if (!html) {
        html = await page.evaluate(() => {
          const doc = document.documentElement.cloneNode(true);
          for (const s of doc.querySelectorAll('script')) s.remove();
          return '<!doctype html>\n' + doc.outerHTML;
        });
        fs.writeFileSync(path.join(staticDir, 'index.html'), html);
        const css = await page.evaluate(async () => (await fetch('/app.css')).text());
        fs.writeFileSync(path.join(staticDir, 'app.css'), css);
        fs.writeFileSync(path.join(staticDir, 'icon.svg'), '');
      }
      await page.close();
    }
    const paint = [];
    for (let i = 0; i < loads + 2; i++) {
      const page = await ctx.newPage();
      await page.goto('file://' + path.join(staticDir, 'index.html'));
      await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0,
        null, { timeout: 30000 });
      const ms = await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0].startTime);
      if (i >= 2) paint.push(ms);
      await page.close();
    }
    console.log('| figure | min / median / max (ms) |');
    console.log('|---|---|');
    console.log(`| page: navigation to the chart drawn (${loads} loads) | ${line(drawn)} |`);
    console.log(`| page: renderer's script, style and layout time until then | ${line(script)} |`);
    console.log(`| static page (the drawn page as plain HTML, ${html.length} bytes): first paint | ${line(paint)} |`);
    console.log(`| ratio of medians, chart drawn / static first paint | ${(stats(drawn).med / stats(paint).med).toFixed(1)} |`);
  } finally {
    await ctx.close();
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(staticDir, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e); process.exit(1); });
