// The page opened without its access token shows only the bilingual notice and
// asks the program for nothing.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const H = require('./lib/harness');

let app;
let browser;
before(async () => {
  app = await H.startProgram();
  browser = await H.launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
  if (app) await app.stop();
});

const NOTICE = 'Chybí přístupový token – otevři Tallox z ikony u hodin. · ' +
  'Missing access token – open Tallox from the tray icon.';

for (const suffix of ['/', '/#', '/#t=', '/#t=XYZ', '/?t=0123abcd']) {
  test('without a token (' + suffix + ') only the notice is shown and no API request is made', async () => {
    const { page, requests } = browser;
    await page.goto('about:blank');
    requests.length = 0;
    await page.goto(app.base + suffix);
    await page.waitForLoadState('load');
    await page.waitForTimeout(1500);
    assert.equal((await page.innerText('body')).trim(), NOTICE);
    assert.equal(await page.locator('main, header, dialog, #drawer').count(), 0);
    assert.deepEqual(requests.filter((u) => u.includes('/api/')), []);
    assert.deepEqual(H.foreignRequests(requests, app.port), []);
  });
}

test('a wrong token (the program was started again) asks to reopen the page', async () => {
  const { page, requests } = browser;
  requests.length = 0;
  await page.goto(app.base + '/#t=00000000000000000000000000000000');
  await page.locator('#foot .err').waitFor();
  assert.equal(await page.locator('#foot .err').innerText(), 'Stránka už neplatí');
  assert.match(await page.locator('#offline').innerText(),
    /^Stránka už neplatí\s+Tallox byl spuštěn znovu\. Otevři stránku znovu z ikony u hodin/);
  assert.deepEqual(H.foreignRequests(requests, app.port), []);
});
