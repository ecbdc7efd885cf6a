// Layout in narrow and wide windows: the header's controls and the scope tabs
// of five PCs stay inside the window, project names on the cards are not cut,
// notes sit beside the bars, the pop-up and the tooltip stay inside the window
// near its bottom, the chart's texts have a contrast of at least 4.5:1, and
// PC names stay as named in English.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const H = require('./lib/harness');

// Five PCs; the notebook is named "Dnes", a word the page's catalogue knows.
const MORE_PCS = [
  { id: 'kancelar-stolni-pocitac', name: 'Kancelář – stolní počítač' },
  { id: 'doma-stary-notebook-lenovo', name: 'Doma – starý notebook Lenovo' },
  { id: 'chata-u-lipna-mini-pc', name: 'Chata u Lipna – mini PC' },
];
// A project name of an ordinary length, next to the fixture's short ones.
const LONGER = { id: 'p5e6f7a8b9c', name: 'Údržba e-shopu Zahrada', color: '#16a085', rate: 0,
  currency: '', archived: false };
let app;
let browser;
before(async () => {
  app = await H.startProgram({
    prepare: (dirs) => {
      const info = (pc) => path.join(dirs.data, 'pcs', pc.id, 'info.json');
      const notebook = JSON.parse(fs.readFileSync(info(H.fixture.OTHER_PC), 'utf8'));
      fs.writeFileSync(info(H.fixture.OTHER_PC), JSON.stringify({ ...notebook, name: 'Dnes' }));
      for (const pc of MORE_PCS) {
        fs.mkdirSync(path.dirname(info(pc)), { recursive: true });
        fs.writeFileSync(info(pc), JSON.stringify({ ...notebook, id: pc.id, name: pc.name }));
      }
      const catalogue = path.join(dirs.data, 'projects.json');
      const c = JSON.parse(fs.readFileSync(catalogue, 'utf8'));
      c.projects.push({ ...LONGER, created: c.projects[0].created });
      fs.writeFileSync(catalogue, JSON.stringify(c));
    },
  });
  browser = await H.launchBrowser();
});
after(async () => {
  if (browser) {
    const foreign = H.foreignRequests(browser.requests, app.port);
    await browser.close();
    assert.deepEqual(foreign, [], 'the page asked a host other than 127.0.0.1');
    assert.deepEqual(browser.errors, [], 'script errors on the page');
  }
  if (app) await app.stop();
});

// Controls of the selector that are not wholly inside the window or are covered.
async function outside(page, selector) {
  return page.locator(selector).evaluateAll((els) => els.filter((el) => el.checkVisibility())
    .filter((el) => {
      const r = el.getBoundingClientRect();
      const w = document.documentElement.clientWidth;
      const inside = r.left >= 0 && r.right <= w + 0.5 && r.top >= 0 && r.bottom <= window.innerHeight;
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !inside || !hit || !(el === hit || el.contains(hit));
    }).map((el) => el.id || el.textContent.trim()));
}

const HEADER = '#brand, #scopeTabs button, #live, #btnExport, #btnSettings';

test('at 820 px the scope tabs of five PCs and every header control are in the window', async () => {
  const { page } = browser;
  await page.setViewportSize({ width: 820, height: 800 });
  await page.goto(app.url);
  await H.waitDrawn(page);
  assert.equal(await page.locator('#scopeTabs button').count(), 6);
  assert.deepEqual(await outside(page, HEADER), []);
  assert.equal(await page.locator('#scopeTabs button[data-scope="all"]').innerText(), 'Všechna PC');
  await H.screenshot(page, 'header-820-five-pcs');
  // the last tab works
  const st = await H.stateAfter(page, () => page.click('#scopeTabs button[data-scope="all"]'));
  assert.equal(st.scope, 'all');
  await H.stateAfter(page, () => page.click('#scopeTabs button[data-scope="this"]'));
});

test('at 400 px every header control is in the window', async () => {
  const { page } = browser;
  await page.setViewportSize({ width: 400, height: 800 });
  await page.waitForTimeout(200);
  assert.deepEqual(await outside(page, HEADER), []);
  await H.screenshot(page, 'header-400');
  await page.click('#btnSettings');
  assert.equal(await page.locator('#drawer').isVisible(), true);
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
  await page.setViewportSize({ width: 1280, height: 900 });
});

test('at 1400 px the project names on the cards are not cut', async () => {
  const { page } = browser;
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.keyboard.press('Control+,');
  await H.stateAfter(page, () => page.click('label:has(#swOffice)'));
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
  try {
    assert.equal(await page.locator('body.projects').count(), 1);
    const cut = await page.locator('#projGrid .pname, #cards .card .lbl').evaluateAll((els) =>
      els.filter((el) => el.scrollWidth > el.clientWidth + 0.5 || el.scrollHeight > el.clientHeight + 0.5)
        .map((el) => el.textContent));
    assert.deepEqual(cut, []);
    const names = await page.locator('#projGrid .pname').allInnerTexts();
    for (const p of [...H.fixture.PROJECTS.filter((x) => !x.archived), LONGER]) {
      assert.ok(names.includes(p.name), p.name);
    }
    await H.screenshot(page, 'projects-1400');
  } finally {
    // back to office mode for the tests after this one
    await page.keyboard.press('Control+,');
    await H.stateAfter(page, () => page.click('label:has(#swOffice)'));
    await H.stateAfter(page, () => page.keyboard.press('Escape'));
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

// Pairs of a note and a bar of the same row that overlap.
async function notesOverBars(page) {
  return page.locator('#chart .drow').evaluateAll((rows) => {
    const hits = [];
    for (const row of rows) {
      for (const note of row.querySelectorAll('.dnote')) {
        // the box of the note's text (the note itself when it has no inner box)
        const n = (note.querySelector('span') || note).getBoundingClientRect();
        for (const bar of row.querySelectorAll('.bar')) {
          const b = bar.getBoundingClientRect();
          if (n.left < b.right - 0.5 && b.left < n.right - 0.5) hits.push(row.dataset.date);
        }
      }
    }
    return hits;
  });
}

test('notes sit beside the bars, never over them', async () => {
  const { page } = browser;
  const st = await H.stateAfter(page, () => page.keyboard.press('ArrowLeft'));
  const noted = st.month.days.filter((d) => d.note && d.segs.length);
  assert.ok(noted.length >= 2);
  for (const range of ['auto', 'full']) {
    await page.click(`#rangeTabs button[data-range="${range}"]`);
    assert.equal(await page.locator('#chart .dnote').count(), noted.length, range);
    assert.deepEqual(await notesOverBars(page), [], range);
  }
  await page.click('#rangeTabs button[data-range="auto"]');
  await page.locator(`#chart .drow[data-date="${app.info.editedDay}"]`).scrollIntoViewIfNeeded();
  await H.screenshot(page, 'notes-beside-bars');
});

test('near the window\'s bottom the tooltip and the pop-up with its question stay inside', async () => {
  const { page } = browser;
  await page.setViewportSize({ width: 1280, height: 700 });
  const date = app.info.workdays[9];
  const bar = page.locator(`#chart .drow[data-date="${date}"] .bar`).first();
  // the row right at the bottom edge of the window
  await bar.evaluate((el) => {
    const r = el.getBoundingClientRect();
    window.scrollBy(0, r.bottom - (window.innerHeight - 6));
  });
  const box = await bar.boundingBox();
  assert.ok(box.y + box.height > 680, 'the bar is at the bottom: ' + JSON.stringify(box));
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const tip = page.locator('#tip');
  await tip.waitFor();
  const t = await tip.boundingBox();
  assert.ok(t.y >= 0 && t.y + t.height <= 700, 'tooltip ' + JSON.stringify(t));
  await bar.click();
  const pop = page.locator('#pop');
  await pop.waitFor();
  await pop.locator('button:has-text("Smazat úsek")').click();
  const yes = pop.locator('button:has-text("Ano, smazat")');
  await yes.waitFor();
  const p = await pop.boundingBox();
  assert.ok(p.y >= 0 && p.y + p.height <= 700, 'pop-up ' + JSON.stringify(p));
  assert.deepEqual(await outside(page, '#pop button'), []);
  await H.screenshot(page, 'popup-near-bottom');
  await page.keyboard.press('Escape');
  await page.setViewportSize({ width: 1280, height: 900 });
});

// Texts of the chart whose contrast with what lies behind them is below 4.5:1.
async function lowContrast(page) {
  return page.evaluate(() => {
    const rgba = (c) => {
      let m = /^rgba?\(([^)]+)\)$/.exec(c);
      if (m) {
        const v = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
        return [v[0], v[1], v[2], v.length > 3 ? v[3] : 1];
      }
      m = /^color\(srgb ([^)]+)\)$/.exec(c);
      if (m) {
        const v = m[1].split(/[\s/]+/).filter(Boolean).map(Number);
        return [v[0] * 255, v[1] * 255, v[2] * 255, v.length > 3 ? v[3] : 1];
      }
      throw new Error('colour ' + c);
    };
    const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
    const lum = (c) => {
      const f = (x) => { x /= 255; return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4; };
      return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
    };
    const background = (el) => {
      const chain = [];
      for (let e = el; e; e = e.parentElement) chain.push(e);
      let bg = [255, 255, 255, 1];
      for (const e of chain.reverse()) {
        const c = rgba(getComputedStyle(e).backgroundColor);
        if (c[3] > 0) bg = over(c, bg);
      }
      return bg;
    };
    const low = [];
    const walker = document.createTreeWalker(document.getElementById('chart'), NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!n.nodeValue.trim() || !el.checkVisibility()) continue;
      let alpha = 1;
      for (let e = el; e; e = e.parentElement) alpha *= Number(getComputedStyle(e).opacity);
      const bg = background(el);
      const fg = rgba(getComputedStyle(el).color);
      const text = over([fg[0], fg[1], fg[2], fg[3] * alpha], bg);
      const [a, b] = [lum(text), lum(bg)].sort((x, y) => y - x);
      const ratio = (a + 0.05) / (b + 0.05);
      if (ratio < 4.5) low.push(n.nodeValue.trim() + ' (' + el.className + '): ' + ratio.toFixed(2));
    }
    return [...new Set(low)];
  });
}

test('the chart\'s texts have a contrast of at least 4.5:1 in both themes', async () => {
  const { page } = browser;
  // a month ahead with a holiday on a working day: upcoming holiday names
  let st = await H.stateAfter(page, () => page.keyboard.press('Home'));
  for (let i = 0; i < 12 && !st.month.days.some((d) => d.future && d.holiday); i++) {
    st = await H.stateAfter(page, () => page.keyboard.press('ArrowRight'));
  }
  assert.ok(await page.locator('#chart .drow.future .hname').count() > 0);
  const months = [['future', () => {}], ['previous', async () => {
    await H.stateAfter(page, () => page.keyboard.press('Home'));
    await H.stateAfter(page, () => page.keyboard.press('ArrowLeft'));
  }], ['current', () => H.stateAfter(page, () => page.keyboard.press('Home'))]];
  for (const [name, go] of months) {
    await go();
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
      assert.deepEqual(await lowContrast(page), [], name + ' month, ' + theme + ' theme');
    }
    await page.evaluate(() => { document.documentElement.dataset.theme = 'light'; });
  }
  await H.screenshot(page, 'chart-contrast-light');
});

test('in English PC names stay as named, also a PC named "Dnes"', async () => {
  const { page } = browser;
  await page.keyboard.press('Control+,');
  const reload = page.waitForEvent('load');
  await page.selectOption('#selLang', 'en');
  await reload;
  await H.waitDrawn(page);
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  const tab = page.locator(`#scopeTabs button[data-scope="${H.fixture.OTHER_PC.id}"]`);
  assert.equal(await tab.innerText(), 'Dnes');
  await H.stateAfter(page, () => tab.click());
  assert.match(await page.locator('#subLine').innerText(), / · Dnes$/);
  await page.keyboard.press('Control+p');
  assert.equal(await page.locator('#expTarget option[value=""]').innerText(), 'Work time (Dnes)');
  assert.match(await page.locator('#expHint').innerText(), /Dnes/);
  await page.keyboard.press('Escape');
  for (const pc of MORE_PCS) {
    assert.equal(await page.locator(`#scopeTabs button[data-scope="${pc.id}"]`).innerText(), pc.name);
  }
  await H.screenshot(page, 'pc-named-dnes-en');
  await H.stateAfter(page, () => page.click('#scopeTabs button[data-scope="this"]'));
});
