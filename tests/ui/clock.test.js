// The page across New Year's midnight of the program's clock: the program
// starts at 23:59:45 on 31 December 2026, the page shows December with its
// last day as today, and its first poll after midnight turns to January 2027
// (whose first days still belong to ISO week 53) with the running segment cut
// at midnight.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const H = require('./lib/harness');

const PIN = '2026-12-31T23:59:45';
const MIDNIGHT = new Date(2027, 0, 1).getTime() / 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let app;
let browser;
before(async () => {
  app = await H.startProgram({ now: PIN });
  browser = await H.launchBrowser();
  // Fake timers let the test move the page past its 30-second poll.
  await browser.page.clock.install();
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

const row = (page, date) => page.locator(`#chart .drow[data-date="${date}"]`);

test('the current month turns from December to January at midnight', async () => {
  const { page } = browser;
  const first = page.waitForResponse((r) => r.url().includes('/api/state'));
  await page.goto(app.url);
  await H.waitDrawn(page);
  let st = await (await first).json();
  assert.ok(st.now < MIDNIGHT, 'the start took 15 s');
  assert.equal(st.month.key, '2026-12');
  assert.equal(await page.locator('#mTitle').innerText(), 'Prosinec 2026');
  const dec31 = row(page, '2026-12-31');
  assert.match(await dec31.getAttribute('class'), /\btoday\b/);
  assert.equal(await dec31.locator('.bar.open').count(), 1);
  assert.equal(await dec31.locator('.now').count(), 1);
  // the fixture's December up to yesterday
  assert.ok(st.month.days[29].segs.length > 0);

  // the program's clock runs on past midnight; the page learns it at its poll
  // (8 s past: a piece that ended up to 5 s ago still shows as running)
  while ((await H.fetchState(page)).now < MIDNIGHT + 8) await sleep(200);
  st = await H.stateAfter(page, () => page.clock.fastForward(31000));
  assert.equal(st.month.key, '2027-01');
  assert.equal(await page.locator('#mTitle').innerText(), 'Leden 2027');
  assert.equal(await page.title(), 'Tallox – Leden 2027');
  assert.equal(await page.locator('#thisM').isVisible(), false);
  assert.equal(await page.locator('#chart .drow').count(), 31);
  const jan1 = row(page, '2027-01-01');
  assert.match(await jan1.getAttribute('class'), /\btoday\b/);
  assert.equal(await page.locator('#chart .drow.today').count(), 1);
  assert.equal(await jan1.locator('.now').count(), 1);
  // the running segment goes on from midnight (the page draws its bar once it
  // reaches 0:01, the first minute that the chart shows)
  assert.deepEqual([st.month.days[0].segs.length, st.month.days[0].segs[0].s,
    st.month.days[0].segs[0].from, st.month.days[0].segs[0].open], [1, MIDNIGHT, 0, true]);
  assert.equal(await row(page, '2027-01-02').getAttribute('class'), 'drow we future office');
  // Friday 1 January to Sunday 3 January are week 53 of 2026
  assert.match(await page.locator('#chart .wrow .wl').first().innerText(), /^Týden 53 · 1\. 1\. – 3\. 1\.$/);
  // January's fund: 20 working days, New Year's Day being a holiday
  assert.match(await page.locator('#fund .fund-line').innerText(), /^fond 160 h\s+\(20 prac\. dní × 8 h\)/);
  assert.notEqual(st.month.days[0].holiday, '');
  await H.screenshot(page, 'new-year-january');

  // December's last day keeps the piece up to midnight, closed
  st = await H.stateAfter(page, () => page.keyboard.press('ArrowLeft'),
    (u) => u.includes('month=2026-12'));
  assert.equal(st.month.isCurrent, false);
  const bars = row(page, '2026-12-31').locator('.bar');
  assert.equal(await bars.count(), 1);
  assert.equal(await row(page, '2026-12-31').locator('.bar.open').count(), 0);
  assert.match(await bars.getAttribute('aria-label'), /^23:59 – 24:00 · /);
  assert.doesNotMatch(await row(page, '2026-12-31').getAttribute('class'), /\btoday\b/);
  assert.equal(await page.locator('#chart .now').count(), 0);
});
