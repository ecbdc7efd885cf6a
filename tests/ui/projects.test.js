// Project mode in the page: the resumption banner, the live indicator, the
// project dialog (create, edit, archive, delete) and the project filter.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const H = require('./lib/harness');

const [P0, P1] = H.fixture.PROJECTS;
let app;
let browser;
before(async () => {
  // This PC was in project mode on P0 when the program last ended.
  app = await H.startProgram({
    prepare: (dirs) => fs.writeFileSync(path.join(dirs.local, 'local.json'),
      JSON.stringify({ pc: { lang: 'cs', mode: 'projects', lastProject: P0.id } })),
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

test('the last project is offered after the start and counts once accepted', async () => {
  const { page } = browser;
  await page.goto(app.url);
  await H.waitDrawn(page);
  const banner = page.locator('#resume');
  assert.equal(await banner.isVisible(), true);
  assert.equal(await page.locator('#resumeName').innerText(), P0.name);
  assert.match(await banner.locator('.q').innerText(),
    /^Nic se nepočítá\s*\(start PC nebo spánek delší než 15 min\)\s*Pokračovat na projektu\s*Web pro zákazníka\s*\?$/);
  assert.equal(await page.locator('#live').innerText(), 'Nepočítá – zvol projekt');
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/project/resume'));
  const st = await H.stateAfter(page, () => page.click('#resumeYes'));
  assert.deepEqual((await sent).postDataJSON(), { accept: true });
  assert.equal(st.active, P0.id);
  assert.equal(await banner.isVisible(), false);
  assert.match(await page.locator('#live').innerText(), new RegExp('^' + P0.name + ' · od \\d+:\\d\\d$'));
  assert.equal(await page.locator('article.pcard.active .pname').innerText(), P0.name);
  assert.equal(await page.locator('#cards .card.pc .lbl').textContent(), P0.name);
});

test('a click on the live indicator stops counting', async () => {
  const { page } = browser;
  const st = await H.stateAfter(page, () => page.click('#live'));
  assert.equal(st.active, '');
  assert.equal(await page.locator('#toast').innerText(), 'Počítání zastaveno');
  assert.equal(await page.locator('#live').innerText(), 'Nepočítá – zvol projekt');
  assert.equal(await page.locator('article.pcard.active').count(), 0);
});

test('a new project takes the first free colour, a decimal comma rate and is created', async () => {
  const { page } = browser;
  await page.click('#newProj');
  const dlg = page.locator('#dlgProject');
  await dlg.waitFor();
  assert.equal(await page.locator('#prjTitle').innerText(), 'Nový projekt');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'prjName');
  assert.equal(await page.locator('#prjDel').isVisible(), false);
  assert.equal(await page.locator('#prjArchRow').isVisible(), false);
  // P0 and P1 are active; the archived P2 does not hold its colour
  assert.equal(await page.locator('#prjSwatches .sw[aria-pressed=true]').getAttribute('aria-label'), '#d9534f');
  assert.equal(await page.inputValue('#prjCur'), 'Kč');
  // an empty name is refused by the program, shown in the dialog
  await page.click('#prjSave');
  // the answer takes a moment on a busy machine
  await page.waitForFunction(() => document.getElementById('prjErr').textContent !== '', null,
    { timeout: 10000 });
  assert.equal(await page.locator('#prjErr').innerText(), 'Zadej název projektu');
  await page.fill('#prjName', '  Překlad příručky ');
  await page.click('#prjSwatches .sw[aria-label="#16a085"]');
  await page.fill('#prjRate', '12,5');
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/projects/save'));
  const st = await H.stateAfter(page, () => page.press('#prjName', 'Enter'));
  assert.deepEqual((await sent).postDataJSON(),
    { name: 'Překlad příručky', color: '#16a085', rate: 12.5, currency: 'Kč', archived: false });
  assert.equal(await page.locator('#toast').innerText(), 'Projekt založen – spusť ho tlačítkem Start');
  const made = st.projects.find((p) => p.name === 'Překlad příručky');
  assert.ok(made);
  assert.equal(made.rate, 12.5);
  assert.equal(made.color, '#16a085');
  assert.equal(await page.locator('#projGrid .pname', { hasText: 'Překlad příručky' }).count(), 1);
});

test('editing sends the whole record without the computed figures; archiving moves the card', async () => {
  const { page } = browser;
  const card = page.locator('article.pcard', { hasText: P1.name });
  await card.locator('button[aria-label="Upravit projekt"]').click();
  await page.locator('#dlgProject').waitFor();
  assert.equal(await page.locator('#prjTitle').innerText(), 'Upravit projekt');
  assert.equal(await page.inputValue('#prjName'), P1.name);
  assert.equal(await page.inputValue('#prjRate'), '');
  await page.check('#prjArch');
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/projects/save'));
  await H.stateAfter(page, () => page.click('#prjSave'));
  const body = (await sent).postDataJSON();
  assert.deepEqual(Object.keys(body).sort(), ['archived', 'color', 'created', 'currency', 'id', 'name', 'rate']);
  assert.equal(body.id, P1.id);
  assert.equal(body.archived, true);
  assert.equal(await page.locator('#toast').innerText(), 'Projekt uložen');
  assert.equal(await page.locator('#archiveCount').innerText(), '(2)');
  assert.equal(await page.locator('#projGrid .pname', { hasText: P1.name }).count(), 0);
});

test('deleting the filtered project asks first, then drops the filter', async () => {
  const { page } = browser;
  await H.stateAfter(page, () => page.click(`#chips button:has-text("${P0.name}")`),
    (u) => u.includes('proj=' + P0.id));
  const card = page.locator('article.pcard', { hasText: P0.name });
  await card.locator('button[aria-label="Upravit projekt"]').click();
  await page.click('#prjDel');
  assert.equal(await page.locator('#prjConfirm > span').innerText(),
    'Smazat projekt i jeho čas na tomto PC? Nejde vrátit – hotový projekt raději archivuj.');
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/projects/delete'));
  const st = await H.stateAfter(page, () => page.click('#prjDelYes'));
  assert.deepEqual((await sent).postDataJSON(), { id: P0.id });
  assert.equal(await page.locator('#toast').innerText(), 'Projekt smazán');
  assert.equal(st.proj, '');
  assert.equal(st.projects.some((p) => p.id === P0.id), false);
  assert.equal(await page.locator('#chips button[aria-pressed=true]').innerText(), 'Všechny projekty');
  assert.equal(await page.locator('#dlgProject').isVisible(), false);
  // the built-in project can be started but not edited
  const office = page.locator('article.pcard').first();
  assert.equal(await office.locator('button[aria-label="Upravit projekt"]').count(), 0);
  const started = await H.stateAfter(page, () => office.locator('button:has-text("Start")').click());
  assert.equal(started.active, 'office');
  assert.equal(await page.locator('#toast').innerText(), 'Počítá se: Práce (Office)');
  // the work-time view of project mode shows office time as counting
  await H.stateAfter(page, () => page.click('#viewTabs [data-view=office]'), (u) => u.includes('view=office'));
  assert.equal(await page.locator('#cards .card.hi .lbl').textContent(), 'Dnes');
  assert.equal(await page.locator('#scopeTabs').isVisible(), true);
});
