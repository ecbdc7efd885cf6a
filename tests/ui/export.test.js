// The export dialog: what it sends to /api/export for each kind and target, and
// the report the headless program hands back, saved as a download.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const H = require('./lib/harness');

let app;
let browser;
before(async () => {
  app = await H.startProgram();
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

const kind = (page) => page.locator('input[name=kind]:checked').getAttribute('value');

test('the dialog offers the work time and the projects, with the shown month preselected', async () => {
  const { page } = browser;
  await page.goto(app.url);
  await H.waitDrawn(page);
  await H.stateAfter(page, () => page.keyboard.press('ArrowLeft'));
  await page.keyboard.press('Control+p');
  const dlg = page.locator('#dlgExport');
  await dlg.waitFor();
  const options = await page.locator('#expTarget option').allTextContents();
  assert.deepEqual(options.slice(0, 2), ['Pracovní doba (Test PC)', 'Všechny projekty']);
  assert.ok(options.includes(H.fixture.PROJECTS[2].name + ' (archiv)'));
  assert.equal(await page.inputValue('#expTarget'), '');
  assert.equal(await kind(page), 'month');
  assert.equal(await page.locator('#expKindAll').isVisible(), false);
  assert.equal(await page.inputValue('#expFrom'), app.info.prevMonthYear + '-01');
  assert.equal(await page.inputValue('#expTo'), app.info.prevMonth);
  assert.equal(await page.locator('#expHint').innerText(), 'Data: Test PC · jméno ve výkazu: Jana Testová');
  // a single project offers its whole time and selects it
  await page.selectOption('#expTarget', H.fixture.PROJECTS[0].id);
  assert.equal(await kind(page), 'all');
  assert.match(await page.locator('#expHint').innerText(), /^Projekt: hodiny ze všech PC/);
  await page.selectOption('#expTarget', '*');
  assert.equal(await kind(page), 'month');
  await page.selectOption('#expTarget', '');
  // a range needs both months
  await page.fill('#expFrom', '');
  assert.equal(await kind(page), 'range');
  await page.click('#expSave');
  assert.equal(await page.locator('#expErr').innerText(), 'Vyber oba měsíce.');
  await page.keyboard.press('Escape');
  assert.equal(await dlg.isVisible(), false);
});

test('saving a year sends the shown month and the second field, and the PDF is downloaded', async () => {
  const { page } = browser;
  await page.keyboard.press('Control+p');
  await page.locator('#dlgExport').waitFor();
  // the check boxes keep their state between openings
  await page.uncheck('#expOpen');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+p');
  assert.equal(await page.isChecked('#expOpen'), false);
  assert.equal(await page.isChecked('#expTable'), true);
  await page.check('input[name=kind][value=year]');
  const sent = page.waitForRequest((r) => r.url().endsWith('/api/export'));
  const download = page.waitForEvent('download');
  await page.click('#expSave');
  assert.deepEqual((await sent).postDataJSON(), {
    kind: 'year', from: app.info.prevMonth, to: app.info.prevMonth, scope: 'this',
    withTable: true, open: false, project: '',
  });
  const outcome = await Promise.race([
    download.then((d) => ({ d })),
    page.locator('#expErr:not(:empty)').waitFor({ timeout: 60000 })
      .then(async () => ({ err: await page.locator('#expErr').innerText() })),
  ]);
  assert.ok(outcome.d, 'no download; the dialog says: ' + outcome.err);
  const file = outcome.d;
  assert.match(file.suggestedFilename(), /\.pdf$/);
  const bytes = fs.readFileSync(await file.path());
  assert.equal(bytes.subarray(0, 5).toString(), '%PDF-');
  await page.locator('#toast:has-text("PDF uloženo")').waitFor();
  assert.equal(await page.locator('#toast').innerText(), 'PDF uloženo: ' + file.suggestedFilename());
  assert.equal(await page.locator('#dlgExport').isVisible(), false);
});
