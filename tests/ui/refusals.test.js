// Nothing is saved other than what was asked: typed numbers are read the way
// people type them or refused with a message; the day editor takes 24:00 as
// an end; deleting a project segment that another PC recorded is refused by
// the program and the page says so, instead of reporting a deletion that did
// not happen.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const H = require('./lib/harness');

const [P0, P1] = H.fixture.PROJECTS;
let app;
let browser;
// The notebook's time on P1, one evening of the previous month.
let foreign;
let foreignFile;
before(async () => {
  app = await H.startProgram({
    prepare: (dirs) => {
      fs.writeFileSync(path.join(dirs.local, 'local.json'),
        JSON.stringify({ pc: { lang: 'cs', mode: 'projects', lastProject: '' } }));
      const now = H.pinDate(process.env.TALLOX_TEST_NOW || H.DEFAULT_PIN);
      const prev = new Date(now.getFullYear(), now.getMonth() - 1, 12, 6, 0, 0);
      const s = Math.floor(prev.getTime() / 1000);
      foreign = { s, e: s + 90 * 60, src: 'live' };
      foreignFile = path.join(dirs.data, 'pcs', H.fixture.OTHER_PC.id, 'projects', P1.id + '.json');
      fs.mkdirSync(path.dirname(foreignFile), { recursive: true });
      fs.writeFileSync(foreignFile, JSON.stringify({ v: 1, pc: H.fixture.OTHER_PC.id, segs: [foreign] }, null, 1));
    },
  });
  browser = await H.launchBrowser();
});
after(async () => {
  if (browser) {
    const foreignHosts = H.foreignRequests(browser.requests, app.port);
    await browser.close();
    assert.deepEqual(foreignHosts, [], 'the page asked a host other than 127.0.0.1');
    assert.deepEqual(browser.errors, [], 'script errors on the page');
  }
  if (app) await app.stop();
});

const settingsPosts = (b) => b.requests.filter((u) => u.endsWith('/api/settings')).length;

// Types into a field of the drawer and leaves it; returns the POST body when
// `sends`, else checks that nothing was sent once the page's refusal is shown.
async function typeSetting(page, id, text, sends = true, message = '') {
  await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
  const before = settingsPosts(browser);
  const posted = sends ? page.waitForRequest((r) => r.url().endsWith('/api/settings') &&
    r.method() === 'POST') : null;
  await page.fill('#' + id, text);
  await page.press('#' + id, 'Tab');
  if (message) {
    await page.waitForFunction((m) => document.getElementById('toast').textContent === m, message);
    assert.equal(await page.locator('#toast').evaluate((el) => el.classList.contains('err')), true);
  }
  if (!sends) {
    assert.equal(settingsPosts(browser), before, id + ' ' + text + ' was sent');
    return null;
  }
  const req = await posted;
  await req.response();
  return req.postDataJSON();
}

test('hours, lunch and inactivity: typed forms are read, the rest is refused with a message', async (t) => {
  const { page } = browser;
  await page.goto(app.url);
  await H.waitDrawn(page);
  await page.keyboard.press('Control+,');
  t.after(async () => {
    if (await page.locator('#drawer').isVisible()) await H.stateAfter(page, () => page.keyboard.press('Escape'));
  });
  const cases = [
    // field, typed, sent value (undefined: refused here), field afterwards, message
    ['inHours', '7:30', 7.5, '7,5'],
    ['inHours', '6,25', 6.25, '6,25'],
    ['inHours', 'osm', undefined, '6,25', 'Pracovní doba na den: napiš počet hodin, např. 8, 7,5 nebo 7:30.'],
    ['inHours', '', undefined, '6,25', 'Pracovní doba na den: napiš počet hodin, např. 8, 7,5 nebo 7:30.'],
    ['inLunch', '45', 45, '45'],
    ['inLunch', '30 min', undefined, '45', 'Oběd: napiš celý počet minut, např. 30 (0 = vypnuto).'],
    ['inLunch', '12,5', undefined, '45', 'Oběd: napiš celý počet minut, např. 30 (0 = vypnuto).'],
    ['inIdle', '1 500', 1500, '1 500', 'Nečinnost: 0–600 minut (0 = vypnuto)'],
    ['inIdle', '15', 15, '15'],
  ];
  for (const [id, typed, sent, after, message] of cases) {
    const body = await typeSetting(page, id, typed, sent !== undefined, message);
    const key = { inHours: 'hoursPerDay', inLunch: 'lunchMinutes', inIdle: 'idleMinutes' }[id];
    if (sent !== undefined) assert.equal(body[key], sent, id + ' ' + typed);
    await page.waitForFunction(([el, v]) => document.getElementById(el).value === v, [id, after],
      { timeout: 3000 }).catch(() => {});
    assert.equal(await page.inputValue('#' + id), after, id + ' ' + typed);
  }
  const st = await H.fetchState(page);
  assert.equal(st.settings.hoursPerDay, 6.25);
  assert.equal(st.settings.lunchMinutes, 45);
  assert.equal(st.settings.idleMinutes, 15);
  await H.screenshot(page, 'settings-number-refused');
  // back to the fixture's values
  await typeSetting(page, 'inHours', '8');
  await typeSetting(page, 'inLunch', '30');
  await typeSetting(page, 'inIdle', '0');
});

test('a rate with a thousands blank is saved as typed; an unreadable one is refused', async (t) => {
  const { page } = browser;
  t.after(async () => {
    if (await page.locator('#dlgProject').isVisible()) await page.keyboard.press('Escape');
  });
  await page.click('#newProj');
  await page.fill('#prjName', 'Překlady');
  await page.fill('#prjRate', '1 500');
  const saved = page.waitForRequest((r) => r.url().endsWith('/api/projects/save'));
  const reloaded = H.stateAfter(page, () => page.click('#prjSave'));
  assert.equal((await saved).postDataJSON().rate, 1500);
  const st = await reloaded;
  const p = st.projects.find((x) => x.name === 'Překlady');
  assert.equal(p.rate, 1500);
  // editing it: a rate that is no number is refused in the dialog
  await page.locator('article.pcard', { hasText: 'Překlady' }).locator('button[aria-label="Upravit projekt"]').click();
  assert.equal(await page.inputValue('#prjRate'), '1500');
  await page.fill('#prjRate', 'tisíc');
  let sent = false;
  const watch = (r) => { if (r.url().endsWith('/api/projects/save')) sent = true; };
  page.on('request', watch);
  await page.click('#prjSave');
  assert.equal(await page.locator('#prjErr').innerText(), 'Sazba: napiš číslo, např. 850, 1 500 nebo 12,5.');
  page.off('request', watch);
  assert.equal(sent, false);
  await H.screenshot(page, 'rate-refused');
  await page.keyboard.press('Escape');
  assert.equal((await H.fetchState(page)).projects.find((x) => x.id === p.id).rate, 1500);
});

test('deleting a project segment that another PC recorded is refused and says so', async () => {
  const { page } = browser;
  const st = await H.stateAfter(page, () => page.keyboard.press('ArrowLeft'));
  assert.equal(st.view, 'projects');
  const before = fs.readFileSync(foreignFile, 'utf8');
  let date;
  let index = -1;
  for (const d of st.month.days) {
    const i = d.segs.findIndex((sg) => sg.p === P1.id && sg.s === foreign.s);
    if (i >= 0) [date, index] = [d.date, i];
  }
  assert.ok(index >= 0, 'the notebook\'s segment is in the month');
  await page.locator(`#chart .bar[data-fk="b:${date}:${index}"]`).click();
  const pop = page.locator('#pop');
  await pop.locator('button:has-text("Smazat úsek")').click();
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/project/segment/delete'));
  await pop.locator('button:has-text("Ano, smazat")').click();
  const res = await answer;
  assert.equal(res.status(), 400);
  const message = 'Tento úsek nezapsalo toto PC – smazat ho jde jen na PC, které ho zapsalo.';
  assert.equal((await res.json()).error, message);
  const toast = page.locator('#toast.err');
  await toast.waitFor();
  assert.equal(await toast.innerText(), message);
  assert.equal(fs.readFileSync(foreignFile, 'utf8'), before);
  await H.screenshot(page, 'foreign-segment-refused');
  await page.keyboard.press('Escape');

  // this PC's own project segment is still deleted
  const own = st.month.days.flatMap((d) => d.segs.map((sg, i) => ({ d, sg, i })))
    .find(({ sg }) => sg.p === P0.id && !sg.open);
  await page.locator(`#chart .bar[data-fk="b:${own.d.date}:${own.i}"]`).click();
  await pop.locator('button:has-text("Smazat úsek")').click();
  const after = await H.stateAfter(page, () => pop.locator('button:has-text("Ano, smazat")').click());
  assert.equal(await page.locator('#toast').innerText(), 'Úsek smazán');
  const left = after.month.days.find((d) => d.date === own.d.date).segs.filter((sg) => sg.s === own.sg.s);
  assert.deepEqual(left, []);
});

test('the day editor takes 24:00 as the end of a row', async () => {
  const { page } = browser;
  await H.stateAfter(page, () => page.click('#viewTabs button[data-view="office"]'));
  const st = await H.fetchState(page, '?view=office&month=' + app.info.prevMonth);
  const day = st.month.days.find((d) => d.date === app.info.workdays[2]);
  await page.locator(`#chart .drow[data-date="${day.date}"] .dlab`).click();
  const dlg = page.locator('#dlgDay');
  await dlg.waitFor();
  const last = dlg.locator('.erow').last();
  await last.locator('input').nth(1).fill('24:00');
  assert.match(await last.locator('.dur').innerText(), /^\d+ h \d\d min$/);
  assert.equal(await last.evaluate((el) => el.classList.contains('bad')), false);
  const saved = page.waitForRequest((r) => r.url().endsWith('/api/day'));
  const reloaded = H.stateAfter(page, () => page.click('#daySave'));
  const body = (await saved).postDataJSON();
  assert.equal(body.segs[body.segs.length - 1].to, 1440);
  const after = await reloaded;
  assert.equal(await page.locator('#toast').innerText(), 'Den uložen');
  const segs = after.month.days.find((d) => d.date === day.date).segs;
  assert.equal(segs[segs.length - 1].to, 1440);
  await H.stateAfter(page, () => page.click('#viewTabs button[data-view="projects"]'));
});
