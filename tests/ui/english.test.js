// Switching the page to English leaves no Czech text on the main view, the
// dialogs and the drawer; the projects view; screenshots of both languages.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const H = require('./lib/harness');

let app;
let browser;
// Names and notes the user typed stay as typed in every language.
let content;
before(async () => {
  app = await H.startProgram();
  browser = await H.launchBrowser();
  content = [...H.fixture.PROJECTS.map((p) => p.name), 'Služební cesta Brno', 'Lékař 9–10',
    'Jana Testová', 'Kč'];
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

async function noCzech(page, where) {
  const left = await H.czechLeft(page, content);
  assert.deepEqual(left, [], 'Czech text left in ' + where);
  assert.deepEqual(await page.evaluate(() => I18N.missing()), [], 'texts missing from the catalogue');
}

test('choosing English in the drawer reloads the page in English', async () => {
  const { page } = browser;
  await page.goto(app.url);
  await H.waitDrawn(page);
  assert.equal(await page.getAttribute('html', 'lang'), 'cs');
  await page.keyboard.press('Control+,');
  const reload = page.waitForEvent('load');
  const pc = page.waitForResponse((r) => r.url().endsWith('/api/pc'));
  await page.selectOption('#selLang', 'en');
  assert.deepEqual((await pc).request().postDataJSON(), { lang: 'en' });
  await reload;
  await H.waitDrawn(page);
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.locator('#chartTitle').innerText(), 'When the PC was running');
  const st = await H.fetchState(page);
  assert.equal(st.pcSet.langUsed, 'en');
  await noCzech(page, 'the main view of the current month');
});

test('the full month in English: chart, tooltip, pop-up and screenshots', async () => {
  const { page } = browser;
  await H.stateAfter(page, () => page.keyboard.press('ArrowLeft'));
  assert.match(await page.locator('#subLine').innerText(), /^worked in [A-Z][a-z]+ \d{4} · Test PC$/);
  const week = await page.locator('#chart .wrow .wl').first().innerText();
  assert.match(week, /^Week \d+ · \d+ [A-Z][a-z]{2} – \d+ [A-Z][a-z]{2}$/);
  assert.match(await page.locator('#bigNum').innerText(), /^\d+\.\d$/);
  await noCzech(page, 'the main view of a full month');
  await page.mouse.move(0, 0);
  await H.screenshot(page, 'main-en-light', { fullPage: true });

  const bar = page.locator(`#chart .drow[data-date="${app.info.editedDay}"] .bar.manual`);
  await bar.hover();
  await page.locator('#tip').waitFor();
  assert.match(await page.locator('#tip').innerText(), /added manually/);
  await noCzech(page, 'the tooltip');
  await bar.click();
  await page.locator('#pop').waitFor();
  await page.locator('#pop button:has-text("Delete segment")').click();
  await noCzech(page, 'the segment pop-up');
  await page.keyboard.press('Escape');

  await page.locator(`#chart .drow[data-date="${app.info.editedDay}"] .dlab`).click();
  await page.locator('#dlgDay').waitFor();
  await page.click('#dayAdd');
  await noCzech(page, 'the day editor');
  await page.keyboard.press('Escape');

  await page.keyboard.press('Control+p');
  await page.locator('#dlgExport').waitFor();
  await noCzech(page, 'the export dialog');
  await page.locator('#expFrom').focus();
  assert.equal(await page.isChecked('#expKindRange'), true);
  await page.fill('#expFrom', '');
  await page.click('#expSave');
  assert.equal(await page.locator('#expErr').innerText(), 'Select both months.');
  await page.keyboard.press('Escape');
});

test('the drawer in English: general, import, Home Assistant and about panes', async () => {
  const { page } = browser;
  await page.keyboard.press('Control+,');
  await page.locator('#holInfo:has-text("Czechia is built in")').waitFor();
  await noCzech(page, 'the general pane');
  assert.deepEqual(await page.locator('#drawerTabs [role=tab]').allInnerTexts(),
    ['General', 'Import from the journal', 'Home Assistant', 'About']);
  const countries = await page.locator('#selCountry option').allInnerTexts();
  assert.deepEqual(countries, ['Czechia (built in)', 'Austria (AT)', 'Germany (DE)', 'Poland (PL)', 'Slovakia (SK)']);
  assert.equal(await page.locator('#swAuto').getAttribute('role'), 'switch');
  assert.equal(await page.locator('label:has(#swAuto)').innerText(), 'Start at login');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.locator('#drawerTabs [aria-selected=true]').innerText(), 'Import from the journal');
  await noCzech(page, 'the import pane');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.locator('#drawerTabs [aria-selected=true]').innerText(), 'Home Assistant');
  await page.locator('#haEnt tr').first().waitFor({ state: 'attached' });
  assert.equal(await page.locator('#haStatText').innerText(), 'Sending is off');
  assert.equal(await page.locator('#haEnt tr td').first().textContent(), 'Today');
  assert.match(await page.locator('#haHomeState').innerText(), /^Not remembered yet\.\nNow: /);
  await noCzech(page, 'the Home Assistant pane');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.locator('#drawerTabs [aria-selected=true]').innerText(), 'About');
  await page.locator('#makerLogo svg').waitFor();
  await noCzech(page, 'the about pane');
  assert.equal(await page.getAttribute('#lnkReport', 'href'),
    'https://tallox.app/download?fb=tallox&v=' + H.VERSION + '&lang=en#tallox');
  await H.stateAfter(page, () => page.click('#drawerClose'));
});

test('the projects view in English, the project dialog, and back to Czech', async () => {
  const { page } = browser;
  // the drawer opens on the pane shown last
  await page.keyboard.press('Control+,');
  assert.equal(await page.locator('#drawerTabs [aria-selected=true]').innerText(), 'About');
  await page.click('#drawerTabs [role=tab]:has-text("General")');
  const toProjects = H.stateAfter(page, () => page.click('label:has(#swOffice)'));
  let st = await toProjects;
  assert.equal(st.view, 'projects');
  assert.equal(await page.locator('#toast').innerText(), 'Projects: nothing counts until you pick a project');
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
  assert.equal(await page.locator('#viewTabs').isVisible(), true);
  assert.equal(await page.locator('#scopeTabs').isVisible(), false);
  const card = page.locator('article.pcard', { hasText: H.fixture.PROJECTS[0].name });
  st = await H.stateAfter(page, () => card.locator('button:has-text("Start")').click());
  assert.equal(st.active, H.fixture.PROJECTS[0].id);
  assert.equal(await page.locator('#toast').innerText(), 'Counting: ' + H.fixture.PROJECTS[0].name);
  assert.match(await page.locator('#live').innerText(), new RegExp('^' + H.fixture.PROJECTS[0].name + ' · since \\d+:\\d\\d$'));
  await page.click('#archive summary');
  await noCzech(page, 'the projects view');
  await page.mouse.move(0, 0);
  await H.screenshot(page, 'projects-en', { fullPage: true });

  await page.click('#newProj');
  await page.locator('#dlgProject').waitFor();
  assert.equal(await page.inputValue('#prjCur'), 'Kč');
  await noCzech(page, 'the new-project dialog');
  await page.keyboard.press('Escape');
  await card.locator('button[aria-label="Edit project"]').click();
  await page.click('#prjDel');
  await noCzech(page, 'the edit-project dialog');
  await page.keyboard.press('Escape');

  await page.keyboard.press('Control+p');
  await page.locator('#dlgExport').waitFor();
  assert.equal(await page.inputValue('#expTarget'), H.fixture.PROJECTS[0].id);
  assert.equal(await page.isChecked('input[name=kind][value=all]'), true);
  await noCzech(page, 'the export dialog of a project');
  await page.keyboard.press('Escape');

  // the dark English main view
  await page.keyboard.press('Control+,');
  await page.click('#themeTabs [data-theme="dark"]');
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  await page.click('label:has(#swOffice)');
  await page.locator('#toast:has-text("Office mode: counting work time")').waitFor();
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
  await page.mouse.move(0, 0);
  await noCzech(page, 'the dark main view');
  await H.screenshot(page, 'main-en-dark', { fullPage: true });

  // back to Czech
  await page.keyboard.press('Control+,');
  const reload = page.waitForEvent('load');
  await page.selectOption('#selLang', 'cs');
  await reload;
  await H.waitDrawn(page);
  assert.equal(await page.locator('#chartTitle').innerText(), 'Kdy PC běželo');
});
