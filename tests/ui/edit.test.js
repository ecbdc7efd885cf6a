// Changing things from the page: the day editor against the real program, a
// refused change with the server's message, the segment pop-up, and polling
// that waits while a dialog or the pop-up is open.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const H = require('./lib/harness');

let app;
let browser;
before(async () => {
  app = await H.startProgram();
  browser = await H.launchBrowser();
  // Fake timers let the test move the clock past the 30-second poll.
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
const stateRequests = (b) => b.requests.filter((u) => u.includes('/api/state')).length;
const hm = (min) => Math.floor(min / 60) + ':' + String(min % 60).padStart(2, '0');

test('the day editor adds a row and saves; the chart shows the manual time after the reload', async () => {
  const { page } = browser;
  await page.goto(app.url);
  await H.waitDrawn(page);
  const st = await H.stateAfter(page, () => page.keyboard.press('ArrowLeft'),
    (u) => u.includes('month=' + app.info.prevMonth));
  const date = app.info.workdays[3];
  const day = st.month.days.find((d) => d.date === date);
  assert.ok(day.segs.length >= 1 && !day.edited);
  await row(page, date).locator('.dlab').click();
  const dlg = page.locator('#dlgDay');
  await dlg.waitFor();
  assert.equal(await dlg.locator('.erow').count(), day.segs.length);
  assert.equal(await dlg.locator('.erow input').first().inputValue(), hm(day.segs[0].from).padStart(5, '0'));
  await page.click('#dayAdd');
  const rows = dlg.locator('.erow');
  assert.equal(await rows.count(), day.segs.length + 1);
  const lastEnd = Math.max(...day.segs.map((s) => s.to));
  const start = Math.min(lastEnd + 30, 1380);
  const end = Math.min(start + 60, 1440);
  const added = rows.last().locator('input');
  assert.equal(await added.nth(0).inputValue(), hm(start).padStart(5, '0'));
  assert.equal(await added.nth(1).inputValue(), hm(end).padStart(5, '0'));
  assert.equal(await rows.last().locator('.etag').innerText(), 'ručně');
  await page.fill('#dayNote', 'Dokončení vydání');
  const saved = page.waitForResponse((r) => r.url().endsWith('/api/day'));
  const reloaded = H.stateAfter(page, () => page.click('#daySave'));
  const body = (await saved).request().postDataJSON();
  assert.deepEqual(body, {
    scope: 'this', date, note: 'Dokončení vydání',
    segs: [...day.segs.map((s) => ({ from: s.from, to: s.to })), { from: start, to: end }],
  });
  await reloaded;
  assert.equal(await page.locator('#toast').innerText(), 'Den uložen');
  assert.equal(await dlg.isVisible(), false);
  // the added time is manual; rows the user left as they were keep their source
  const bars = row(page, date).locator('.bar');
  assert.equal(await bars.count(), day.segs.length + 1);
  assert.equal(await row(page, date).locator('.bar.manual').count(), 1);
  assert.match(await bars.last().getAttribute('aria-label'),
    new RegExp('^' + hm(start) + ' – ' + hm(end) + ' · 1 h 00 min · doplněno ručně$'));
  // the day is marked as edited and carries the note
  assert.equal(await row(page, date).locator('.ed').count(), 1);
  assert.equal(await row(page, date).locator('.dnote').innerText(), 'Dokončení vydání');
  // and the program stored it in this PC's month file
  const file = path.join(app.data, 'pcs', 'test-pc', 'segs-' + app.info.prevMonth + '.json');
  const stored = JSON.parse(fs.readFileSync(file, 'utf8')).segs;
  const dayStart = new Date(date + 'T00:00:00').getTime() / 1000;
  const mine = stored.filter((s) => s.s >= dayStart && s.s < dayStart + 86400);
  assert.deepEqual(mine.map((s) => [s.s, s.e, s.src]), [
    ...day.segs.map((s) => [s.s, s.e, s.src]),
    [dayStart + start * 60, dayStart + end * 60, 'manual'],
  ]);
  await H.screenshot(page, 'month-after-day-edit', { fullPage: false });
});

test('the day editor refuses a row that ends before it starts and keeps the dialog open', async () => {
  const { page } = browser;
  const date = app.info.workdays[5];
  await row(page, date).locator('.dlab').click();
  const dlg = page.locator('#dlgDay');
  await dlg.waitFor();
  const inputs = dlg.locator('.erow').first().locator('input');
  await inputs.nth(1).fill('06:00');
  assert.equal(await dlg.locator('.erow').first().locator('.dur').innerText(), '–');
  let sent = false;
  const watch = (r) => { if (r.url().endsWith('/api/day')) sent = true; };
  page.on('request', watch);
  await page.click('#daySave');
  assert.equal(await page.locator('#dayErr').innerText(), 'Každý úsek musí mít konec po začátku.');
  assert.equal(await dlg.locator('.erow.bad').count(), 1);
  page.off('request', watch);
  assert.equal(sent, false);
  // an end of 00:00 means midnight
  await inputs.nth(1).fill('00:00');
  assert.match(await dlg.locator('.erow').first().locator('.dur').innerText(), /^\d+ h \d\d min$/);
  await page.keyboard.press('Escape');
  assert.equal(await dlg.isVisible(), false);
});

test('a day without time: a whole business-trip day is added with its note', async () => {
  const { page } = browser;
  const st = await H.fetchState(page, '?month=' + app.info.prevMonth);
  const free = st.month.days.find((d) => d.weekend && d.segs.length === 0);
  await row(page, free.date).locator('.dlab').click();
  const dlg = page.locator('#dlgDay');
  await dlg.waitFor();
  assert.equal(await page.locator('#dayEmpty').isVisible(), true);
  assert.equal(await page.locator('#dayMeta').innerText(), 'víkend');
  await page.click('#dayWhole');
  assert.equal(await page.locator('#dayEmpty').isVisible(), false);
  const inputs = dlg.locator('.erow input');
  assert.deepEqual([await inputs.nth(0).inputValue(), await inputs.nth(1).inputValue()], ['07:00', '15:00']);
  assert.equal(await page.inputValue('#dayNote'), 'Služební cesta');
  assert.equal(await page.locator('#dayTotal').innerText(), 'celkem 8:00 h');
  assert.equal(await page.locator('#dayLunch').innerText(), '(oběd se odečte, max 30 min)');
  await page.click('#dayAdd');
  assert.deepEqual([await inputs.nth(2).inputValue(), await inputs.nth(3).inputValue()], ['15:30', '16:30']);
  assert.equal(await page.locator('#dayTotal').innerText(), 'celkem 9:00 h');
  await dlg.locator('.erow').first().locator('button[aria-label="Odebrat úsek"]').click();
  assert.equal(await page.locator('#dayTotal').innerText(), 'celkem 1:00 h');
  await page.click('#dlgDay [data-close]');
  assert.equal(await dlg.isVisible(), false);
});

test('the day editor of an edited day', async () => {
  const { page } = browser;
  await row(page, app.info.editedDay).locator('.dlab').click();
  const dlg = page.locator('#dlgDay');
  await dlg.waitFor();
  assert.equal(await page.inputValue('#dayNote'), 'Služební cesta Brno');
  assert.equal(await dlg.locator('.etag.manual').count(), 1);
  await H.screenshot(page, 'day-editor-cs');
  await page.click('[data-close]:visible');
});

test('a refused change shows the server\'s message in a red toast', async () => {
  const { page } = browser;
  await page.keyboard.press('Control+,');
  await page.fill('#inHours', '30');
  const res = page.waitForResponse((r) => r.url().endsWith('/api/settings') && r.request().method() === 'POST');
  await page.press('#inHours', 'Tab');
  const answer = await res;
  assert.equal(answer.status(), 400);
  const { error } = await answer.json();
  assert.equal(error, 'Pracovní doba na den musí být 0,5–24 h');
  const toast = page.locator('#toast.err');
  await toast.waitFor();
  assert.equal(await toast.innerText(), error);
  assert.equal(await toast.evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(184, 58, 47)');
  // a valid value is taken
  await page.fill('#inHours', '7,5');
  const ok = page.waitForResponse((r) => r.url().endsWith('/api/settings') && r.request().method() === 'POST');
  await page.press('#inHours', 'Tab');
  assert.equal((await (await ok).json()).hoursPerDay, 7.5);
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
});

test('the segment pop-up deletes a segment after confirmation', async () => {
  const { page } = browser;
  const date = app.info.workdays[6];
  const before = await H.fetchState(page, '?month=' + app.info.prevMonth);
  const day = before.month.days.find((d) => d.date === date);
  await row(page, date).locator('.bar').first().click();
  const pop = page.locator('#pop');
  await pop.waitFor();
  assert.equal(await pop.locator('.ptime').innerText(),
    hm(day.segs[0].from) + ' – ' + hm(day.segs[0].to));
  await pop.locator('button:has-text("Smazat úsek")').click();
  assert.equal(await pop.locator('.confirm > span').innerText(), 'Opravdu smazat? Čas se z výkazu odebere.');
  const sent = page.waitForResponse((r) => r.url().endsWith('/api/segment/delete'));
  const reloaded = H.stateAfter(page, () => pop.locator('button:has-text("Ano, smazat")').click());
  assert.deepEqual((await sent).request().postDataJSON(), { pc: 'this', s: day.segs[0].s, e: day.segs[0].e });
  const st = await reloaded;
  assert.equal(st.month.days.find((d) => d.date === date).segs.length, day.segs.length - 1);
  assert.equal(await pop.isVisible(), false);
  assert.equal(await page.locator('#toast').innerText(), 'Úsek smazán');
});

test('polling reloads every 30 s, but not while a dialog or the pop-up is open', async () => {
  const { page } = browser;
  const b = browser;
  let n = stateRequests(b);
  await page.clock.fastForward(31000);
  await page.waitForTimeout(300);
  assert.equal(stateRequests(b), n + 1, 'a poll after 30 s');

  // the day editor
  await row(page, app.info.workdays[7]).locator('.dlab').click();
  await page.locator('#dlgDay').waitFor();
  n = stateRequests(b);
  await page.clock.fastForward(31000);
  await page.clock.fastForward(31000);
  await page.waitForTimeout(300);
  assert.equal(stateRequests(b), n, 'no poll while the day editor is open');
  await page.keyboard.press('Escape');

  // the export dialog
  await page.keyboard.press('Control+p');
  await page.locator('#dlgExport').waitFor();
  await page.clock.fastForward(31000);
  await page.waitForTimeout(300);
  assert.equal(stateRequests(b), n, 'no poll while the export dialog is open');
  await page.keyboard.press('Escape');

  // the segment pop-up
  await row(page, app.info.workdays[7]).locator('.bar').first().click();
  await page.locator('#pop').waitFor();
  await page.clock.fastForward(31000);
  await page.waitForTimeout(300);
  assert.equal(stateRequests(b), n, 'no poll while the pop-up is open');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#pop').isVisible(), false);

  // the settings drawer does not stop polling
  await page.keyboard.press('Control+,');
  await page.clock.fastForward(31000);
  await page.waitForTimeout(300);
  assert.equal(stateRequests(b), n + 1, 'a poll while the drawer is open');
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
});
