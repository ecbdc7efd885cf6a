// The page's translation layer with the English catalogue, on a bare page:
// exact texts, patterns with their values, the generic shapes, what stays
// untranslated, and the translation of the page as it changes.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
const H = require('./lib/harness');

const UI = path.join(__dirname, '..', '..', 'ui');
let browser;
let page;
before(async () => {
  browser = await H.launchBrowser();
  page = browser.page;
  await page.setContent(`<!doctype html><html lang="cs"><head><title>Nastavení</title></head><body>
    <p id="plain">Uložit den</p>
    <p id="keep" translate="no">Uložit den</p>
    <button id="btn" title="Zavřít" aria-label="Zavřít">x</button>
    <input id="field" value="Služební cesta" placeholder="např. Jan Novák">
    <textarea id="area">Uložit</textarea>
  </body></html>`);
  await page.addScriptTag({ path: path.join(UI, 'i18n.js') });
  await page.addScriptTag({ path: path.join(UI, 'lang_en.js') });
});
after(async () => {
  if (browser) await browser.close();
});

const tr = (text) => page.evaluate((t) => I18N.tr(t), text);

test('Czech is the identity', async () => {
  assert.equal(await page.evaluate(() => I18N.lang()), 'cs');
  assert.equal(await page.evaluate(() => I18N.locale()), 'cs-CZ');
  assert.equal(await tr('Uložit den'), 'Uložit den');
});

test('English: exact entries, patterns, shapes and white space', async () => {
  await page.evaluate(() => I18N.setLang('en'));
  assert.equal(await page.evaluate(() => I18N.locale()), 'en-GB');
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  const cases = [
    ['Uložit den', 'Save day'],
    ['  Uložit   den ', '  Save day '],
    [' odpracovaných dní · Ø ', ' days worked · avg '],
    ['Týden 5', 'Week 5'],
    ['3 dny', '3 days'],
    ['1 den', '1 day'],
    ['Počítá · od 7:05', 'Counting · since 7:05'],
    ['7:30 · od 7:05', '7:30 · since 7:05'],
    ['10 dní · chybí 82,2 h · dnes ještě 8:13', '10 days · 82,2 h short · 8:13 more today'],
    ['10 dní · chybí 82,2 h', '10 days · 82,2 h short'],
    ['Do konce měsíce zbývá 8 prac. dní (vč. dneška). Do fondu 168 h chybí 36,5 h – to je průměrně 4:34 denně.',
      'Working days left this month, today included: 8. Of the 168 h target, 36,5 h are still missing – that is 4:34 a day on average.'],
    ['Neplatná odpověď (403)', 'Invalid response (403)'],
    ['Pracovní doba (všechna PC)', 'Work time (všechna PC)'],
    ['Chyba zápisu: disk full', 'Write error: disk full'],
    ['Nastavení: xyz', 'Settings: xyz'],
    ['víkend · upraveno ručně', 'weekend · edited manually'],
    ['PC běželo 8:30 − oběd 30 min = 8:00', 'PC ran 8:30 − lunch 30 min = 8:00'],
    ['7:30', '7:30'],
    ['–', '–'],
  ];
  for (const [cs, en] of cases) assert.equal(await tr(cs), en, cs);
});

test('numbered placeholders reorder the values; unknown Czech texts are listed as missing', async () => {
  await page.evaluate(() => I18N.add({ 'Úsek {} z {}': 'Segment {2} of {1}' }));
  assert.equal(await tr('Úsek 3 z 5'), 'Segment 5 of 3');
  assert.equal(await tr('Nějaký neznámý text'), 'Nějaký neznámý text');
  assert.equal(await tr('Hello there'), 'Hello there');
  assert.equal(await tr('Projekt Alfa'), 'Projekt Alfa');
  const missing = await page.evaluate(() => I18N.missing());
  assert.ok(missing.includes('Nějaký neznámý text'));
  assert.ok(missing.includes('Projekt Alfa'));
  assert.ok(!missing.includes('Hello there'));
  assert.deepEqual(missing, [...missing].sort());
});

test('the page is translated once and then as it changes; marked parts, fields and text areas stay', async () => {
  assert.equal(await page.innerText('#plain'), 'Save day');
  assert.equal(await page.innerText('#keep'), 'Uložit den');
  assert.equal(await page.getAttribute('#btn', 'title'), 'Close');
  assert.equal(await page.getAttribute('#btn', 'aria-label'), 'Close');
  assert.equal(await page.getAttribute('#field', 'placeholder'), 'e.g. John Smith');
  assert.equal(await page.inputValue('#field'), 'Služební cesta');
  assert.equal(await page.inputValue('#area'), 'Uložit');
  assert.equal(await page.title(), 'Settings');
  await page.evaluate(() => {
    const p = document.createElement('p');
    p.id = 'later';
    p.textContent = 'Den uložen';
    document.body.append(p);
    document.getElementById('plain').firstChild.nodeValue = 'Úsek smazán';
    document.getElementById('btn').setAttribute('title', 'Upravit den');
  });
  await page.waitForFunction(() => document.getElementById('later').textContent === 'Day saved');
  assert.equal(await page.innerText('#plain'), 'Segment deleted');
  await page.waitForFunction(() => document.getElementById('btn').title === 'Edit day');
  // the browser's own message boxes speak English too
  const shown = page.waitForEvent('dialog');
  page.evaluate(() => alert('Den uložen')).catch(() => {});
  const dlg = await shown;
  assert.equal(dlg.message(), 'Day saved');
  await dlg.dismiss();
});
