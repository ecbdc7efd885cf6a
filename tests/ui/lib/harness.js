// Shared pieces of the browser tests: the real program in headless mode on a
// fixture data folder, the system Chromium driven by playwright-core, a record
// of every request the page makes, and the screenshot folder.
'use strict';
process.env.TZ = 'Europe/Prague';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { chromium } = require('playwright-core');
const fixture = require('./fixture');
const { VERSION } = require('./version');

const REPO = path.resolve(__dirname, '..', '..', '..');
const BINARY = process.env.TALLOX_BINARY || path.join(REPO, 'build', 'tallox');
const CHROMIUM = process.env.TALLOX_CHROMIUM || '/usr/bin/chromium';
const OUTPUT = process.env.TALLOX_TEST_OUTPUT || path.join(REPO, 'build', 'test-output', 'ui');
const START_LINE = new RegExp('Tallox ' + VERSION.replace(/\./g, '\\.') +
  ': (http://127\\.0\\.0\\.1:(\\d+)/#t=([0-9a-f]{32}))');

// The instant at which the tests run the program (its clock starts there and
// runs on): 23:59:30 on the day summer time ends in Europe/Prague, so that
// every run meets midnight of a 25-hour day within its first 30 seconds.
// TALLOX_TEST_NOW of the tests' environment names another instant to try.
const DEFAULT_PIN = '2026-10-25T23:59:30';

function pinText() {
  return process.env.TALLOX_TEST_NOW || DEFAULT_PIN;
}

// The Date of a pin: Unix seconds, or a local YYYY-MM-DDTHH:MM[:SS].
function pinDate(text) {
  const d = /^\d+$/.test(text) ? new Date(Number(text) * 1000)
    : /^\d{4}-\d\d-\d\d[T ]\d\d:\d\d(:\d\d)?$/.test(text) ? new Date(text.replace(' ', 'T'))
      : new Date(NaN);
  if (Number.isNaN(d.getTime())) throw new Error('not an instant: ' + JSON.stringify(text));
  return d;
}

// Throws unless the stamp of the program's first log line lies between the
// pin and the pin plus the real time since the start: a build without
// -DTALLOX_TEST_CLOCK=ON ignores the pin.
function checkPinned(err, text, pin, startedMs) {
  const m = /^(\d{4})\/(\d\d)\/(\d\d) (\d\d):(\d\d):(\d\d) /.exec(err);
  if (!m) throw new Error('no log stamp at the start:\n' + err);
  const stamp = new Date(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]).getTime();
  const bound = pin.getTime() + (Date.now() - startedMs) + 1000;
  // a stamp in the repeated hour when summer time ends may be either one
  if ([stamp, stamp + 3600e3].some((t) => t >= pin.getTime() && t <= bound)) return;
  throw new Error('the program\'s clock shows ' + m[0].trim() + ', not the pin ' + text +
    ': a build without -DTALLOX_TEST_CLOCK=ON ignores TALLOX_TEST_NOW');
}

// Starts the program on a fresh fixture data folder, its clock starting at
// `now` (a pin as above; the fixture's dates follow it). `prepare(folders)`
// may change the folders before the start; `env` adds variables (an object,
// or a function of the folders). Resolves once its start line is out.
async function startProgram({ env = {}, prepare, now = pinText() } = {}) {
  const pin = pinDate(now);
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tallox-ui-'));
  const dirs = {
    data: path.join(root, 'data'), local: path.join(root, 'local'), run: path.join(root, 'run'),
    home: path.join(root, 'home'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  const info = fixture.build(dirs.data, pin);
  if (prepare) prepare(dirs);
  const extraEnv = typeof env === 'function' ? env(dirs) : env;
  const noBus = 'unix:path=' + path.join(root, 'no-such-bus');
  const child = spawn(BINARY, [], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: {
      ...process.env,
      TALLOX_DATA: dirs.data, TALLOX_LOCAL: dirs.local, TALLOX_PC: fixture.THIS_PC.name,
      TALLOX_HEADLESS: '1', TALLOX_PORT: '', TALLOX_LANG: 'cs',
      // A closed loopback port: the holiday service is never reached.
      TALLOX_NAGER: 'http://127.0.0.1:9',
      XDG_RUNTIME_DIR: dirs.run, XDG_CONFIG_HOME: path.join(dirs.home, '.config'),
      XDG_DATA_HOME: path.join(dirs.home, '.local', 'share'), HOME: dirs.home,
      DISPLAY: '', WAYLAND_DISPLAY: '',
      DBUS_SESSION_BUS_ADDRESS: noBus, DBUS_SYSTEM_BUS_ADDRESS: noBus,
      TZ: 'Europe/Prague', LANG: 'C.UTF-8', ASAN_OPTIONS: 'detect_leaks=0',
      TALLOX_TEST_NOW: now,
      ...extraEnv,
    },
  });
  const startedMs = Date.now();
  let err = '';
  const started = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no start line within 30 s:\n' + err)), 30000);
    child.stderr.on('data', (chunk) => {
      err += chunk;
      const m = START_LINE.exec(err);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], port: Number(m[2]), token: m[3] });
      }
    });
    child.on('exit', (code, sig) => {
      clearTimeout(timer);
      reject(new Error('the program ended (' + (code ?? sig) + '):\n' + err));
    });
  });
  const line = await started;
  child.removeAllListeners('exit');
  try {
    checkPinned(err, now, pin, startedMs);
  } catch (e) {
    child.kill('SIGKILL');
    throw e;
  }
  return {
    ...line, ...dirs, root, info, pin,
    // the latest instant the program's clock can show now
    clockBound: () => new Date(pin.getTime() + (Date.now() - startedMs) + 1000),
    base: 'http://127.0.0.1:' + line.port,
    stderr: () => err,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        const t = setTimeout(() => child.kill('SIGKILL'), 8000);
        await ended;
        clearTimeout(t);
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// Launches Chromium with a fresh profile. Every request of every page is recorded.
async function launchBrowser({ colorScheme = 'light', width = 1280, height = 900 } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tallox-ui-chromium-'));
  const ctx = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-proxy-server'],
    viewport: { width, height },
    timezoneId: 'Europe/Prague',
    locale: 'cs-CZ',
    colorScheme,
    acceptDownloads: true,
  });
  const requests = [];
  ctx.on('request', (r) => requests.push(r.url()));
  const page = ctx.pages()[0] || (await ctx.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  return {
    ctx, page, requests, errors,
    async close() {
      await ctx.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Requests that went anywhere but the program's own loopback address.
function foreignRequests(requests, port) {
  const own = 'http://127.0.0.1:' + port + '/';
  return requests.filter((u) => !(u.startsWith(own) || u.startsWith('blob:' + own) ||
    u.startsWith('data:')));
}

// Waits until the page has drawn its first state; returns the milliseconds
// from navigation to that moment.
async function waitDrawn(page) {
  await page.waitForFunction(() => document.body && !document.body.classList.contains('loading') &&
    !!document.querySelector('#chart .drow'), null, { timeout: 20000 });
  return page.evaluate(() => {
    const e = performance.getEntriesByName && performance.getEntriesByName('tallox-drawn')[0];
    return e ? e.startTime : NaN;
  });
}

// Waits for the next /api/state answer that `action` causes and for the page
// to draw it (every drawing ends with the footer); returns the answer.
async function stateAfter(page, action, match = () => true) {
  await page.evaluate(() => {
    window.__footDrawn = false;
    new MutationObserver((_, o) => { window.__footDrawn = true; o.disconnect(); })
      .observe(document.getElementById('foot'), { childList: true });
  });
  const res = page.waitForResponse((r) => r.url().includes('/api/state') && match(r.url()),
    { timeout: 30000 });
  await action();
  const r = await res;
  const st = await r.json();
  await page.waitForFunction(() => window.__footDrawn === true, null, { polling: 50, timeout: 10000 });
  return st;
}

// The current state as the page's own token gets it.
async function fetchState(page, query = '') {
  return page.evaluate(async (q) => {
    const token = /t=([0-9a-f]+)/.exec(location.hash)[1];
    const r = await fetch('/api/state' + q, { headers: { 'X-Token': token } });
    return r.json();
  }, query);
}

function outputDir() {
  fs.mkdirSync(OUTPUT, { recursive: true });
  return OUTPUT;
}

// Saves a screenshot into the output folder; a toast still on screen is hidden first.
async function screenshot(page, name, options = {}) {
  const file = path.join(outputDir(), name + '.png');
  await page.evaluate(() => { document.getElementById('toast').hidden = true; });
  await page.screenshot({ path: file, ...options });
  return file;
}

// Czech text still visible on the page: visible text nodes, the title,
// placeholder and aria-label attributes of visible elements, and the document
// title; the given content strings (names and notes typed by the user) are
// taken out first.
async function czechLeft(page, content = []) {
  return page.evaluate((known) => {
    const CZ = /[áčďéěíňóřšťúůýžÁČĎÉĚÍŇÓŘŠŤÚŮÝŽ„]|(^|[^\p{L}])(Hotovo|nebo|Jen|Dnes|Projekt|Projekty|Uložit|Smazat|od|do|den|dny|dní|Týden|hodin|teď|víkend|svátek|ručně|celkem)(?![\p{L}])/u;
    const strip = (t) => known.reduce((acc, k) => acc.split(k).join(' '), t);
    const found = new Set();
    const visible = (el) => el && el.checkVisibility({ visibilityProperty: true, opacityProperty: false });
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!el || el.closest('script, style, #selLang') || !visible(el.closest('select') || el)) continue;
      const t = strip(n.nodeValue).trim();
      if (t && CZ.test(t)) found.add(t);
    }
    for (const el of document.body.querySelectorAll('[title], [placeholder], [aria-label]')) {
      if (!visible(el) && !el.closest('dialog[open], .drawer:not([hidden])')) continue;
      for (const a of ['title', 'placeholder', 'aria-label']) {
        const v = el.getAttribute(a);
        if (v && CZ.test(strip(v))) found.add(a + '=' + v);
      }
    }
    if (CZ.test(strip(document.title))) found.add('title: ' + document.title);
    return [...found];
  }, content);
}

// A loopback port that is free now, for a program that must come back on the
// same address (TALLOX_PORT).
function freePort() {
  const net = require('net');
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

module.exports = {
  DEFAULT_PIN, pinDate, startProgram, launchBrowser, foreignRequests, waitDrawn, stateAfter,
  fetchState, outputDir, screenshot, czechLeft, fixture, freePort, VERSION,
};
