// Answers and failures: a failure is told by the HTTP status, not by an
// `error` key (the state carries the tracker's write error, the holiday answer
// its download error, both as data). The program stopping or starting again
// under an open page shows a banner, in the page's language.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const H = require('./lib/harness');

let app;
let browser;
let port;
before(async () => {
  port = await H.freePort();
  app = await H.startProgram({
    env: { TALLOX_PORT: String(port) },
    // Austria is the holiday country; the holiday service is never reachable in the tests
    prepare: (dirs) => {
      const file = path.join(dirs.data, 'settings.json');
      const s = JSON.parse(fs.readFileSync(file, 'utf8'));
      fs.writeFileSync(file, JSON.stringify({ ...s, holidayCountry: 'AT' }));
    },
  });
  browser = await H.launchBrowser();
  // Fake timers let the test move the clock past the 30-second poll.
  await browser.page.clock.install();
});
after(async () => {
  if (browser) {
    const foreign = H.foreignRequests(browser.requests, port);
    await browser.close();
    assert.deepEqual(foreign, [], 'the page asked a host other than 127.0.0.1');
    assert.deepEqual(browser.errors, [], 'script errors on the page');
  }
  if (app) await app.stop();
});

const poll = async (page) => {
  await page.clock.fastForward(31000);
};

test('a write error in the state is shown in the footer and the page stays usable', async () => {
  const { page } = browser;
  // The tracker's write error as the state answer carries it. The program's
  // data folder cannot be made unwritable for root, so the key is added to the
  // real answer on its way to the page.
  const err = 'write /data/pcs/test-pc/current.json: no space left on device';
  await page.route('**/api/state*', async (route) => {
    const res = await route.fetch();
    await route.fulfill({ response: res, json: { ...(await res.json()), error: err } });
  });
  await page.goto(app.url);
  await H.waitDrawn(page);
  assert.equal(await page.locator('#foot .err').innerText(), 'Chyba zápisu: ' + err);
  assert.equal(await page.locator('#chart').isVisible(), true);
  assert.match(await page.locator('#live').innerText(), /^(Počítá · od \d+:\d\d|Čeká na tebe.*)$/);
  // later answers are drawn too: the month changes, the drawer opens
  const st = await H.stateAfter(page, () => page.keyboard.press('ArrowLeft'));
  assert.equal(await page.locator('#mTitle').innerText(), st.month.title);
  assert.equal(await page.locator('#foot .err').innerText(), 'Chyba zápisu: ' + err);
  await H.screenshot(page, 'write-error-in-footer');
  await page.keyboard.press('Control+,');
  assert.equal(await page.locator('#drawer').isVisible(), true);
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
  await page.unroute('**/api/state*');
  await H.stateAfter(page, () => page.keyboard.press('Home'));
  assert.equal(await page.locator('#foot .err').count(), 0);
});

test('a holiday download error is shown in its line and the country lists still work', async () => {
  const { page } = browser;
  const info = page.locator('#holInfo');
  const read = page.waitForResponse((r) => r.url().includes('/api/holidays?'));
  await page.keyboard.press('Control+,');
  const answer = await (await read).json();
  assert.equal(answer.country, 'AT');
  assert.ok(answer.error, 'the answer carries the download error');
  await page.waitForFunction(() => /nepodařilo stáhnout/.test(document.getElementById('holInfo').textContent));
  assert.equal(await info.innerText(),
    'Svátky se nepodařilo stáhnout – ' + answer.error + '. Než se to povede, počítá se jen s víkendy.');
  assert.equal(await info.evaluate((el) => el.classList.contains('warn')), true);
  assert.equal(await page.inputValue('#selCountry'), 'AT');
  const countries = await page.locator('#selCountry option').allInnerTexts();
  assert.deepEqual(countries, ['Česko (zabudované)', 'Austria (AT)', 'Germany (DE)', 'Poland (PL)',
    'Slovakia (SK)']);
  await H.screenshot(page, 'holiday-download-error');
  // back to the built-in Czech holidays
  const saved = page.waitForResponse((r) => r.url().endsWith('/api/settings') &&
    r.request().method() === 'POST');
  await page.selectOption('#selCountry', '');
  assert.equal((await (await saved).json()).holidayCountry ?? '', '');
  await page.waitForFunction(() => /^Česko je zabudované/.test(document.getElementById('holInfo').textContent));
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
});

test('the program stops: a banner says it is not reachable and nothing claims to count', async () => {
  const { page } = browser;
  assert.equal(await page.locator('#offline').isVisible(), false);
  await app.stop();
  await poll(page);
  const banner = page.locator('#offline');
  await banner.waitFor();
  assert.match(await banner.innerText(), /^Tallox není dostupný\s+Program neběží, nebo byl ukončen či spuštěn znovu/);
  assert.equal(await page.locator('#live').innerText(), 'Tallox není dostupný');
  assert.equal(await page.locator('#cards .card.hi:not(.fc)').count(), 0);
  assert.equal(await page.locator('#foot .err').innerText(), 'Tallox není dostupný');
  // actions fail with a message in the page's language
  await page.keyboard.press('Control+,');
  const toast = page.locator('#toast.err');
  await toast.waitFor();
  assert.equal(await toast.innerText(), 'Tallox není dostupný');
  await page.waitForFunction(() => document.getElementById('holInfo').textContent === 'Tallox není dostupný');
  await page.click('#themeTabs [data-theme="dark"]');
  assert.equal(await toast.innerText(), 'Tallox není dostupný');
  await page.keyboard.press('Escape');
  const text = await page.evaluate(() => document.body.innerText);
  assert.doesNotMatch(text, /Failed to fetch|NetworkError|Počítá · od/);
  await page.mouse.move(0, 0);
  await page.screenshot({ path: path.join(H.outputDir(), 'program-not-reachable.png') });
});

test('the program starts again: the banner says the page must be reopened', async () => {
  const { page } = browser;
  app = await H.startProgram({ env: { TALLOX_PORT: String(port), TALLOX_LANG: 'en' } });
  await poll(page);
  await page.waitForFunction(() => /^Stránka už neplatí/.test(document.getElementById('offline').innerText));
  assert.match(await page.locator('#offline').innerText(),
    /^Stránka už neplatí\s+Tallox byl spuštěn znovu\. Otevři stránku znovu z ikony u hodin/);
  assert.equal(await page.locator('#live').innerText(), 'Stránka už neplatí');
  const text = await page.evaluate(() => document.body.innerText);
  assert.doesNotMatch(text, /Neplatná odpověď|403|Počítá · od/);
  await H.screenshot(page, 'program-restarted');
  // the page opened anew from the program's address works, in English this time
  await page.goto('about:blank');
  await page.goto(app.url);
  await H.waitDrawn(page);
  assert.equal(await page.locator('#offline').isVisible(), false);
  await app.stop();
  await poll(page);
  await page.locator('#offline').waitFor();
  assert.match(await page.locator('#offline').innerText(),
    /^Tallox is not reachable\s+The program is not running, or it was quit or started again/);
  assert.equal(await page.locator('#live').innerText(), 'Tallox is not reachable');
  await H.screenshot(page, 'program-not-reachable-en');
});
