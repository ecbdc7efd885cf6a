// The main view against the real program: the month chart with every day,
// weeks and figures as the state answer gives them, month navigation by keys,
// the forecast card, scope tabs, and the themes.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const H = require('./lib/harness');

let app;
let browser;
before(async () => {
  app = await H.startProgram();
  browser = await H.launchBrowser();
  console.log('# screenshots: ' + H.outputDir());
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

const dec = (secs) => (secs / 3600).toFixed(1).replace('.', ',');
const daysIn = (key) => { const [y, m] = key.split('-').map(Number); return new Date(y, m, 0).getDate(); };

// Checks the drawn chart against the month of a state answer.
async function checkMonth(page, st) {
  const m = st.month;
  assert.equal(await page.locator('#mTitle').innerText(), m.title);
  assert.equal(await page.title(), 'Tallox – ' + m.title);
  assert.equal(await page.locator('#bigNum').innerText(), dec(m.totalSecs));
  const dates = await page.locator('#chart .drow').evaluateAll((rows) => rows.map((r) => r.dataset.date));
  assert.equal(dates.length, daysIn(m.key));
  assert.deepEqual(dates, m.days.map((d) => d.date));
  // one week row after every Sunday and after the last day
  const sundays = m.days.filter((d) => d.dowIdx === 0).length;
  const lastIsSunday = m.days[m.days.length - 1].dowIdx === 0;
  const weekRows = page.locator('#chart .wrow');
  assert.equal(await weekRows.count(), sundays + (lastIsSunday ? 0 : 1));
  // week sums are the sums of the day rows above them
  const sums = [];
  let sum = 0;
  m.days.forEach((d, i) => {
    sum += d.secs;
    if (d.dowIdx === 0 || i === m.days.length - 1) {
      sums.push(sum === 0 && d.future ? '' : dec(sum) + ' h');
      sum = 0;
    }
  });
  assert.deepEqual(await weekRows.locator('.sum').allInnerTexts(), sums);
  // every segment that the axis shows has a bar
  const bars = m.days.reduce((n, d) => n + d.segs.length, 0);
  assert.equal(await page.locator('#chart .bar').count(), bars);
}

test('the current month draws, and the time to the first drawing is printed', async () => {
  const { page } = browser;
  const state = page.waitForResponse((r) => r.url().includes('/api/state'));
  await page.goto(app.url);
  const ms = await H.waitDrawn(page);
  console.log('# first drawn state ' + Math.round(ms) + ' ms after navigation');
  const st = await (await state).json();
  assert.equal(st.pc, 'test-pc');
  await checkMonth(page, st);
  assert.equal(await page.locator('#thisM').isVisible(), false);
  // the forecast card of the current month, whose fund the fixture knows
  const f = st.forecast;
  assert.equal(f.fundSecs, app.info.currentFundSecs);
  const labels = await page.locator('#cards .card .lbl').allTextContents();
  assert.deepEqual(labels.slice(0, 3), ['Dnes', 'Včera', 'Tento týden']);
  assert.ok(f.fundSecs > 0);
  const want = f.needSecs <= 0 || f.remainDays === 0 ? 'Fond měsíce' : 'Do konce měsíce';
  assert.equal(labels[3], want);
  // two PCs in the data folder: scope tabs with both and "all"
  assert.deepEqual(await page.locator('#scopeTabs button').evaluateAll((bs) => bs.map((b) => b.textContent)),
    ['Test PCtento', 'Notebook', 'Všechna PC']);
  assert.equal(await page.locator('#scopeTabs button[aria-pressed="true"]').getAttribute('data-scope'), 'this');
});

test('the first state request leaves from the page head, not from app.js, and only once', async () => {
  const page = await browser.ctx.newPage();
  const cdp = await browser.ctx.newCDPSession(page);
  await cdp.send('Network.enable');
  const states = [];
  cdp.on('Network.requestWillBeSent', (e) => {
    if (!e.request.url.includes('/api/state')) return;
    const frames = (e.initiator.stack && e.initiator.stack.callFrames) || [];
    states.push({ path: new URL(e.request.url).pathname + new URL(e.request.url).search,
      from: frames.map((f) => new URL(f.url).pathname) });
  });
  await page.goto(app.url);
  await H.waitDrawn(page);
  await page.close();
  // sent by the inline script of index.html while the scripts still load;
  // app.js took its answer instead of asking again
  assert.equal(states.length, 1, JSON.stringify(states));
  assert.equal(states[0].path, '/api/state');
  assert.deepEqual([...new Set(states[0].from)], ['/'], JSON.stringify(states));
});

test('a full office month: every day row, weeks, notes, sources and the forecast card', async () => {
  const { page } = browser;
  const st = await H.stateAfter(page, () => page.keyboard.press('ArrowLeft'),
    (u) => u.includes('month=' + app.info.prevMonth));
  assert.equal(st.month.key, app.info.prevMonth);
  await checkMonth(page, st);
  assert.equal(await page.locator('#thisM').isVisible(), true);
  // the forecast always describes the current month
  assert.equal(st.forecast.fundSecs, app.info.currentFundSecs);
  assert.ok(st.forecast.fundSecs > 0);
  assert.equal(await page.locator('#cards .card.fc').count(), 1);
  // the edited day: amber dot, manual and recorded bars, the note
  const edited = page.locator(`#chart .drow[data-date="${app.info.editedDay}"]`);
  assert.equal(await edited.locator('.ed').count(), 1);
  assert.equal(await edited.locator('.bar.manual').count(), 1);
  assert.equal(await edited.locator('.dnote').innerText(), 'Služební cesta Brno');
  // the day worked from home is blue and not reduced by lunch
  const home = page.locator(`#chart .drow[data-date="${app.info.homeDay}"]`);
  assert.equal(await home.locator('.bar.home').count(), 1);
  assert.equal(await home.locator('.sum').innerText(), '8,0');
  // imported days of the first week and the legend that goes with them
  assert.ok(await page.locator('#chart .bar.import').count() > 0);
  const legend = await page.locator('#legend').innerText();
  // imported segments are named after the system's log: the journal here
  for (const key of ['záznam Tallox', 'ze systémového žurnálu', 'ručně', 'z projektového režimu (bez oběda)', 'víkend', 'svátek']) {
    assert.ok(legend.includes(key), key + ' in the legend');
  }
  // the fund line of a past month compares with the whole fund
  const fund = await page.locator('#fund .fund-line').innerText();
  assert.match(fund, /^fond \d+ h\s+\(\d+ prac\. dní × 8 h\)\s+rozdíl [+−]\d+,\d h\s+\d+ odpracovaných dní · Ø \d+,\d$/);
  await H.screenshot(page, 'main-cs-light', { fullPage: true });
});

test('the arrow keys and Home change the month; keys in fields do not', async () => {
  const { page } = browser;
  let st = await H.stateAfter(page, () => page.keyboard.press('ArrowLeft'),
    (u) => u.includes('month=' + app.info.twoBack));
  assert.equal(st.month.key, app.info.twoBack);
  assert.equal(await page.locator('#chart .drow').count(), daysIn(app.info.twoBack));
  st = await H.stateAfter(page, () => page.keyboard.press('ArrowRight'),
    (u) => u.includes('month=' + app.info.prevMonth));
  assert.equal(await page.locator('#mTitle').innerText(), st.month.title);
  st = await H.stateAfter(page, () => page.keyboard.press('Home'), (u) => !u.includes('month='));
  assert.equal(st.month.key, app.info.current);
  assert.equal(await page.locator('#mTitle').innerText(), st.month.title);
  assert.equal(await page.locator('#chart .drow').count(), daysIn(app.info.current));
  // the buttons do the same
  st = await H.stateAfter(page, () => page.click('#prevM'), (u) => u.includes('month=' + app.info.prevMonth));
  assert.equal(await page.locator('#mTitle').innerText(), st.month.title);
  st = await H.stateAfter(page, () => page.click('#thisM'), (u) => !u.includes('month='));
  assert.equal(st.month.key, app.info.current);
  // an arrow typed into a field of the drawer moves the cursor, not the month
  await page.keyboard.press('Control+,');
  await page.locator('#inName').focus();
  let asked = false;
  const watch = (r) => { if (r.url().includes('/api/state')) asked = true; };
  page.on('request', watch);
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Home');
  await page.waitForTimeout(500);
  page.off('request', watch);
  assert.equal(asked, false);
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
  assert.equal(await page.locator('#drawer').isVisible(), false);
});

test('scope tabs switch to all PCs, where days can not be edited', async () => {
  const { page } = browser;
  const st = await H.stateAfter(page, () => page.click('#scopeTabs button:has-text("Všechna PC")'),
    (u) => u.includes('scope=all'));
  assert.equal(st.scope, 'all');
  assert.equal(await page.locator('#scopeTabs button[aria-pressed="true"]').innerText(), 'Všechna PC');
  assert.match(await page.locator('#subLine').innerText(), / · všechna PC$/);
  await page.locator('#chart .drow .dlab').first().click();
  const toast = page.locator('#toast.err');
  await toast.waitFor();
  assert.equal(await toast.innerText(), 'Upravit jde jen den tohoto PC – přepni nahoře na tento PC.');
  assert.equal(await page.locator('dialog[open]').count(), 0);
  const back = await H.stateAfter(page, () => page.click('#scopeTabs button[data-scope="this"]'),
    (u) => u.includes('scope=this'));
  assert.equal(back.scope, 'this');
});

test('the dark theme applies at once and the system theme follows the browser', async () => {
  const { page } = browser;
  const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await bg(), 'rgb(233, 238, 235)');
  await page.keyboard.press('Control+,');
  const saved = page.waitForResponse((r) => r.url().endsWith('/api/settings') && r.request().method() === 'POST');
  await page.click('#themeTabs [data-theme="dark"]');
  assert.equal((await (await saved).json()).theme, 'dark');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await bg(), 'rgb(18, 24, 22)');
  assert.equal(await page.getAttribute('#themeTabs [data-theme="dark"]', 'aria-pressed'), 'true');
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
  await H.stateAfter(page, () => page.keyboard.press('ArrowLeft'));
  await page.mouse.move(0, 0);
  await H.screenshot(page, 'main-cs-dark', { fullPage: true });
  // "system" removes the attribute; the palette then follows the browser's preference
  await page.keyboard.press('Control+,');
  await page.click('#themeTabs [data-theme="auto"]');
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-theme'));
  assert.equal(await bg(), 'rgb(233, 238, 235)');
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.equal(await bg(), 'rgb(18, 24, 22)');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.click('#themeTabs [data-theme="light"]');
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
  // the theme is stored: a new page starts dark again only when saved so
  const st = await H.fetchState(page);
  assert.equal(st.settings.theme, 'light');
});

test('at 800 px wide the header and the four cards stay on one line', async () => {
  const { page } = browser;
  await page.setViewportSize({ width: 800, height: 900 });
  await page.waitForTimeout(200);
  const rows = await page.locator('.topbar > :not([hidden])').evaluateAll((els) =>
    els.filter((e) => e.getBoundingClientRect().width > 0).map((e) => {
      const r = e.getBoundingClientRect();
      return Math.round(r.top + r.height / 2);
    }));
  assert.ok(Math.max(...rows) - Math.min(...rows) <= 2, 'header items on one line: ' + rows);
  const cardTops = await page.locator('#cards .card').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().top));
  assert.equal(new Set(cardTops).size, 1);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.equal(overflow, 0);
  await H.screenshot(page, 'main-cs-800', { fullPage: true });
  await page.setViewportSize({ width: 1280, height: 900 });
});

test('the projects view: cards, chips, archive and the chart of project time', async () => {
  const { page } = browser;
  await page.keyboard.press('Control+,');
  let st = await H.stateAfter(page, () => page.click('label:has(#swOffice)'));
  assert.equal(st.view, 'projects');
  assert.equal(st.pcSet.mode, 'projects');
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
  assert.equal(await page.locator('body.projects').count(), 1);
  assert.deepEqual(await page.locator('#viewTabs button').allInnerTexts(), ['Projekty', 'Pracovní doba']);
  assert.equal(await page.locator('#fund').isVisible(), false);
  // the built-in project first, then the catalogue's active projects; the archived one apart
  const names = await page.locator('#projGrid .pname').allInnerTexts();
  assert.equal(names.length, 3);
  assert.deepEqual(names.slice(1).sort(), [H.fixture.PROJECTS[0].name, H.fixture.PROJECTS[1].name].sort());
  assert.equal(await page.locator('#archiveCount').innerText(), '(1)');
  assert.equal(await page.locator('#archiveGrid .pname').textContent(), H.fixture.PROJECTS[2].name);
  // the previous month has project time; a chip filters the month to one project
  await H.stateAfter(page, () => page.keyboard.press('Home'));
  st = await H.stateAfter(page, () => page.keyboard.press('ArrowLeft'));
  assert.equal(st.month.key, app.info.prevMonth);
  const id = H.fixture.PROJECTS[0].id;
  const ofProject = st.month.days.reduce((n, d) => n + d.segs.filter((s) => s.p === id).length, 0);
  assert.ok(ofProject > 0);
  st = await H.stateAfter(page, () => page.click(`#chips button:has-text("${H.fixture.PROJECTS[0].name}")`),
    (u) => u.includes('proj=' + id));
  assert.equal(await page.locator('#chart .bar.proj').count(), ofProject);
  assert.match(await page.locator('#subLine').innerText(),
    new RegExp('^' + H.fixture.PROJECTS[0].name + ' · v \\S+ \\d{4} · [\\d\\s\\u202f]+,\\d\\d Kč$'));
  // a click on a day row of the projects view opens nothing
  await page.locator('#chart .drow .dlab').first().click();
  assert.equal(await page.locator('dialog[open]').count(), 0);
  await H.stateAfter(page, () => page.click('#chips button:has-text("Všechny projekty")'));
  await page.click('#archive summary');
  await page.mouse.move(0, 0);
  await H.screenshot(page, 'projects-cs', { fullPage: true });
  // the page's amount of a month rounds as the program's amount of a project: the
  // archived project has all its time in the month two back, on an amount whose
  // rounding differs between the decimal value and the program's double product
  const P2 = H.fixture.PROJECTS[2];
  await H.stateAfter(page, () => page.keyboard.press('ArrowLeft'), (u) => u.includes('month=' + app.info.twoBack));
  st = await H.stateAfter(page, () => page.click(`#chips button:has-text("${P2.name}")`),
    (u) => u.includes('proj=' + P2.id));
  assert.equal(st.month.totalSecs, 7227);
  assert.equal(st.projects.find((p) => p.id === P2.id).amount, 1706.37);
  const sub = await page.locator('#subLine').textContent();
  assert.equal(sub.slice(sub.lastIndexOf(' · ') + 3), await page.locator('#archiveGrid .pmoney b').textContent());
  assert.match(sub, /1\s706,37 Kč$/);
  await H.stateAfter(page, () => page.click('#chips button:has-text("Všechny projekty")'));
  await H.stateAfter(page, () => page.keyboard.press('ArrowRight'), (u) => u.includes('month=' + app.info.prevMonth));
  // back to office mode
  await page.keyboard.press('Control+,');
  st = await H.stateAfter(page, () => page.click('label:has(#swOffice)'));
  assert.equal(st.view, 'office');
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
});

// Controls on screen without an accessible name.
async function unnamed(page) {
  return page.evaluate(() => {
    const text = (ids) => ids.split(/\s+/).map((id) => document.getElementById(id)?.textContent || '').join(' ').trim();
    const name = (el) => {
      const label = el.getAttribute('aria-label');
      if (label && label.trim()) return label;
      if (el.getAttribute('aria-labelledby') && text(el.getAttribute('aria-labelledby'))) return 'by';
      if (el.labels && [...el.labels].some((l) => l.textContent.trim())) return 'label';
      if (/^(BUTTON|A|SUMMARY)$/.test(el.tagName) || el.getAttribute('role') === 'tab') {
        if (el.textContent.trim()) return 'text';
      }
      return el.getAttribute('title') || '';
    };
    return [...document.querySelectorAll('button, a[href], input, select, textarea, summary, [role=tab]')]
      .filter((el) => el.checkVisibility()).filter((el) => !name(el)).map((el) => el.outerHTML.slice(0, 160));
  });
}

test('every control has an accessible name', async () => {
  const { page } = browser;
  await H.stateAfter(page, () => page.keyboard.press('ArrowLeft'));
  assert.deepEqual(await unnamed(page), [], 'main view');
  await page.locator('#chart .bar').first().click();
  assert.deepEqual(await unnamed(page), [], 'segment pop-up');
  await page.keyboard.press('Escape');
  await page.locator('#chart .drow .dlab').nth(2).click();
  assert.deepEqual(await unnamed(page), [], 'day editor');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+p');
  assert.deepEqual(await unnamed(page), [], 'export dialog');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+,');
  await page.click('#drawerTabs [role=tab]:has-text("Obecné")');
  assert.deepEqual(await unnamed(page), [], 'general pane');
  await page.click('#drawerTabs [role=tab]:has-text("Import ze žurnálu")');
  assert.deepEqual(await unnamed(page), [], 'import pane');
  await page.click('#drawerTabs [role=tab]:has-text("Home Assistant")');
  await page.locator('#haEnt tr').first().waitFor({ state: 'attached' });
  await page.click('#haEntBox summary');
  assert.deepEqual(await unnamed(page), [], 'Home Assistant pane');
  await page.click('#drawerTabs [role=tab]:has-text("O aplikaci")');
  assert.deepEqual(await unnamed(page), [], 'about pane');
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
});

test('the keyboard alone reaches the day editor, the segment pop-up and the drawer', async () => {
  const { page } = browser;
  // the header in tab order: brand, scope tabs, export, settings
  await page.locator('#brand').focus();
  const order = [];
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => document.activeElement.id || document.activeElement.textContent));
  }
  assert.deepEqual(order, ['Test PCtento', 'Notebook', 'Všechna PC', 'btnExport', 'btnSettings']);
  await H.stateAfter(page, () => page.keyboard.press('Home'));
  await H.stateAfter(page, () => page.keyboard.press('ArrowLeft'));
  // a day: Enter on its label opens the editor; Escape returns the focus
  const label = page.locator(`#chart .drow[data-date="${app.info.workdays[1]}"] .dlab`);
  await label.focus();
  await page.keyboard.press('Enter');
  await page.locator('#dlgDay').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.closest('#dlgDay') !== null), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#dlgDay').isVisible(), false);
  assert.equal(await label.evaluate((el) => el === document.activeElement), true);
  // a bar: Enter opens the pop-up with the focus inside; Escape closes it and returns the focus
  const bar = page.locator(`#chart .drow[data-date="${app.info.workdays[1]}"] .bar`).first();
  await bar.focus();
  await page.keyboard.press('Enter');
  await page.locator('#pop').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.closest('#pop') !== null), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#pop').isVisible(), false);
  assert.equal(await bar.evaluate((el) => el === document.activeElement), true);
  // the drawer takes the focus, keeps it from the page behind, and gives it back
  await page.keyboard.press('Control+,');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'tab');
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press(i < 25 ? 'Tab' : 'Shift+Tab');
    const where = await page.evaluate(() => document.activeElement.closest('#drawer') ? '' : document.activeElement.outerHTML.slice(0, 80));
    assert.equal(where, '', 'focus left the drawer after ' + (i + 1) + ' keys');
  }
  await H.stateAfter(page, () => page.keyboard.press('Escape'));
  assert.equal(await bar.evaluate((el) => el === document.activeElement), true);
});

test('all page files together stay under 250 KB', () => {
  const fs = require('fs');
  const path = require('path');
  const dir = path.join(__dirname, '..', '..', 'ui');
  const files = fs.readdirSync(dir);
  assert.deepEqual(files.sort(), ['app.css', 'app.js', 'i18n.js', 'icon.svg', 'index.html', 'lang_en.js', 'quindar.svg']);
  const total = files.reduce((n, f) => n + fs.statSync(path.join(dir, f)).size, 0);
  console.log('# page files: ' + total + ' bytes');
  assert.ok(total < 250 * 1024, total + ' bytes');
});
