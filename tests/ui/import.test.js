// The drawer's import pane against the real program reading a real journal
// (TALLOX_JOURNAL): the preview with its figures, days and parts, the link to
// the protocol, the import and its undo, the pane in English, and the guard
// against two scans at once.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const http = require('http');
const path = require('path');
const H = require('./lib/harness');
const { Journal } = require('./lib/journal');

const PC = H.fixture.THIS_PC;
const pin = H.pinDate(process.env.TALLOX_TEST_NOW || H.DEFAULT_PIN);
// The month three months before the pinned one: the fixture has no time there.
const m3 = new Date(pin.getFullYear(), pin.getMonth() - 3, 1);
const day = (d, hh = 0, mm = 0) => new Date(m3.getFullYear(), m3.getMonth(), d, hh, mm, 0);
const pad2 = (n) => String(n).padStart(2, '0');
const iso = (d) => d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
const czDate = (d) => d.getDate() + '. ' + (d.getMonth() + 1) + '. ' + d.getFullYear();
const decH = (secs, en = false) => {
  const s = (secs / 3600).toFixed(1);
  return en ? s : s.replace('.', ',');
};

// Four days of a PC's life: a lunch sleep, a plain day, a crash (its boot's
// last record at 11:20) and the day after it.
function journal() {
  const j = new Journal();
  j.boot(day(14, 7, 50)).record(day(14, 7, 51), 'systemd', 'Started session 2 of user jan.');
  j.sleep(day(14, 12, 0)).wake(day(14, 12, 30)).shutdown(day(14, 16, 10));
  j.boot(day(15, 8, 5)).shutdown(day(15, 15, 45));
  j.boot(day(16, 7, 40)).record(day(16, 11, 20), 'NetworkManager', '<info> dhcp4 (wlp2s0): state changed');
  j.boot(day(17, 8, 0)).shutdown(day(17, 16, 0));
  return j;
}

// A program on the fixture folder with the journal above, and a stand-in for
// xdg-open that notes what it was asked to open. `prepare` may add more.
function startWithJournal(prepare) {
  return H.startProgram({
    prepare: (dirs) => {
      const root = path.dirname(dirs.data);
      journal().write(path.join(root, 'journal'));
      const bin = path.join(root, 'bin');
      fs.mkdirSync(bin);
      fs.writeFileSync(path.join(bin, 'xdg-open'),
        '#!/bin/sh\nprintf \'%s\\n\' "$@" >> \'' + path.join(root, 'opened.txt') + '\'\n',
        { mode: 0o755 });
      if (prepare) prepare(dirs);
    },
    env: (dirs) => ({
      TALLOX_JOURNAL: path.join(path.dirname(dirs.data), 'journal'),
      PATH: path.join(path.dirname(dirs.data), 'bin') + ':' + process.env.PATH,
    }),
  });
}

let app;
let browser;
const otherPorts = [];  // of the programs that a test starts for itself
before(async () => {
  app = await startWithJournal();
  browser = await H.launchBrowser();
});
after(async () => {
  if (browser) {
    const foreignHosts = H.foreignRequests(browser.requests, app.port)
      .filter((u) => !otherPorts.some((p) => u.startsWith('http://127.0.0.1:' + p + '/')));
    await browser.close();
    assert.deepEqual(foreignHosts, [], 'the page asked a host other than 127.0.0.1');
    assert.deepEqual(browser.errors, [], 'script errors on the page');
  }
  if (app) await app.stop();
});

async function openImportPane(page, tab = 'Import ze žurnálu') {
  if (!(await page.locator('#drawer').isVisible())) await page.keyboard.press('Control+,');
  await page.click('#drawerTabs [role=tab]:has-text("' + tab + '")');
  await page.locator('#impFrom').waitFor();
}

// Clicks the preview button and returns the scan's answer once the page drew it.
async function scan(page) {
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/import/scan'));
  await page.click('#btnImpScan');
  const res = await answer;
  const body = await res.json();
  await page.waitForFunction(() => !document.getElementById('btnImpScan').disabled);
  return { status: res.status(), body };
}

// A request of the page's own token, outside the page's code.
// A POST to a program from outside the page, over a new connection: `sent`
// settles when the request has been written, `answer` with {status, body}.
function postOnNewConnection(prog, apiPath, body) {
  const data = JSON.stringify(body);
  let sent;
  const written = new Promise((resolve) => { sent = resolve; });
  const answer = new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1', port: prog.port, path: apiPath, method: 'POST', agent: false,
      headers: { 'X-Token': prog.token, 'Content-Type': 'application/json',
        'Content-Length': Buffer.byteLength(data) },
    }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => {
        try {
          resolve({ status: res.statusCode, body: JSON.parse(text) });
        } catch (e) {
          reject(e);
        }
      });
    });
    req.on('error', reject);
    req.on('finish', sent);
    req.end(data);
  });
  return { sent: written, answer };
}

function post(page, url, body = {}) {
  return page.evaluate(async ([u, b]) => {
    const token = /t=([0-9a-f]+)/.exec(location.hash)[1];
    const r = await fetch(u, { method: 'POST', headers: { 'X-Token': token }, body: JSON.stringify(b) });
    return { status: r.status, body: await r.json() };
  }, [url, body]);
}

const importSegs = (dir, d) => {
  const file = path.join(dir, 'pcs', PC.id, 'segs-' + iso(d).slice(0, 7) + '.json');
  if (!fs.existsSync(file)) return [];
  return JSON.parse(fs.readFileSync(file, 'utf8')).segs.filter((s) => s.src === 'import');
};

test('the preview: the journal\'s reach, the figures, the days with their parts', async () => {
  const { page } = browser;
  await page.goto(app.url);
  await H.waitDrawn(page);
  await openImportPane(page);
  assert.equal(await page.inputValue('#impFrom'), iso(m3), 'preset to the first day three months back');
  const { status, body: p } = await scan(page);
  assert.equal(status, 200);
  assert.equal(p.from, iso(m3));
  assert.equal(p.segs, 5);
  assert.equal(p.events, 9);
  assert.deepEqual(p.days.map((d) => d.date), [17, 16, 15, 14].map((d) => iso(day(d))));
  assert.equal(await page.locator('#impLogFrom').innerText(),
    'Žurnál na tomto PC sahá do ' + czDate(day(14)) + ' – starší záznamy už systém smazal.');
  assert.deepEqual(await page.locator('.imp-figs > div').allInnerTexts(), [
    'Nalezeno v žurnálu\n' + decH(p.foundSecs) + ' h',
    'Tallox už má\n' + decH(p.foundSecs - p.newSecs) + ' h',
    'Doplní se\n' + decH(p.newSecs) + ' h']);
  // one row per day, newest first, and the parts under it
  const rows = page.locator('.imp-table tbody tr:not(.imp-parts)');
  assert.equal(await rows.count(), 4);
  assert.deepEqual(await rows.nth(3).locator('td').allInnerTexts(),
    [p.days[3].label, '7:50', '–', '+7:50']);
  assert.match(p.days[3].label, new RegExp(' ' + czDate(day(14)).replace(/\./g, '\\.') + '$'));
  assert.deepEqual(await page.locator('.imp-table tr.imp-parts').nth(3).locator('div').allInnerTexts(), [
    '07:50–12:00  (start systému (nový boot) → uspání / hibernace)',
    '12:30–16:10  (probuzení → vypnutí systému)']);
  assert.deepEqual(await page.locator('.imp-table tr.imp-parts').nth(1).locator('div').allInnerTexts(),
    ['07:40–11:20  (start systému (nový boot) → odhad – poslední záznam v protokolu)']);
  assert.equal(await page.locator('#btnImpApply').innerText(), 'Importovat ' + decH(p.newSecs) + ' h');
  assert.equal(await page.locator('#btnImpApply').isDisabled(), false);
  assert.match(await page.locator('.imp-act .hint').innerText(), /^9 událostí · 5 úseků\. Doplní se jen čas/);
  await H.screenshot(page, 'import-preview');
});

test('the protocol link opens this PC\'s folder, where the scan wrote the protocol', async () => {
  const { page } = browser;
  assert.equal(await page.locator('#lnkProtocol').innerText(), 'Tallox_data/pcs/' + PC.id + '/import-protokol.txt');
  const opened = path.join(app.root, 'opened.txt');
  const sent = page.waitForResponse((r) => r.url().endsWith('/api/open-data'));
  await page.click('#lnkProtocol');
  assert.equal((await sent).status(), 200);
  assert.equal(fs.readFileSync(opened, 'utf8'), path.join(app.data, 'pcs', PC.id) + '\n');
  const text = fs.readFileSync(path.join(app.data, 'pcs', PC.id, 'import-protokol.txt'), 'utf8');
  const lines = text.split('\r\n');
  assert.match(lines[0], new RegExp('^Tallox 1\\.2\\.0 – import ze systémového žurnálu, PC ' + PC.name +
    ', od ' + iso(m3) + ', načteno \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$'));
  assert.equal(lines[2], '=== Události (9) ===');
  assert.equal(lines[3], iso(day(14)) + ' 07:50:00  ZAP  kernel                   1  start systému (nový boot)' +
    '   [BOOT_ID=' + '07a110c5' + '1'.padStart(24, '0') + ']');
  assert.ok(lines.includes('=== Úseky (5) ==='));
  assert.ok(text.endsWith('\r\n') && !text.replace(/\r\n/g, '').includes('\n'), 'CR LF line ends');
});

test('the import adds the missing time and can be applied once', async () => {
  const { page } = browser;
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/import/apply'));
  const reloaded = H.stateAfter(page, () => page.click('#btnImpApply'));
  const a = await (await answer).json();
  await reloaded;
  assert.equal(a.ok, true);
  assert.equal(a.segs, 5);
  assert.equal(await page.locator('#toast').innerText(), 'Importováno ' + decH(a.secs) + ' h (5 úseků)');
  assert.equal(await page.locator('#impResult').innerText(),
    'Hotovo – doplněno ' + decH(a.secs) + ' h. Import jde kdykoli vrátit tlačítkem níže.');
  const segs = importSegs(app.data, day(14));
  assert.deepEqual(segs.map((s) => [s.s, s.e]).slice(0, 2), [
    [day(14, 7, 50).getTime() / 1000, day(14, 12, 0).getTime() / 1000],
    [day(14, 12, 30).getTime() / 1000, day(14, 16, 10).getTime() / 1000]]);
  const again = await post(page, '/api/import/apply');
  assert.equal(again.status, 400);
  assert.deepEqual(again.body, { error: 'Nejdřív načti náhled ze systémového žurnálu' });
  // a new preview finds nothing more to add
  const { body: p } = await scan(page);
  assert.equal(p.newSecs, 0);
  assert.equal(await page.locator('#btnImpApply').isDisabled(), true);
  assert.equal(await page.locator('#btnImpApply').innerText(), 'Importovat 0,0 h');
});

test('removing needs a second click within 4 seconds', async () => {
  const { page } = browser;
  const removals = () => browser.requests.filter((u) => u.endsWith('/api/import/remove')).length;
  const before = removals();
  await page.click('#btnImpRemove');
  assert.equal(await page.locator('#btnImpRemove').innerText(), 'Opravdu odebrat? Klikni znovu');
  await page.waitForFunction(() =>
    document.getElementById('btnImpRemove').textContent === 'Odebrat importovaná data', null,
  { timeout: 6000 });
  assert.equal(removals(), before, 'a single click sends nothing');

  const answer = page.waitForResponse((r) => r.url().endsWith('/api/import/remove'));
  await page.click('#btnImpRemove');
  await page.click('#btnImpRemove');
  const r = await (await answer).json();
  assert.ok(r.removed >= 5, 'the fixture\'s imported time goes too: ' + r.removed);
  await page.locator('#toast:has-text("Importovaná data odebrána")').waitFor();
  assert.deepEqual(importSegs(app.data, day(14)), []);

  const none = page.waitForResponse((x) => x.url().endsWith('/api/import/remove'));
  await page.click('#btnImpRemove');
  await page.click('#btnImpRemove');
  assert.deepEqual(await (await none).json(), { removed: 0 });
  await page.locator('#toast:has-text("Žádná importovaná data nebyla")').waitFor();
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
});

test('the preview in English', async () => {
  const { page } = browser;
  await post(page, '/api/pc', { lang: 'en' });
  await page.reload();
  await H.waitDrawn(page);
  await openImportPane(page, 'Import from the journal');
  const { body: p } = await scan(page);
  assert.equal(p.days[3].parts[0], '07:50–12:00  (system start (new boot) → sleep / hibernation)');
  assert.equal(await page.locator('#btnImpApply').innerText(), 'Import ' + decH(p.newSecs, true) + ' h');
  assert.deepEqual(await H.czechLeft(page), [], 'Czech text left in the import pane');
  assert.deepEqual(await page.evaluate(() => I18N.missing()), [], 'texts missing from the catalogue');
  await H.screenshot(page, 'import-preview-en');
  await post(page, '/api/pc', { lang: 'cs' });
  await page.keyboard.press('Escape');
});

// While a scan runs a second one is refused, and the page says so in the
// result area; the page itself never sends two. A large day-notes file of the
// scanned month makes the scan take a few seconds.
test('one scan at a time', async () => {
  const slow = await startWithJournal((dirs) => {
    const notes = {};
    for (let d = 1; d <= 28; d++) notes[iso(day(d))] = { note: 'x'.repeat(400000) };
    fs.writeFileSync(path.join(dirs.data, 'pcs', PC.id, 'days-' + iso(m3).slice(0, 7) + '.json'),
      JSON.stringify(notes));
  });
  otherPorts.push(slow.port);
  const { page } = browser;
  try {
    await page.goto(slow.url);
    await H.waitDrawn(page);
    await openImportPane(page);
    const scans = () => browser.requests.filter((u) => u.endsWith('/api/import/scan')).length;
    // a double click while the page's own scan runs sends one request
    const first = scans();
    const done = page.waitForResponse((r) => r.url().endsWith('/api/import/scan'));
    await page.dblclick('#btnImpScan');
    assert.equal(await page.locator('#btnImpScan').isDisabled(), true);
    await done;
    assert.equal(scans(), first + 1);
    await page.waitForFunction(() => !document.getElementById('btnImpScan').disabled);

    // a scan started elsewhere is running: the page's own is refused. The
    // other scan comes over a connection of its own. The server runs an
    // endpoint on the worker thread of its connection, so a page request on
    // a connection of that same thread waits until the other scan has ended
    // and then runs; and on a loaded machine the page's scan may reach the
    // server first. Such a round shows nothing and is tried again with a new
    // connection; a server that never refuses fails every round.
    let refused = null;
    for (let round = 0; round < 6 && !refused; round++) {
      const outside = postOnNewConnection(slow, '/api/import/scan', { from: iso(m3) });
      await outside.sent;
      await new Promise((r) => setTimeout(r, 300));
      const mine = await scan(page);
      const o = await outside.answer;
      if (mine.status === 200) continue;
      refused = mine;
      assert.equal(o.status, 200);
      assert.equal(o.body.segs, 5);
    }
    assert.ok(refused, "the page's scan was never refused while another one ran");
    assert.equal(refused.status, 400);
    assert.deepEqual(refused.body, { error: 'Načítání už běží' });
    const err = page.locator('#impResult .imp-err');
    assert.equal(await err.innerText(), 'Načítání už běží');
    assert.equal(await err.evaluate((el) => getComputedStyle(el).color), 'rgb(184, 58, 47)');
    // once it is done, the next scan runs
    const again = await scan(page);
    assert.equal(again.status, 200);
    await page.locator('#btnImpApply').waitFor();
    await H.stateAfter(page, () => page.keyboard.press('Escape'));
  } finally {
    await slow.stop();
  }
});
