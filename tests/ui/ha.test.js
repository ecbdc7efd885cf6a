// The Home Assistant pane of the drawer with a real Mosquitto broker behind
// the program: the stored settings, the status poll while the pane is shown,
// the home-network buttons, saving with and without keeping the password,
// switching sending on, and the test send with its log.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const H = require('./lib/harness');
const { startBroker, freePort } = require('./lib/broker');

const MAC = '02:00:00:ab:77:01';
let app;
let browser;
let broker;
let localFile;
before(async () => {
  broker = await startBroker();
  app = await H.startProgram({
    prepare: (dirs) => {
      localFile = path.join(dirs.local, 'local.json');
      fs.writeFileSync(localFile, JSON.stringify({
        pc: { lang: 'cs' },
        ha: {
          enabled: false, host: '127.0.0.1', port: broker.port, user: '', scope: 'this',
          mode: 'auto', prefix: 'tallox', name: 'Tallox Test PC', homeMac: MAC,
        },
      }));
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
  if (broker) await broker.stop();
});

const polls = () => browser.requests.filter((u) => u.endsWith('/api/ha/status')).length;
const statusText = (page) => page.locator('#haStatText').innerText();

// Clicks a button of the pane and returns the body of the POST to `path`.
async function posted(page, selector, apiPath) {
  const req = page.waitForRequest((r) => r.url().endsWith(apiPath) && r.method() === 'POST');
  await page.click(selector);
  const r = await req;
  await r.response();
  return r.postDataJSON();
}

test('the pane shows the stored settings and polls the status only while shown', async () => {
  const { page } = browser;
  await page.goto(app.url);
  await H.waitDrawn(page);
  await page.keyboard.press('Control+,');
  assert.deepEqual(await page.locator('#drawerTabs [role=tab]').allInnerTexts(),
    ['Obecné', 'Import ze žurnálu', 'Home Assistant', 'O aplikaci']);
  await page.click('#drawerTabs [role=tab]:has-text("Home Assistant")');
  await page.locator('#haEnt tr').first().waitFor({ state: 'attached' });
  assert.equal(await page.isChecked('#swHa'), false);
  assert.equal(await statusText(page), 'Odesílání je vypnuté');
  assert.equal(await page.getAttribute('#haStat', 'data-state'), 'off');
  assert.equal(await page.locator('#haTopics').innerText(),
    'Témata tallox/test-pc/state a /status, popis senzorů přes homeassistant/…');
  assert.equal(await page.inputValue('#haHost'), '127.0.0.1');
  assert.equal(await page.inputValue('#haPort'), String(broker.port));
  assert.equal(await page.inputValue('#haPass'), '');
  assert.equal(await page.getAttribute('#haPass', 'placeholder'), '');
  assert.equal(await page.isChecked('input[name=haMode][value=auto]'), true);
  assert.equal(await page.isVisible('#haHomeBox'), true);
  assert.equal(await page.isVisible('#haWgBox'), true);
  assert.equal(await page.locator('#haHomeState').innerText(),
    'Zapamatováno: server 127.0.0.1 = ' + MAC + '\nTeď: síť 127.0.0.1, server 127.0.0.1 ' +
    'neodpověděl v místní síti – vestavěný WireGuard');
  assert.equal(await page.isVisible('#btnHaForget'), true);
  assert.equal(await page.getAttribute('#haWg', 'placeholder').then((p) => p.startsWith('[Interface]')), true);
  assert.equal(await page.locator('#haEnt tr').count(), 19);
  await page.click('#haEntBox summary');
  assert.deepEqual(await page.locator('#haEnt tr').first().locator('td').allInnerTexts(),
    ['Dnes', 'sensor.tallox_test_pc_dnes']);
  assert.equal(await page.inputValue('#haName'), 'Tallox Test PC');
  assert.equal(await page.inputValue('#haScope'), 'this');
  await H.screenshot(page, 'ha-pane');

  // polled every 3 seconds while shown, and no more after leaving the pane
  const first = polls();
  for (let i = 0; i < 150 && polls() < first + 2; i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(polls() >= first + 2, 'the pane polls the status');
  await page.click('#drawerTabs [role=tab]:has-text("Obecné")');
  const left = polls();
  await new Promise((r) => setTimeout(r, 4000));
  assert.equal(polls(), left, 'the status poll stops when the pane is left');
  await page.click('#drawerTabs [role=tab]:has-text("Home Assistant")');
});

test('home network: learning needs a broker on this network, forgetting always works', async () => {
  const { page } = browser;
  await page.click('#btnHaLearn');
  await page.waitForFunction(() => document.getElementById('toast').classList.contains('err'));
  assert.equal(await page.locator('#toast').innerText(),
    'Server 127.0.0.1 v místní síti neodpovídá – je PC opravdu doma?');
  const body = await posted(page, '#btnHaForget', '/api/ha/home');
  assert.deepEqual(body, { action: 'forget' });
  await page.locator('#toast:has-text("Domácí síť zapomenuta")').waitFor();
  assert.equal(await page.locator('#haHomeState').innerText(),
    'Zatím nezapamatováno.\nTeď: síť 127.0.0.1, ale domácí síť ještě není zapamatovaná – ' +
    'vestavěný WireGuard');
  assert.equal(await page.isVisible('#btnHaForget'), false);
  assert.equal(JSON.parse(fs.readFileSync(localFile, 'utf8')).ha.homeMac, undefined);
});

test('saving with a new password, then keeping it', async () => {
  const { page } = browser;
  await page.check('input[name=haMode][value=direct]');
  assert.equal(await page.isVisible('#haWgBox'), false, 'no WireGuard for "always direct"');
  assert.equal(await page.isVisible('#haHomeBox'), false);
  await page.fill('#haUser', ' tallox ');
  await page.fill('#haPass', 'tajné heslo');
  let body = await posted(page, '#btnHaSave', '/api/ha');
  assert.deepEqual(body, {
    enabled: false, host: '127.0.0.1', port: broker.port, user: 'tallox', password: 'tajné heslo',
    keepPassword: false, mode: 'direct', wgConf: '', keepWG: false, name: 'Tallox Test PC',
    scope: 'this', prefix: 'tallox',
  });
  await page.locator('#toast:has-text("Uloženo")').waitFor();
  assert.equal(await page.inputValue('#haPass'), '');
  assert.equal(await page.getAttribute('#haPass', 'placeholder'), '•••••• (uloženo – vyplň jen pro změnu)');
  const stored = JSON.parse(fs.readFileSync(localFile, 'utf8'));
  assert.match(stored.passEnc, /^sealed:/);
  assert.equal(fs.readFileSync(localFile, 'utf8').includes('tajné'), false, 'the password is sealed');

  // an empty field keeps the stored password
  await page.fill('#haName', 'Kancelář');
  await page.fill('#haPort', 'abc');
  body = await posted(page, '#btnHaSave', '/api/ha');
  assert.equal(body.keepPassword, true);
  assert.equal(body.password, '');
  assert.equal(body.port, 1883, 'a port that is no number is sent as 1883');
  assert.equal(JSON.parse(fs.readFileSync(localFile, 'utf8')).passEnc, stored.passEnc);
  // the page fills the pane from the answer after it has arrived
  await page.waitForFunction(() => document.getElementById('haPort').value === '1883', null,
    { timeout: 5000 });
  assert.equal(await page.locator('#haEnt tr').first().locator('td').nth(1).textContent(),
    'sensor.kancelar_dnes');
  await page.fill('#haPort', String(broker.port));
  await posted(page, '#btnHaSave', '/api/ha');
});

test('switching sending on saves at once and the status follows', async () => {
  const { page } = browser;
  const body = await posted(page, 'label:has(#swHa)', '/api/ha');
  assert.equal(body.enabled, true);
  // the kick connects at once; the poll brings the outcome
  await page.waitForFunction(() => document.getElementById('haStat').dataset.state === 'ok',
    null, { timeout: 20000 });
  assert.match(await statusText(page), /^Připojeno – Odesláno \d\d:\d\d · přímo$/);
  const log = await page.locator('#haLog').innerText();
  assert.match(log, /MQTT: přihlášeno na 127\.0\.0\.1:\d+ \(přímo\)/);
  assert.match(log, /Home Assistant: odeslán popis 19 senzorů \(zařízení „Kancelář“\)/);
  assert.match(broker.log(), /as tallox-test-pc/);
  // the main view's footer tells too, once the drawer is closed
  await H.stateAfter(page, () => page.click('#drawerClose'));
  assert.match(await page.locator('#foot').innerText(), /Home Assistant: Odesláno \d\d:\d\d \(přímo\)/);
  await page.keyboard.press('Control+,');
});

test('save and test: the log of the test, then a broker that is not there', async () => {
  const { page } = browser;
  const reqs = [];
  const watch = (r) => { if (r.url().includes('/api/ha')) reqs.push(r.url().replace(/^.*\/api/, '/api')); };
  page.on('request', watch);
  await page.click('#btnHaTest');
  await page.waitForFunction(() => /Hotovo – hodnoty odeslány do tallox\/test-pc\/state/
    .test(document.getElementById('haLog').textContent), null, { timeout: 20000 });
  assert.deepEqual(reqs.filter((u) => u !== '/api/ha/status'), ['/api/ha', '/api/ha/test']);
  assert.equal(await page.getAttribute('#haStat', 'data-state'), 'ok');
  const lines = (await page.locator('#haLog').innerText()).split('\n');
  assert.match(lines[0], /^\d\d:\d\d:\d\d {2}Připojuji přímo na 127\.0\.0\.1:\d+ …$/);
  assert.equal(lines.length, 4, lines.join('\n'));

  const closed = await freePort();
  await page.fill('#haPort', String(closed));
  await page.click('#btnHaTest');
  await page.waitForFunction(() => document.getElementById('haStat').dataset.state === 'error',
    null, { timeout: 20000 });
  assert.equal(await statusText(page), 'Chyba – MQTT server 127.0.0.1:' + closed +
    ' není dostupný přímo (Connection refused). Jsi v domácí síti nebo ve VPN? Jinak zvol ' +
    '„Přes vestavěný WireGuard“.');
  assert.match(await page.locator('#haLog').innerText(), /Chyba: MQTT server 127\.0\.0\.1:\d+ není dostupný přímo/);
  page.off('request', watch);
  await H.screenshot(page, 'ha-pane-error');
  // back to the broker, so that the program ends with an orderly goodbye
  await page.fill('#haPort', String(broker.port));
  await posted(page, '#btnHaSave', '/api/ha');
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
});
