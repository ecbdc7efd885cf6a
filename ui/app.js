// Tallox page: the main view, the month chart, the dialogs and the settings
// drawer. Everything is drawn from the last answer of /api/state; the page keeps
// nothing in the browser's storage. Texts are written in Czech and turned into
// English by i18n.js; texts inside translate="no" parts are translated here.
'use strict';
(() => {
  // Addresses of the maker's pages (build settings).
  const LINKS = {
    download: 'https://tallox.app/download',
    donate: 'https://tallox.app/donate',
    maker: 'https://quindar.cz',
  };
  const POLL_MS = 30000;
  // The program's project palette (palette.js, written by the build).
  const PALETTE = PROJECT_PALETTE;
  const COMPUTED_KEYS = ['totalSecs', 'todaySecs', 'weekSecs', 'monthSecs', 'amount', 'first',
    'last', 'days', 'running', 'builtin'];

  const tr = (s) => I18N.tr(s);
  const isEn = () => I18N.lang() === 'en';
  const $ = (id) => document.getElementById(id);

  // ---------------------------------------------------------------- helpers

  // h('div.a.b', {attr: value, on: {click: fn}}, child, ...): builds an element;
  // children may be strings, nodes, arrays, or null/false (skipped).
  function h(tag, props, ...kids) {
    const [name, ...cls] = tag.split('.');
    const el = document.createElement(name || 'div');
    if (cls.length) el.className = cls.join(' ');
    for (const [k, v] of Object.entries(props || {})) {
      if (v == null || v === false) continue;
      if (k === 'on') {
        for (const [ev, fn] of Object.entries(v)) el.addEventListener(ev, fn);
      } else if (k === 'value' || k === 'checked' || k === 'disabled') {
        el[k] = v;
      } else {
        el.setAttribute(k, v === true ? '' : String(v));
      }
    }
    append(el, kids);
    return el;
  }
  function append(el, kids) {
    for (const k of kids.flat(Infinity)) {
      if (k == null || k === false) continue;
      el.append(k instanceof Node ? k : document.createTextNode(String(k)));
    }
    return el;
  }
  function fill(el, ...kids) {
    el.replaceChildren();
    return append(el, kids);
  }
  function icon(name) {
    const NS = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(NS, 'svg');
    svg.setAttribute('class', 'i');
    svg.setAttribute('aria-hidden', 'true');
    const use = document.createElementNS(NS, 'use');
    use.setAttribute('href', '#' + name);
    svg.append(use);
    return svg;
  }
  const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
  const pad2 = (n) => String(n).padStart(2, '0');

  // ---------------------------------------------------------------- formats

  const MONTHS_EN = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August',
    'September', 'October', 'November', 'December'];
  const MONTHS_IN_CS = ['v lednu', 'v únoru', 'v březnu', 'v dubnu', 'v květnu', 'v červnu',
    'v červenci', 'v srpnu', 'v září', 'v říjnu', 'v listopadu', 'v prosinci'];
  const WEEKDAYS = {
    cs: ['neděle', 'pondělí', 'úterý', 'středa', 'čtvrtek', 'pátek', 'sobota'],
    en: ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'],
  };

  // Seconds as decimal hours: 27000 → 7,5 (Czech) or 7.5 (English).
  function decH(secs, digits = 1) {
    let s = ((secs || 0) / 3600).toFixed(digits);
    if (/^-0(\.0+)?$/.test(s)) s = s.slice(1);
    return isEn() ? s : s.replace('.', ',');
  }
  // Seconds as H:MM.
  function hm(secs) {
    const m = Math.round(Math.abs(secs || 0) / 60);
    return (secs < 0 && m ? '−' : '') + Math.floor(m / 60) + ':' + pad2(m % 60);
  }
  // Seconds as "45 min" or "1 h 30 min".
  function longDur(secs) {
    const m = Math.round((secs || 0) / 60);
    return m < 60 ? m + ' min' : Math.floor(m / 60) + ' h ' + pad2(m % 60) + ' min';
  }
  // A Unix time as local H:MM.
  function clock(unix) {
    const d = new Date(unix * 1000);
    return d.getHours() + ':' + pad2(d.getMinutes());
  }
  function signedH(secs) {
    return (secs > 0 ? '+' : secs < 0 ? '−' : '') + decH(Math.abs(secs)) + ' h';
  }
  // The amount of an hourly rate for some seconds, rounded to hundredths as the
  // program rounds the amounts of its answers and reports: the same double
  // operations in the same order, and for amounts of 0 or more Math.round
  // sends halves away from zero as the program's rounding does.
  function amountOf(rate, secs) {
    return rate > 0 ? Math.round(rate * ((secs || 0) / 3600) * 100) / 100 : 0;
  }
  function money(v, currency) {
    const s = Number(v || 0).toLocaleString(I18N.locale(),
      { minimumFractionDigits: 2, maximumFractionDigits: 2 });
    return currency ? s + ' ' + currency : s;
  }
  // A date (YYYY-MM-DD or a Date) as 3. 2. 2025 / 3 Feb 2025, optionally without the year.
  function fmtDate(date, withYear = true) {
    let y, m, d;
    if (date instanceof Date) [y, m, d] = [date.getFullYear(), date.getMonth() + 1, date.getDate()];
    else [y, m, d] = String(date).split('-').map(Number);
    if (isEn()) return d + ' ' + MONTHS_EN[m - 1].slice(0, 3) + (withYear ? ' ' + y : '');
    return d + '. ' + m + '.' + (withYear ? ' ' + y : '');
  }
  function inMonth(year, month, current) {
    const base = isEn() ? 'in ' + MONTHS_EN[month - 1] : MONTHS_IN_CS[month - 1];
    return current ? base : base + ' ' + year;
  }
  function dayWord(n) {
    if (isEn()) return n === 1 ? 'day' : 'days';
    return n === 1 ? 'den' : n >= 2 && n <= 4 ? 'dny' : 'dní';
  }
  const dayCount = (n) => n + ' ' + dayWord(n);
  // Minutes of the day as HH:MM (hours modulo 24).
  const fmtMin = (min) => pad2(Math.floor(min / 60) % 24) + ':' + pad2(min % 60);
  // Reads H:MM, HH:MM, H.MM or HHMM; NaN when it is not a time of day. An
  // end may be 24:00, the midnight that ends the day (1440).
  function parseClock(text, end = false) {
    const m = /^\s*(\d{1,2})[:.]?(\d{2})\s*$/.exec(text || '');
    if (m && end && +m[1] === 24 && +m[2] === 0) return 1440;
    if (!m || +m[1] > 23 || +m[2] > 59) return NaN;
    return +m[1] * 60 + +m[2];
  }
  // A number as people type it: blanks (also no-break ones) or apostrophes
  // between digit groups, a decimal comma or point ("1 500", "12,5", "1,234.5";
  // in English "1,500" is a thousand and a half). With `clock`, H:MM is read as
  // hours and minutes ("7:30" is 7.5). NaN when empty or not a number: the
  // caller refuses it rather than save something else.
  function parseNum(text, { clock = false } = {}) {
    let t = String(text ?? '').trim().replace(/^[−–]/, '-');
    if (clock) {
      const m = /^(-?)(\d{1,3}):([0-5]\d)$/.exec(t);
      if (m) return (m[1] ? -1 : 1) * (Number(m[2]) + Number(m[3]) / 60);
    }
    if (/[\s']/.test(t)) {
      // blanks group the whole part in threes; a decimal comma or point may follow
      const m = /^(-?\d{1,3}(?:[\s']\d{3})+)(?:[.,](\d+))?$/.exec(t);
      return m ? Number(m[1].replace(/[\s']/g, '') + (m[2] ? '.' + m[2] : '')) : NaN;
    }
    const comma = t.lastIndexOf(',');
    const point = t.lastIndexOf('.');
    if (comma >= 0 && point >= 0) {
      // both: the later one is the decimal mark, the other one groups digits
      t = comma > point ? t.replace(/\./g, '').replace(',', '.') : t.replace(/,/g, '');
    } else if (comma >= 0) {
      const groups = /^-?\d{1,3}(,\d{3})+$/.test(t);
      if (groups && (isEn() || t.split(',').length > 2)) t = t.replace(/,/g, '');
      else t = t.replace(',', '.');
    } else if (point >= 0 && t.split('.').length > 2 && /^-?\d{1,3}(\.\d{3})+$/.test(t)) {
      t = t.replace(/\./g, '');
    }
    return /^-?(\d+\.?\d*|\.\d+)$/.test(t) ? Number(t) : NaN;
  }

  // ---------------------------------------------------------------- state

  let token = '';
  let S = null;               // the last state answer
  let chMonth = '';           // chosen month key; empty = current
  let chScope = '';           // chosen scope; empty = remembered by the server
  let chView = '';            // chosen view; empty = server default
  let chProj = '';            // project filter; empty = all projects
  let range = 'auto';         // chart axis range
  let langApplied = false;
  let loadSeq = 0;
  let appliedSeq = 0;
  let loadError = '';
  let drawn = false;

  const project = (id) => (S && id ? S.projects.find((p) => p.id === id) : undefined);
  const projectMode = () => S.pcSet.mode === 'projects';
  const projectsView = () => S.view === 'projects';
  const anyDialog = () => !!document.querySelector('dialog[open]');

  // ---------------------------------------------------------------- requests

  // Calls the local API: GET without a body, POST with a JSON body.
  async function api(path, body) {
    return answer(await send(path, body));
  }
  // Sends one request. When the program cannot be reached, or no longer
  // knows this page's token (it was started again), the banner says so and the
  // request fails with a message in the page language.
  async function send(path, body) {
    const init = { headers: { 'X-Token': token }, cache: 'no-store' };
    // the page head sent the first state request before this script loaded
    const early = path === '/api/state' && body === undefined ? window.talloxFirst : undefined;
    if (early) window.talloxFirst = undefined;
    if (body !== undefined) {
      init.method = 'POST';
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    let res;
    try {
      res = await (early || fetch(path, init));
    } catch {
      setLink('down');
      throw new Error(LINK.down.head);
    }
    if (res.status === 403) {
      setLink('stale');
      throw new Error(LINK.stale.head);
    }
    setLink('');
    return res;
  }
  // A failure is told by the HTTP status alone: an answer may carry `error` as
  // data (the state's write error, the holiday download's error).
  async function answer(res) {
    let data;
    try {
      data = await res.json();
    } catch {
      throw new Error('Neplatná odpověď (' + res.status + ')');
    }
    if (!res.ok) {
      throw new Error((data && typeof data.error === 'string' && data.error) || res.statusText ||
        String(res.status));
    }
    return data;
  }

  // ---------------------------------------------------------------- connection

  // The banner's texts while the program cannot be reached ('down') or no
  // longer takes this page's token ('stale': it was started again).
  const LINK = {
    down: {
      head: 'Tallox není dostupný',
      text: 'Program neběží, nebo byl ukončen či spuštěn znovu – čísla na stránce nemusí být ' +
        'aktuální. Spusť Tallox a otevři stránku znovu z ikony u hodin nebo z adresy, kterou ' +
        'vypsal při startu.',
    },
    stale: {
      head: 'Stránka už neplatí',
      text: 'Tallox byl spuštěn znovu. Otevři stránku znovu z ikony u hodin nebo z adresy, ' +
        'kterou vypsal při startu.',
    },
  };
  let link = '';  // '' reachable, 'down' not reachable, 'stale' restarted (token refused)
  function setLink(state) {
    if (state === link || (link === 'stale' && state === 'down')) return;
    link = state;
    const banner = $('offline');
    banner.hidden = !state;
    if (state) fill(banner, h('b', null, LINK[state].head), ' ', h('span', null, LINK[state].text));
    if (S) draw();
  }

  // ---------------------------------------------------------------- toast

  let toastTimer = 0;
  function toast(msg, isError = false) {
    const t = $('toast');
    fill(t, msg);
    t.classList.toggle('err', isError);
    t.setAttribute('role', isError ? 'alert' : 'status');
    t.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { t.hidden = true; }, isError ? 7000 : 3500);
  }
  const fail = (e) => toast(e && e.message ? e.message : String(e), true);

  // ---------------------------------------------------------------- loading

  async function load() {
    const seq = ++loadSeq;
    const q = new URLSearchParams();
    if (chMonth) q.set('month', chMonth);
    if (chScope) q.set('scope', chScope);
    if (chView) q.set('view', chView);
    if (chProj) q.set('proj', chProj);
    const qs = q.toString();
    let st;
    try {
      st = await api('/api/state' + (qs ? '?' + qs : ''));
    } catch (e) {
      if (seq > appliedSeq) {
        loadError = e.message;
        if (S) drawFooter();
        else showFirstError();
      }
      return;
    }
    if (seq < appliedSeq) return;  // an older answer that arrived late
    appliedSeq = seq;
    loadError = '';
    chScope = st.scope || '';
    if (!langApplied) {
      langApplied = true;
      I18N.setLang(st.pcSet && st.pcSet.langUsed);
      range = (st.settings && st.settings.ganttRange) || 'auto';
    }
    st.pcs = st.pcs || [];
    st.projects = st.projects || [];
    st.settings = st.settings || {};
    st.pcSet = st.pcSet || {};
    st.month.days = st.month.days || [];
    st.month.weeks = st.month.weeks || [];
    for (const d of st.month.days) d.segs = d.segs || [];
    // Colours go into style attributes: only plain colour values pass.
    for (const p of st.projects) {
      if (!/^#[0-9a-f]{3,8}$/i.test(p.color || '')) p.color = '#7f8c8d';
    }
    S = st;
    const dropFilter = chProj && !project(chProj);
    if (dropFilter) chProj = '';
    applyTheme(st.settings.theme);
    draw();
    if (!drawn) {
      drawn = true;
      document.body.classList.remove('loading');
      if (performance.mark) performance.mark('tallox-drawn');
    }
    if (dropFilter) load();
  }

  function showFirstError() {
    document.body.classList.remove('loading');
    for (const el of document.querySelectorAll('main > :not(footer)')) {
      el.hidden = true;
      el.dataset.wasHidden = '';
    }
    fill($('foot'), h('span.err', null, loadError));
  }

  function poll() {
    // a page whose token the program no longer takes can only be reopened
    if (link === 'stale' || document.hidden || !$('pop').hidden || anyDialog()) return;
    load();
  }

  function applyTheme(theme) {
    if (theme === 'light' || theme === 'dark') document.documentElement.dataset.theme = theme;
    else delete document.documentElement.dataset.theme;
  }

  // ---------------------------------------------------------------- main view

  // Redrawing replaces the drawn controls; the focus goes back to the control
  // with the same key (data-fk), so that a poll never throws a keyboard user out.
  function draw() {
    const focusKey = document.activeElement && document.activeElement.dataset
      ? document.activeElement.dataset.fk : undefined;
    drawAll();
    const a = document.activeElement;
    if (focusKey && (!a || a === document.body)) {
      const el = document.querySelector('[data-fk="' + CSS.escape(focusKey) + '"]');
      if (el) el.focus({ preventScroll: true });
    }
  }

  function drawAll() {
    const m = S.month;
    const pv = projectsView();
    // Parts hidden by a failed first load come back; the steps below hide what they must.
    for (const el of document.querySelectorAll('main > [data-was-hidden]')) {
      el.hidden = false;
      delete el.dataset.wasHidden;
    }
    document.body.classList.toggle('projects', pv);
    document.title = tr('Tallox – ') + m.title;
    if ($('mTitle').textContent !== m.title) $('mTitle').textContent = m.title;
    $('thisM').hidden = !!m.isCurrent;
    $('bigNum').textContent = decH(m.totalSecs);
    drawHeader();
    drawResume();
    $('fund').hidden = pv;
    $('chips').hidden = !pv;
    $('projSection').hidden = !pv;
    $('chartTitle').textContent = pv ? 'Kdy se pracovalo na projektech' : 'Kdy PC běželo';
    if (pv) {
      drawProjects();
    } else {
      fill($('subLine'), 'odpracováno ', inMonth(m.year, m.month, m.isCurrent), ' · ',
        h('b', { translate: 'no' }, S.scopeName));
      drawFund();
      drawCards();
    }
    drawChart();
    drawFooter();
  }

  function drawHeader() {
    const vt = $('viewTabs');
    vt.hidden = !projectMode();
    for (const b of vt.querySelectorAll('button')) {
      b.setAttribute('aria-pressed', String(b.dataset.view === S.view));
    }
    const sc = $('scopeTabs');
    sc.hidden = !(S.pcs.length >= 2 && !projectsView());
    if (!sc.hidden) {
      const cur = S.scope === S.pc ? 'this' : S.scope;
      const tab = (value, ...label) => h('button', {
        type: 'button', 'aria-pressed': String(value === cur), 'data-scope': value, 'data-fk': 's:' + value,
        on: { click: () => setScope(value) },
      }, label);
      fill(sc, S.pcs.map((p) => {
        const value = p.id === S.pc ? 'this' : p.id;
        return tab(value, h('span', { translate: 'no' }, p.name),
          value === 'this' ? h('span.tag', null, 'tento') : null);
      }), tab('all', 'Všechna PC'));
    }
    drawLive();
  }

  function drawLive() {
    let el;
    if (link) {
      // the last state is old news: nothing is known to be counting
      el = h('div.live.off.gone', { id: 'live', role: 'status', translate: 'no' },
        h('span.dot'), h('span.lt', null, tr(LINK[link].head)));
    } else if (!projectMode()) {
      // The PC name in the tooltip is data: the texts are translated here.
      const text = tr(S.running ? 'Počítá · od ' + clock(S.since)
        : S.waiting ? 'Čeká na tebe (myš / klávesnice)' : 'Nepočítá (spánek)');
      el = h('div.live' + (S.running ? '' : '.off'), {
        id: 'live', role: 'status', translate: 'no', title: 'Tallox ' + S.version + ' · PC ' + S.pcName,
      }, h('span.dot'), h('span.lt', null, text));
    } else {
      // Project names stay as they are, so this text is translated here.
      const p = project(S.active);
      let text = tr('Nepočítá – zvol projekt');
      if (p) {
        text = p.name + ' · ' + (S.running ? (isEn() ? 'since ' : 'od ') + clock(S.since)
          : S.waiting ? tr('čeká na tebe') : tr('spánek'));
      }
      el = h('button.live.proj' + (p && S.running ? '' : '.off'), {
        id: 'live', type: 'button', 'data-fk': 'live', translate: 'no', title: tr('Kliknutím zastavíš počítání'),
        style: p ? '--pc:' + p.color : null, on: { click: stopCounting },
      }, h('span.dot'), h('span.lt', null, text));
    }
    // Replaced only on a change, so that assistive tools announce changes only.
    if ($('live').outerHTML !== el.outerHTML) $('live').replaceWith(el);
  }

  function drawResume() {
    const p = S.askResume ? project(S.askResume) : undefined;
    $('resume').hidden = !p;
    if (p) $('resumeName').textContent = p.name;
  }

  function drawFund() {
    const m = S.month;
    const fund = m.fundSecs || 1;
    const fillEl = $('fund').querySelector('.fill');
    fillEl.style.width = Math.min(100, (m.totalSecs / fund) * 100) + '%';
    fillEl.classList.toggle('over', m.totalSecs > m.fundSecs);
    const mark = $('fund').querySelector('.mark');
    mark.hidden = !m.isCurrent;
    if (m.isCurrent) {
      mark.style.left = Math.min(100, (m.fundToDate / fund) * 100) + '%';
      mark.title = 'Fond do dneška: ' + decH(m.fundToDate) + ' h';
    }
    const items = [
      h('span', null, 'fond ' + decH(m.fundSecs, 0) + ' h'),
      h('span', null, '(' + m.workdays + ' prac. dní × ' +
        String(S.settings.hoursPerDay).replace('.', ',') + ' h)'),
    ];
    if (m.totalSecs !== 0 || m.isCurrent) {
      const diff = m.totalSecs - (m.isCurrent ? m.fundToDate : m.fundSecs);
      items.push(h('span', null, m.isCurrent ? 'k dnešku' : 'rozdíl', ' ',
        h('b', { class: diff < 0 ? 'neg' : 'pos' }, signedH(diff))));
    }
    items.push(h('span', null, h('b', null, String(m.daysWorked)), ' odpracovaných dní · Ø ',
      h('b', null, decH(m.avgSecs))));
    if (m.office && m.holidayWarn) {
      items.push(h('span.warn', { title: 'Nastavení → Státní svátky' }, '⚠ ', m.holidayWarn));
    }
    fill($('fund').querySelector('.fund-line'), items);
  }

  function card({ label, value, unit, note, cls = '', title, color, nameLabel }) {
    return h('div.panel.card' + cls, { title, style: color ? '--pc:' + color : null },
      h('div.lbl', nameLabel ? { translate: 'no' } : null, label),
      h('div.val', null, value, unit ? h('small', null, unit) : null),
      h('div.note', null, note));
  }

  function drawCards() {
    const sm = S.summary;
    const countingOffice = !link && S.running && (!projectMode() || S.active === 'office');
    let todayNote;
    if (countingOffice) todayNote = hm(sm.today) + ' · od ' + clock(sm.todayStart || S.since);
    else if (sm.today) todayNote = hm(sm.today);
    else todayNote = projectMode() ? '—' : 'PC dnes neběželo';
    const cards = [
      card({ label: 'Dnes', value: decH(sm.today), unit: 'h', note: todayNote,
        cls: countingOffice ? '.hi' : '' }),
      card({ label: 'Včera', value: decH(sm.yesterday), unit: 'h',
        note: sm.yesterday ? hm(sm.yesterday) : '—' }),
      card({ label: 'Tento týden', value: decH(sm.week), unit: 'h', note: hm(sm.week) }),
    ];
    const f = S.forecast;
    if (f && f.fundSecs) {
      if (f.needSecs <= 0) {
        cards.push(card({ label: 'Fond měsíce', value: 'splněn',
          note: '+' + decH(-f.needSecs) + ' h navíc', cls: '.fc.hi' }));
      } else if (f.remainDays === 0) {
        cards.push(card({ label: 'Fond měsíce', value: 'chybí ' + decH(f.needSecs) + ' h',
          note: 'už žádný pracovní den', cls: '.fc' }));
      } else {
        const more = f.todayLeftSecs > 0 ? ' · dnes ještě ' + hm(f.todayLeftSecs) : '';
        cards.push(card({
          label: 'Do konce měsíce', value: decH(f.perDaySecs), unit: 'h/den',
          note: dayCount(f.remainDays) + ' · chybí ' + decH(f.needSecs) + ' h' + more, cls: '.fc',
          title: 'Do konce měsíce zbývá ' + f.remainDays + ' prac. dní (vč. dneška). Do fondu ' +
            decH(f.fundSecs, 0) + ' h chybí ' + decH(f.needSecs) + ' h – to je průměrně ' +
            hm(f.perDaySecs) + ' denně.',
        }));
      }
    }
    const el = $('cards');
    el.className = 'cards';
    fill(el, cards);
  }

  // ---------------------------------------------------------------- projects view

  function monthProjects() {
    const ids = new Set();
    for (const d of S.month.days) for (const sg of d.segs) if (sg.p) ids.add(sg.p);
    return ids;
  }

  function drawProjects() {
    const m = S.month;
    const f = project(chProj);
    const line = [];
    if (f) line.push(h('b', { translate: 'no' }, f.name), ' · ');
    else line.push('na projektech ');
    line.push(inMonth(m.year, m.month, m.isCurrent));
    if (f && f.rate > 0) {
      line.push(' · ', h('b', { translate: 'no' }, money(amountOf(f.rate, m.totalSecs), f.currency)));
    }
    fill($('subLine'), line);

    const inMonthIds = monthProjects();
    const chip = (id, ...label) => h('button.chip', {
      type: 'button', 'aria-pressed': String(chProj === id), 'data-fk': 'c:' + id,
      on: { click: () => { chProj = id; closePop(); load(); } },
    }, label);
    fill($('chips'), chip('', 'Všechny projekty'),
      S.projects.filter((p) => !p.archived || inMonthIds.has(p.id) || p.id === chProj)
        .map((p) => chip(p.id, h('span.pdot', { style: '--pc:' + p.color }),
          h('span', { translate: 'no' }, p.name))));

    const sum = (key) => S.projects.reduce((a, p) => a + (p[key] || 0), 0);
    const today = sum('todaySecs');
    const week = sum('weekSecs');
    const act = project(S.active);
    const cards = [
      card({ label: 'Dnes na projektech', value: decH(today), unit: 'h', note: hm(today),
        cls: S.active && S.running ? '.hi' : '' }),
      card({ label: 'Tento týden', value: decH(week), unit: 'h', note: hm(week) }),
    ];
    if (act) {
      cards.push(card({
        label: act.name, nameLabel: true, value: decH(act.totalSecs), unit: 'h', cls: '.pc',
        color: act.color,
        note: [act.rate > 0 ? [h('span', { translate: 'no' }, money(act.amount, act.currency)), ' · ']
          : null, 'celkem'],
      }));
    } else {
      cards.push(card({ label: 'Počítá se', value: 'nic', note: 'zvol projekt Start' }));
    }
    const el = $('cards');
    el.className = 'cards three';
    fill(el, cards);

    $('projHint').textContent = S.projects.length < 2
      ? 'Založ projekt, zvol Start – Tallox počítá, dokud PC běží a projekt je zvolený.'
      : 'Čas projektu je celkový – od začátku, ze všech PC.';
    const live = S.projects.filter((p) => !p.archived);
    const arch = S.projects.filter((p) => p.archived);
    fill($('projGrid'), live.map(projCard));
    $('archive').hidden = arch.length === 0;
    $('archiveCount').textContent = '(' + arch.length + ')';
    fill($('archiveGrid'), arch.map(projCard));
  }

  function projCard(p) {
    const active = S.active === p.id;
    const head = h('div.phead', null,
      h(active ? 'span.pulse' : 'span.pdot'),
      h('span.pname', { translate: 'no', title: p.name, id: 'pn-' + p.id }, p.name),
      p.builtin ? null : h('button.icon-btn', {
        type: 'button', title: 'Upravit projekt', 'aria-label': 'Upravit projekt',
        'data-fk': 'pe:' + p.id, on: { click: () => openProject(p) },
      }, icon('i-edit')),
      h('button.icon-btn', {
        type: 'button', title: 'Export PDF', 'aria-label': 'Export PDF',
        'data-fk': 'px:' + p.id, on: { click: () => openExport(p.id) },
      }, icon('i-pdf')));
    const figures = h('div.pfig', null,
      h('span', null, 'dnes ', h('b', null, hm(p.todaySecs))),
      h('span', null, 'měsíc ', h('b', null, decH(p.monthSecs) + ' h')),
      h('span', null, h('b', null, String(p.days || 0)), ' ' + dayWord(p.days || 0)));
    const moneyLine = p.rate > 0 ? h('div.pmoney', { translate: 'no' },
      money(p.rate, p.currency) + '/h · ', h('b', null, money(p.amount, p.currency))) : null;
    const dates = p.first
      ? [fmtDate(new Date(p.first * 1000)) + ' – ',
        active ? h('span', null, 'teď') : fmtDate(new Date(p.last * 1000))]
      : ['zatím bez času'];
    let btn = null;
    if (active) {
      btn = h('button.btn.small.stop', {
        type: 'button', 'data-fk': 'ps:' + p.id, on: { click: stopCounting },
      },
        icon('i-stop'), h('span', null, 'Zastavit'));
    } else if (!p.archived) {
      btn = h('button.btn.small.start', {
        type: 'button', 'data-fk': 'ps:' + p.id, on: { click: () => startProject(p) },
      },
        icon('i-play'), h('span', null, 'Start'));
    }
    return h('article.panel.pcard' + (active ? '.active' : '') + (p.archived ? '.archived' : ''),
      { style: '--pc:' + p.color, 'aria-labelledby': 'pn-' + p.id },
      head,
      h('div.ptotal', null, decH(p.totalSecs) + ' h', h('small', null, hm(p.totalSecs))),
      figures, moneyLine,
      p.builtin ? h('p.pnote', null, 'Práce pro zaměstnavatele (např. z domova) – zapíše se do ' +
        'pracovní doby, bez odečtu oběda.') : null,
      h('div.pfoot', null, h('span', null, dates), btn));
  }

  async function startProject(p) {
    try {
      await api('/api/project/start', { id: p.id });
      toast(['Počítá se: ', h('b', { translate: 'no' }, p.name)]);
    } catch (e) {
      fail(e);
    }
    load();
  }

  async function stopCounting() {
    if (!S.active) return;
    try {
      await api('/api/project/stop', {});
      toast('Počítání zastaveno');
    } catch (e) {
      fail(e);
    }
    load();
  }

  // ---------------------------------------------------------------- chart

  // The axis range in whole hours [h0, h1].
  function axisRange() {
    if (range === 'full') return [0, 24];
    const m = S.month;
    let h0 = Math.floor(m.minFrom / 60);
    let h1 = Math.ceil(m.maxTo / 60);
    if (m.isCurrent && S.running) h1 = Math.max(h1, Math.ceil((S.nowMin + 1) / 60));
    h0 = clamp(h0, 0, 24);
    h1 = clamp(h1, 0, 24);
    if (h0 > 0) h0--;
    if (h1 < 24) h1++;
    while (h1 - h0 < 10 && !(h0 === 0 && h1 === 24)) {
      if (h0 > 0) h0--;
      if (h1 - h0 < 10 && h1 < 24) h1++;
    }
    return [h0, h1];
  }

  function segKind(sg) {
    if (sg.p) return 'proj';
    if (sg.src === 'home' || sg.src === 'import' || sg.src === 'manual') return sg.src;
    return 'rec';
  }
  // Where a segment came from, in the page language.
  function sourceText(sg) {
    if (sg.p) {
      const p = project(sg.p);
      return (p ? p.name : sg.p) + (sg.open ? ' · ' + tr('právě běží') : '');
    }
    switch (sg.src) {
      case 'home': return tr('z projektového režimu (bez oběda)');
      case 'import':
        return tr(S.systemLog === 'eventlog' ? 'doplněno z protokolu Windows'
          : 'doplněno ze systémového žurnálu');
      case 'manual': return tr('doplněno ručně');
      default: return tr(sg.open ? 'právě běží' : 'záznam Tallox');
    }
  }
  function fromTo(sg) {
    const end = sg.open ? tr('teď') : sg.to >= 1440 ? '24:00' : clock(sg.e);
    return clock(sg.s) + ' – ' + end;
  }

  function drawLegend() {
    const key = (cls, label, color) => h('span', null,
      h('i', { class: cls, style: color ? '--pc:' + color : null }), label);
    const keys = [];
    if (projectsView()) {
      keys.push(key('we', 'víkend'), key('hol', 'svátek'));
      const ids = monthProjects();
      for (const p of S.projects) {
        if (ids.has(p.id)) {
          keys.push(h('span', { translate: 'no' },
            h('i', { class: 'proj', style: '--pc:' + p.color }), p.name));
        }
      }
    } else {
      const m = S.month;
      keys.push(key('', 'záznam Tallox'));
      if (m.hasImport) {
        keys.push(key('import', S.systemLog === 'eventlog' ? 'z protokolu Windows'
          : 'ze systémového žurnálu'));
      }
      if (m.hasManual) keys.push(key('manual', 'ručně'));
      if (m.hasHome) keys.push(key('home', 'z projektového režimu (bez oběda)'));
      keys.push(key('we', 'víkend'), key('hol', 'svátek'));
    }
    fill($('legend'), keys);
    for (const b of $('rangeTabs').querySelectorAll('button')) {
      b.setAttribute('aria-pressed', String(b.dataset.range === range));
    }
  }

  // The chart is marked translate="no": its texts are translated here, so that
  // notes and project names inside it stay as typed.
  // The chart is built as one HTML text per draw and set at once: far cheaper
  // than a node per bar and row. Its clicks and pointer moves are taken by
  // listeners on the chart itself (bindChart), which find the day and segment
  // from the element's data-date and data-fk.
  function drawChart() {
    drawLegend();
    const m = S.month;
    const pv = projectsView();
    const [h0, h1] = axisRange();
    const span = (h1 - h0) * 60;
    const pos = (min) => clamp(((min - h0 * 60) / span) * 100, 0, 100);
    const chart = $('chart');
    chart.setAttribute('translate', 'no');
    chart.style.setProperty('--hours', String(h1 - h0));

    const step = h1 - h0 > 16 ? 2 : 1;
    const ticks = [];
    for (let x = h0; x <= h1; x += step) ticks.push(x);
    if (ticks[ticks.length - 1] !== h1) ticks.push(h1);
    let html = '<div class="axis" aria-hidden="true"><div></div><div class="ticks">';
    for (const x of ticks) {
      html += '<span' + attr('class', x === h0 ? 'first' : x === h1 ? 'last' : null) +
        attr('style', 'left:' + pos(x * 60) + '%') + '>' + x + '</span>';
    }
    html += '</div><div class="sumh">' + esc(tr('hodin')) + '</div></div>';

    const strong = [];
    for (let x = h0 + 1; x < h1; x++) if (x % 6 === 0) strong.push(pos(x * 60));
    const lunch = !pv && m.lunchMinutes > 0 ? lunchWindow(m) : null;
    const grid = strong.map((x) => '<div class="g6" style="left:' + x + '%"></div>').join('');

    let weekSum = 0;
    m.days.forEach((d, i) => {
      html += dayRow(d, { pv, pos, h0, grid, lunch });
      weekSum += d.secs;
      if (d.dowIdx === 0 || i === m.days.length - 1) {
        html += weekRow(d, weekSum);
        weekSum = 0;
      }
    });
    chart.innerHTML = html;
    drawEmpty();
  }

  // The chart's listeners, once: a bar opens its pop-up and shows its tooltip,
  // a click elsewhere on an office day row opens the day editor.
  function bindChart() {
    const chart = $('chart');
    const segOf = (bar) => {
      const [, date, i] = bar.dataset.fk.split(':');
      const d = S.month.days.find((x) => x.date === date);
      return d ? [d, d.segs[Number(i)]] : [];
    };
    chart.addEventListener('click', (ev) => {
      const bar = ev.target.closest('.bar');
      if (bar) {
        const [d, sg] = segOf(bar);
        if (sg) openPop(ev, d, sg, bar);
        return;
      }
      const row = ev.target.closest('.drow.office');
      if (!row) return;
      const d = S.month.days.find((x) => x.date === row.dataset.date);
      if (d) openDay(d);
    });
    chart.addEventListener('mousemove', (ev) => {
      const bar = ev.target.closest('.bar');
      const sg = bar ? segOf(bar)[1] : undefined;
      if (sg) showTip(ev, sg);
      else hideTip();
    });
  }

  // Text and attribute values for HTML text.
  function esc(v) {
    return String(v).replace(/[&<>"']/g, (c) => ({
      '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
    })[c]);
  }
  // ' name="value"', or nothing for null, undefined and false.
  function attr(name, v) {
    if (v == null || v === false) return '';
    return ' ' + name + '="' + (v === true ? '' : esc(v)) + '"';
  }

  function lunchWindow(m) {
    const a = parseClock(m.lunchFrom);
    const b = parseClock(m.lunchTo);
    if (!(b > a)) return null;
    return {
      from: a, to: b,
      title: tr('Oběd ' + m.lunchMinutes + ' min (' + m.lunchFrom + '–' + m.lunchTo + ') se odečítá'),
    };
  }

  function dayRow(d, { pv, pos, h0, grid, lunch }) {
    const m = S.month;
    const cls = ['drow'];
    if (d.weekend) cls.push('we');
    if (d.holiday) cls.push('hol');
    if (d.today) cls.push('today');
    if (d.future) cls.push('future');
    if (!pv) cls.push('office');
    const rowTitle = [d.holiday, d.note].filter(Boolean).join(' · ') ||
      (pv ? null : tr('Klik = upravit den'));

    let track = '<div class="track grid">' + grid;
    if (lunch) {
      track += '<div class="lunch"' + attr('title', lunch.title) +
        attr('style', 'left:' + pos(lunch.from) + '%;width:' + (pos(lunch.to) - pos(lunch.from)) + '%') +
        '></div>';
    }
    d.segs.forEach((sg, i) => {
      if (sg.to <= h0 * 60) return;
      const left = pos(sg.from);
      const width = Math.max(0.25, pos(sg.to) - left);
      const p = sg.p ? project(sg.p) : undefined;
      track += '<button' + attr('class', 'bar ' + segKind(sg) + (sg.open ? ' open' : '')) +
        ' type="button"' +
        attr('style', 'left:' + left + '%;width:' + width + '%' + (sg.p ? ';--pc:' + (p ? p.color : '#7f8c8d') : '')) +
        attr('aria-label', fromTo(sg) + ' · ' + longDur(sg.e - sg.s) + ' · ' + sourceText(sg)) +
        attr('data-fk', 'b:' + d.date + ':' + i) + '></button>';
    });
    if (m.isCurrent && d.today) {
      track += '<div class="now"' + attr('title', tr('teď')) + attr('style', 'left:' + pos(S.nowMin) + '%') +
        '></div>';
    }
    if (d.holiday && d.segs.length === 0) track += '<span class="hname">' + esc(d.holiday) + '</span>';
    if (d.note) {
      const gap = freeStretch(d.segs, pos, h0);
      if (gap[1] - gap[0] >= 4) {
        track += '<span class="dnote"' + attr('style', 'left:' + gap[0] + '%;width:' + (gap[1] - gap[0]) + '%') +
          '><span>' + esc(d.note) + '</span></span>';
      }
    }
    track += '</div>';

    let sumText = '';
    let sumTitle = null;
    if (d.secs) {
      sumText = decH(d.secs);
      sumTitle = d.breakSecs > 0
        ? tr('PC běželo ' + hm(d.rawSecs) + ' − oběd ' + Math.round(d.breakSecs / 60) + ' min = ' +
          hm(d.secs))
        : hm(d.secs);
    } else if (!d.future) {
      sumText = '–';
    }
    const labTag = pv ? 'div' : 'button';
    const label = '<' + labTag + ' class="dlab"' + (pv ? '' : ' type="button"' +
      attr('aria-label', tr('Upravit den') + ' ' + d.dow + ' ' + fmtDate(d.date)) +
      attr('data-fk', 'd:' + d.date)) + '>' +
      '<span class="dw">' + esc(d.dow) + '</span><span>' + esc(d.day + (isEn() ? '' : '.')) + '</span>' +
      (d.edited ? '<span class="ed"' + attr('title', tr('upraveno ručně')) + '></span>' : '') +
      '</' + labTag + '>';
    return '<div' + attr('class', cls.join(' ')) + attr('title', rowTitle) + attr('data-date', d.date) + '>' +
      label + track + '<div class="sum' + (d.secs ? '' : ' zero') + '"' + attr('title', sumTitle) + '>' +
      esc(sumText) + '</div></div>';
  }

  // The widest stretch of a row's track (in per cent) that no bar covers, so
  // that a note never hides recorded time. A note too long for it is cut;
  // the row's tooltip keeps it whole.
  function freeStretch(segs, pos, h0) {
    const spans = segs.filter((sg) => sg.to > h0 * 60)
      .map((sg) => [pos(sg.from), Math.max(pos(sg.from) + 0.25, pos(sg.to))])
      .sort((a, b) => a[0] - b[0]);
    let best = [0, 0];
    let at = 0;
    for (const [a, b] of spans) {
      if (a - at > best[1] - best[0]) best = [at, a];
      at = Math.max(at, b);
    }
    if (100 - at > best[1] - best[0]) best = [at, 100];
    return best;
  }

  function weekRow(last, sum) {
    const w = S.month.weeks.find((x) => x.week === last.week);
    const dates = w ? ' · ' + fmtDate(w.from, false) + ' – ' + fmtDate(w.to, false) : '';
    const blank = sum === 0 && last.future;
    return '<div class="wrow"><div class="wl"><b>' + esc(tr('Týden ' + last.week)) + '</b>' + esc(dates) +
      '</div><div class="sum">' + (blank ? '' : esc(decH(sum) + ' h')) + '</div></div>';
  }

  function drawEmpty() {
    const box = $('empty');
    const m = S.month;
    box.hidden = m.totalSecs !== 0;
    if (box.hidden) return;
    if (projectsView()) {
      fill(box, h('h3', null, 'Na projektech tento měsíc nic'),
        h('p', null, 'Zvol projekt tlačítkem Start (nebo v nabídce ikony u hodin) – Tallox pak ' +
          'počítá, dokud PC běží.'));
    } else {
      const text = m.isCurrent
        ? 'Tallox zapisuje každou minutu, kdy PC běží – první pruh se objeví hned. Starší dny jde ' +
          'doplnit ze systémového žurnálu v'
        : 'Za tento měsíc nejsou žádná data. Dny, kdy ještě Tallox neběželo, jde doplnit ze ' +
          'systémového žurnálu v';
      fill(box, h('h3', null, 'Tento měsíc zatím nic'),
        h('p', null, h('span', null, text), ' ', h('button.linkbtn', {
          type: 'button', on: { click: () => openDrawer('import') },
        }, 'Nastavení → Import ze žurnálu')));
    }
  }

  function drawFooter() {
    const items = [];
    if (loadError) items.push(h('span.err', null, loadError));
    if (S.error) items.push(h('span.err', null, 'Chyba zápisu: ' + S.error));
    if (S.haEnabled) {
      const ha = S.ha || {};
      if (ha.state === 'ok') {
        items.push(h('span', null, 'Home Assistant: ' + ha.msg + (ha.via ? ' (' + ha.via + ')' : '')));
      } else if (ha.state === 'error') {
        items.push(h('span', null, 'Home Assistant: ', h('span.err', null, ha.msg)));
      } else {
        items.push(h('span', null, 'Home Assistant: připojuji…'));
      }
    }
    items.push(h('span', { translate: 'no' }, 'Tallox ' + S.version));
    fill($('foot'), items.map((x, i) => [i ? ' · ' : '', x]));
  }

  // ---------------------------------------------------------------- tooltip and pop-up

  function showTip(ev, sg) {
    const t = $('tip');
    t.setAttribute('translate', 'no');
    fill(t, fromTo(sg) + ' · ', h('b', null, longDur(sg.e - sg.s)), h('small', null, sourceText(sg)));
    t.hidden = false;
    let left = ev.clientX + 14;
    let top = ev.clientY + 16;
    const w = t.offsetWidth;
    const ht = t.offsetHeight;
    if (left + w > window.innerWidth - 8) left = window.innerWidth - 8 - w;
    // near the bottom the tooltip goes above the pointer
    if (top + ht > window.innerHeight - 8) top = ev.clientY - 12 - ht;
    t.style.left = Math.max(0, left) + 'px';
    t.style.top = Math.max(0, top) + 'px';
  }
  function hideTip() {
    $('tip').hidden = true;
  }

  let selectedBar = null;
  let popReturn = null;
  function closePop() {
    const pop = $('pop');
    if (pop.hidden) return;
    pop.hidden = true;
    if (selectedBar) selectedBar.classList.remove('sel');
    selectedBar = null;
    if (popReturn && document.contains(popReturn)) popReturn.focus({ preventScroll: true });
    popReturn = null;
  }

  function openPop(ev, d, sg, bar) {
    ev.stopPropagation();
    hideTip();
    closePop();
    const pv = projectsView();
    selectedBar = bar;
    popReturn = bar;
    bar.classList.add('sel');
    const pop = $('pop');
    const acts = h('div.pacts');
    const extra = [];
    const askDelete = () => {
      const text = pv
        ? 'Opravdu smazat? Čas se z projektu odebere (jen záznam tohoto PC).'
        : 'Opravdu smazat? Čas se z výkazu odebere.';
      const yes = h('button.linkbtn.danger', { type: 'button', on: { click: () => deleteSeg(sg) } },
        'Ano, smazat');
      const box = h('div.confirm', { role: 'alert' }, h('span', null, text), yes);
      pop.querySelector('.confirm')?.remove();
      pop.append(box);
      placePop();
      yes.focus();
    };
    const delBtn = () => h('button.btn.small.danger', { type: 'button', on: { click: askDelete } },
      icon('i-trash'), h('span', null, 'Smazat úsek'));
    if (pv) {
      if (sg.open) extra.push(h('div.pnote', null, 'Běžící úsek nejde smazat.'));
      else acts.append(delBtn());
    } else {
      if (S.scope !== 'all' && !sg.open) acts.append(delBtn());
      else {
        extra.push(h('div.pnote', null, sg.open ? 'Běžící úsek nejde smazat.'
          : 'Smazat jde jen u konkrétního PC.'));
      }
      acts.append(h('button.btn.small', {
        type: 'button', on: { click: () => { closePop(); openDay(d); } },
      }, icon('i-edit'), h('span', null, 'Upravit den')));
    }
    fill(pop,
      h('h3', { id: 'popHead' }, d.dow + ' ' + fmtDate(d.date)),
      h('div.ptime', { translate: 'no' }, fromTo(sg)),
      h('div.pinfo', { translate: 'no' }, longDur(sg.e - sg.s) + ' · ' + sourceText(sg)),
      acts, extra);
    pop.hidden = false;
    const rect = bar.getBoundingClientRect();
    popX = ev.detail === 0 || !ev.clientX ? rect.left + rect.width / 2 : ev.clientX;
    placePop();
    const first = pop.querySelector('button');
    if (first) first.focus({ preventScroll: true });
  }

  // Keeps the pop-up inside the window: under the selected bar, or above it
  // when its whole height (the delete question included) does not fit below.
  let popX = 0;
  function placePop() {
    const pop = $('pop');
    if (pop.hidden || !selectedBar) return;
    const rect = selectedBar.getBoundingClientRect();
    const w = pop.offsetWidth;
    const ht = pop.offsetHeight;
    pop.style.left = clamp(popX - w / 2, 10, Math.max(10, window.innerWidth - w - 10)) + 'px';
    let top = rect.bottom + 8;
    if (top + ht > window.innerHeight - 8) top = rect.top - 8 - ht;
    pop.style.top = clamp(top, 8, Math.max(8, window.innerHeight - 8 - ht)) + 'px';
  }

  async function deleteSeg(sg) {
    try {
      if (projectsView()) await api('/api/project/segment/delete', { id: sg.p, s: sg.s, e: sg.e });
      else await api('/api/segment/delete', { pc: S.scope, s: sg.s, e: sg.e });
      closePop();
      toast('Úsek smazán');
      load();
    } catch (e) {
      fail(e);
    }
  }

  // ---------------------------------------------------------------- day editor

  let dayCtx = null;

  function openDay(d) {
    if (projectsView()) return;
    if (S.scope !== 'this' && S.scope !== S.pc) {
      toast('Upravit jde jen den tohoto PC – přepni nahoře na tento PC.', true);
      return;
    }
    closePop();
    const tag = (sg) => {
      if (sg.open) return ['běží', ''];
      switch (sg.src) {
        case 'import': return ['Windows', 'import'];
        case 'manual': return ['ručně', 'manual'];
        case 'home': return null;
        default: return ['Tallox', ''];
      }
    };
    dayCtx = {
      d,
      rows: d.segs.map((sg) => ({ from: sg.from, to: sg.to, open: !!sg.open, tag: tag(sg) })),
    };
    $('dayTitle').textContent = WEEKDAYS[isEn() ? 'en' : 'cs'][d.dowIdx] + ' ' + fmtDate(d.date);
    const meta = [d.holiday, d.weekend ? 'víkend' : '', d.edited ? 'upraveno ručně' : '']
      .filter(Boolean);
    fill($('dayMeta'), meta.map((t, i) => [i ? ' · ' : '', h('span', null, t)]));
    $('dayMeta').hidden = meta.length === 0;
    $('dayNote').value = d.note || '';
    $('dayErr').textContent = '';
    drawDayRows();
    $('dlgDay').showModal();
    const firstInput = $('dayRows').querySelector('input:not(:disabled)');
    (firstInput || $('dayAdd')).focus();
  }

  // Reads a row back: minutes or NaN; an end of 00:00, 23:59 or 24:00 means midnight.
  function rowTimes(r) {
    if (r.open) return { from: r.from, to: r.to };
    const from = parseClock(r.fromText);
    let to = parseClock(r.toText, true);
    if (to === 0 || to === 1439) to = 1440;
    return { from, to };
  }
  const rowValid = (r) => {
    const t = rowTimes(r);
    return Number.isFinite(t.from) && Number.isFinite(t.to) && t.to > t.from;
  };

  function drawDayRows() {
    const box = $('dayRows');
    fill(box, dayCtx.rows.map((r, i) => {
      if (r.fromText === undefined) {
        r.fromText = fmtMin(r.from);
        r.toText = r.open ? '' : fmtMin(Math.min(r.to, 1439));
      }
      const from = h('input', {
        type: 'text', inputmode: 'numeric', maxlength: 5, value: r.fromText,
        'aria-label': 'Začátek úseku', disabled: r.open,
      });
      const to = h('input', {
        type: 'text', inputmode: 'numeric', maxlength: 5, value: r.toText,
        'aria-label': 'Konec úseku', disabled: r.open, placeholder: r.open ? 'běží' : null,
      });
      const dur = h('span.dur');
      const row = h('div.erow', null, from, h('span', { 'aria-hidden': 'true' }, '–'), to, dur,
        r.tag ? h('span', { class: 'etag ' + r.tag[1] }, r.tag[0]) : h('span'),
        r.open ? h('span') : h('button.icon-btn', {
          type: 'button', title: 'Odebrat úsek', 'aria-label': 'Odebrat úsek',
          on: { click: () => { dayCtx.rows.splice(i, 1); drawDayRows(); } },
        }, icon('i-close')));
      const update = () => {
        r.fromText = from.value;
        r.toText = to.value;
        row.classList.remove('bad');
        const t = rowTimes(r);
        dur.textContent = rowValid(r) ? longDur((t.to - t.from) * 60) : '–';
        dayTotal();
      };
      from.addEventListener('input', update);
      to.addEventListener('input', update);
      r.el = row;
      update();
      return row;
    }));
    $('dayEmpty').hidden = dayCtx.rows.length > 0;
    dayTotal();
  }

  function dayTotal() {
    const ivs = dayCtx.rows.filter(rowValid).map(rowTimes).sort((a, b) => a.from - b.from);
    let total = 0;
    let end = -1;
    for (const iv of ivs) {
      const s = Math.max(iv.from, end);
      if (iv.to > s) total += iv.to - s;
      end = Math.max(end, iv.to);
    }
    $('dayTotal').textContent = 'celkem ' + hm(total * 60) + ' h';
    const l = S.settings.lunchMinutes;
    $('dayLunch').textContent = l > 0 ? '(oběd se odečte, max ' + l + ' min)' : '';
  }

  function addDayRow(from, to) {
    dayCtx.rows.push({ from, to, fromText: fmtMin(from), toText: fmtMin(Math.min(to, 1439)),
      open: false, tag: ['ručně', 'manual'] });
    drawDayRows();
    const inputs = $('dayRows').querySelectorAll('.erow:last-child input');
    if (inputs[0]) inputs[0].focus();
  }

  function bindDayEditor() {
    $('dayAdd').addEventListener('click', () => {
      const valid = dayCtx.rows.filter(rowValid).map(rowTimes);
      let start = valid.length ? Math.max(...valid.map((t) => t.to)) + 30 : 420;
      start = Math.min(start, 1380);
      addDayRow(start, Math.min(start + 60, 1440));
    });
    $('dayWhole').addEventListener('click', () => {
      const len = Math.round((S.settings.hoursPerDay || 8) * 60);
      const valid = dayCtx.rows.filter(rowValid).map(rowTimes);
      const start = valid.length ? Math.min(...valid.map((t) => t.from)) : 420;
      addDayRow(start, Math.min(start + len, 1440));
      if (!$('dayNote').value) $('dayNote').value = 'Služební cesta';
    });
    $('dlgDay').querySelector('form').addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const bad = dayCtx.rows.filter((r) => !r.open && !rowValid(r));
      if (bad.length) {
        for (const r of bad) r.el.classList.add('bad');
        $('dayErr').textContent = 'Každý úsek musí mít konec po začátku.';
        return;
      }
      const body = {
        scope: S.scope, date: dayCtx.d.date, note: $('dayNote').value,
        segs: dayCtx.rows.filter((r) => !r.open).map(rowTimes),
      };
      await busy($('daySave'), async () => {
        try {
          await api('/api/day', body);
          $('dlgDay').close();
          toast('Den uložen');
          load();
        } catch (e) {
          $('dayErr').textContent = e.message;
        }
      });
    });
  }

  async function busy(btn, fn) {
    btn.disabled = true;
    btn.classList.add('busy');
    btn.setAttribute('aria-busy', 'true');
    try {
      await fn();
    } finally {
      btn.disabled = false;
      btn.classList.remove('busy');
      btn.removeAttribute('aria-busy');
    }
  }

  // ---------------------------------------------------------------- export dialog

  const expKind = () => $('dlgExport').querySelector('input[name="kind"]:checked')?.value;
  const setExpKind = (v) => {
    const r = $('dlgExport').querySelector('input[name="kind"][value="' + v + '"]');
    if (r) r.checked = true;
  };
  const singleProject = (v) => v !== '' && v !== '*';

  function openExport(preset) {
    if (!S || anyDialog()) return;
    closePop();
    const pv = projectsView();
    let target = preset;
    if (target === undefined) {
      if (pv) target = chProj || (S.active && S.active !== 'office' ? S.active : '*');
      else target = '';
    }
    const opt = (value, text) => h('option', { value, translate: 'no' }, text);
    // the scope's name is a PC name (data): only the words around it are translated
    const opts = [h('option', { value: '', translate: 'no' },
      tr('Pracovní doba') + ' (' + S.scopeName + ')')];
    if (S.projects.length >= 2 || S.projects.some((p) => p.totalSecs > 0)) {
      opts.push(h('option', { value: '*' }, 'Všechny projekty'));
      for (const p of S.projects) opts.push(opt(p.id, p.name + (p.archived ? tr(' (archiv)') : '')));
    }
    const sel = $('expTarget');
    fill(sel, opts);
    sel.value = opts.some((o) => o.value === target) ? target : '';
    $('expTargetRow').hidden = opts.length === 1;
    const m = S.month;
    $('expMonthTitle').textContent = m.title;
    $('expYearTitle').textContent = 'Celý rok ' + m.year;
    $('expFrom').value = m.year + '-01';
    $('expTo').value = m.key;
    setExpKind('month');
    exportTargetChanged();
    $('expErr').textContent = '';
    $('dlgExport').showModal();
  }

  function exportTargetChanged() {
    const single = singleProject($('expTarget').value);
    $('expKindAll').hidden = !single;
    if (single) setExpKind('all');
    else if (expKind() === 'all') setExpKind('month');
    exportHint();
  }

  function exportHint() {
    const name = S.settings.reportName;
    const hint = [];
    if ($('expTarget').value !== '') {
      hint.push('Projekt: hodiny ze všech PC, částka = hodiny × sazba');
      if (name) hint.push(' · ', 'jméno ve výkazu: ', h('b', { translate: 'no' }, name));
    } else {
      hint.push('Data: ', h('b', { translate: 'no' }, S.scopeName));
      if (name) hint.push(' · jméno ve výkazu: ', h('b', { translate: 'no' }, name));
      else hint.push(' · jméno do výkazu jde nastavit v Nastavení');
    }
    fill($('expHint'), hint.map((x) => (typeof x === 'string' ? h('span', null, x) : x)));
  }

  // A file name from a Content-Disposition header.
  function dispositionName(header) {
    const star = /filename\*\s*=\s*(?:UTF-8'')?([^;]+)/i.exec(header || '');
    if (star) {
      try {
        return decodeURIComponent(star[1].trim().replace(/^"|"$/g, ''));
      } catch { /* fall through to the plain form */ }
    }
    const plain = /filename\s*=\s*"?([^";]+)"?/i.exec(header || '');
    return plain ? plain[1].trim() : 'tallox.pdf';
  }

  function bindExport() {
    const dlg = $('dlgExport');
    $('expTarget').addEventListener('change', exportTargetChanged);
    for (const id of ['expFrom', 'expTo']) $(id).addEventListener('focus', () => setExpKind('range'));
    dlg.querySelector('form').addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const kind = expKind();
      const from = $('expFrom').value;
      const to = $('expTo').value;
      if (kind === 'range' && (!from || !to)) {
        $('expErr').textContent = 'Vyber oba měsíce.';
        return;
      }
      $('expErr').textContent = '';
      const body = {
        kind, from: kind === 'range' ? from : S.month.key, to,
        scope: projectsView() ? 'this' : S.scope,
        withTable: $('expTable').checked, open: $('expOpen').checked,
        project: $('expTarget').value,
      };
      await busy($('expSave'), async () => {
        try {
          const res = await send('/api/export', body);
          const type = res.headers.get('Content-Type') || '';
          if (res.ok && type.startsWith('application/pdf')) {
            // Without a desktop the program hands the report to the browser.
            const name = dispositionName(res.headers.get('Content-Disposition'));
            const url = URL.createObjectURL(await res.blob());
            const a = h('a', { href: url, download: name, hidden: true });
            document.body.append(a);
            a.click();
            a.remove();
            setTimeout(() => URL.revokeObjectURL(url), 60000);
            dlg.close();
            toast(['PDF uloženo: ', h('span', { translate: 'no' }, name)]);
            return;
          }
          const r = await answer(res);
          if (r.cancelled) return;
          dlg.close();
          toast(['PDF uloženo: ', h('span', { translate: 'no' }, r.path)]);
        } catch (e) {
          $('expErr').textContent = e.message;
        }
      });
    });
  }

  // ---------------------------------------------------------------- project dialog

  let prjEdit = null;
  let prjColor = PALETTE[0];

  function openProject(p) {
    if (!S || anyDialog()) return;
    closePop();
    prjEdit = p || null;
    $('prjTitle').textContent = p ? 'Upravit projekt' : 'Nový projekt';
    $('prjName').value = p ? p.name : '';
    let color = p && p.color;
    if (!color) {
      const used = new Set(S.projects.filter((x) => !x.archived).map((x) => (x.color || '').toLowerCase()));
      color = PALETTE.find((c) => !used.has(c)) || PALETTE[0];
    }
    setPrjColor(color);
    $('prjRate').value = p && p.rate ? (isEn() ? String(p.rate) : String(p.rate).replace('.', ',')) : '';
    const withCurrency = S.projects.find((x) => x.currency);
    $('prjCur').value = p ? p.currency || '' : withCurrency ? withCurrency.currency : (isEn() ? '€' : 'Kč');
    $('prjArchRow').hidden = !p;
    $('prjArch').checked = !!(p && p.archived);
    $('prjDel').hidden = !p;
    $('prjConfirm').hidden = true;
    $('prjErr').textContent = '';
    $('dlgProject').showModal();
    $('prjName').focus();
  }

  function setPrjColor(color) {
    prjColor = color;
    const box = $('prjSwatches');
    fill(box, PALETTE.map((c) => h('button.sw', {
      type: 'button', style: '--c:' + c, 'aria-label': c, title: c, translate: 'no',
      'aria-pressed': String(c === color.toLowerCase()),
      on: { click: () => setPrjColor(c) },
    })), h('input', {
      type: 'color', value: /^#[0-9a-f]{6}$/i.test(color) ? color : PALETTE[0],
      title: 'Vlastní barva', 'aria-label': 'Vlastní barva',
      on: { input: (ev) => { prjColor = ev.target.value; markSwatches(); } },
    }));
  }
  function markSwatches() {
    for (const b of $('prjSwatches').querySelectorAll('.sw')) {
      b.setAttribute('aria-pressed', String(b.getAttribute('aria-label') === prjColor.toLowerCase()));
    }
  }

  function bindProjectDialog() {
    $('dlgProject').querySelector('form').addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const body = { ...(prjEdit || {}) };
      for (const k of COMPUTED_KEYS) delete body[k];
      // an empty rate is no rate; anything else is read as typed or refused
      const rateText = $('prjRate').value.trim();
      const rate = rateText === '' ? 0 : parseNum(rateText);
      if (!Number.isFinite(rate)) {
        $('prjErr').textContent = 'Sazba: napiš číslo, např. 850, 1 500 nebo 12,5.';
        $('prjRate').focus();
        return;
      }
      Object.assign(body, {
        name: $('prjName').value.trim(), color: prjColor, rate,
        currency: $('prjCur').value.trim(), archived: !!prjEdit && $('prjArch').checked,
      });
      await busy($('prjSave'), async () => {
        try {
          await api('/api/projects/save', body);
          $('dlgProject').close();
          if (prjEdit) {
            toast('Projekt uložen');
          } else {
            toast('Projekt založen – spusť ho tlačítkem Start');
            if (!S.active) chProj = '';
          }
          load();
        } catch (e) {
          $('prjErr').textContent = e.message;
        }
      });
    });
    $('prjDel').addEventListener('click', () => {
      $('prjConfirm').hidden = false;
      $('prjDelYes').focus();
    });
    $('prjDelYes').addEventListener('click', async () => {
      try {
        await api('/api/projects/delete', { id: prjEdit.id });
        $('dlgProject').close();
        toast('Projekt smazán');
        chProj = '';
        load();
      } catch (e) {
        $('prjErr').textContent = e.message;
      }
    });
  }

  // ---------------------------------------------------------------- settings drawer

  // Panes of the drawer in tab order. A pane is a <section class="pane"
  // data-pane="id"> in index.html with an entry here; `show` fills it when it is
  // shown, `hide` stops what it started. Panes without a section are left out.
  const PANES = [
    { id: 'general', label: 'Obecné', show: () => {} },
    { id: 'import', label: 'Import ze žurnálu', show: showImport, hide: disarmRemove },
    { id: 'ha', label: 'Home Assistant', show: showHa, hide: hideHa },
    { id: 'about', label: 'O aplikaci', show: showAbout },
  ];
  let lastPane = 'general';
  let currentPane = '';
  let drawerReturn = null;
  const paneEl = (id) => document.querySelector('.pane[data-pane="' + id + '"]');
  const panes = () => PANES.filter((p) => p.show && paneEl(p.id));
  const drawerOpen = () => !$('drawer').hidden;

  function buildTabs() {
    const list = panes();
    fill($('drawerTabs'), list.map((p) => h('button', {
      type: 'button', role: 'tab', id: 'tab-' + p.id, 'aria-controls': 'pane-' + p.id,
      'aria-selected': 'false', tabindex: '-1', 'data-pane': p.id,
      on: { click: () => showPane(p.id) },
    }, p.label)));
    for (const p of list) {
      const el = paneEl(p.id);
      el.id = 'pane-' + p.id;
      el.setAttribute('aria-labelledby', 'tab-' + p.id);
    }
    $('drawerTabs').addEventListener('keydown', (ev) => {
      if (!['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(ev.key)) return;
      ev.preventDefault();
      ev.stopPropagation();
      const ids = panes().map((p) => p.id);
      let i = ids.indexOf(currentPane);
      if (ev.key === 'ArrowLeft') i = (i - 1 + ids.length) % ids.length;
      else if (ev.key === 'ArrowRight') i = (i + 1) % ids.length;
      else i = ev.key === 'Home' ? 0 : ids.length - 1;
      showPane(ids[i]);
      $('tab-' + ids[i]).focus();
    });
  }

  function openDrawer(pane) {
    if (!S) return;
    closePop();
    if (!panes().some((p) => p.id === pane)) pane = 'general';
    if (!drawerOpen()) {
      drawerReturn = document.activeElement;
      $('drawer').hidden = false;
      $('drawerBack').hidden = false;
      $('main').inert = true;
      document.querySelector('.topbar').inert = true;
    }
    fillGeneral();
    showPane(pane);
    $('tab-' + pane).focus();
  }

  function closeDrawer() {
    if (!drawerOpen()) return;
    const p = PANES.find((x) => x.id === currentPane);
    if (p && p.hide) p.hide();
    currentPane = '';
    $('drawer').hidden = true;
    $('drawerBack').hidden = true;
    $('main').inert = false;
    document.querySelector('.topbar').inert = false;
    // a poll while the drawer was open may have drawn that control anew
    if (drawerReturn && !document.contains(drawerReturn) && drawerReturn.dataset && drawerReturn.dataset.fk) {
      drawerReturn = document.querySelector('[data-fk="' + CSS.escape(drawerReturn.dataset.fk) + '"]');
    }
    if (drawerReturn && document.contains(drawerReturn)) drawerReturn.focus({ preventScroll: true });
    drawerReturn = null;
    load();
  }

  function showPane(id) {
    const prev = PANES.find((x) => x.id === currentPane);
    if (prev && prev.id !== id && prev.hide) prev.hide();
    currentPane = id;
    lastPane = id;
    for (const p of panes()) {
      const on = p.id === id;
      paneEl(p.id).hidden = !on;
      const tab = $('tab-' + p.id);
      tab.setAttribute('aria-selected', String(on));
      tab.tabIndex = on ? 0 : -1;
    }
    PANES.find((x) => x.id === id).show();
  }

  // Saves shared settings: the endpoint takes the whole record.
  async function saveSettings(patch) {
    try {
      const s = await api('/api/settings', { ...S.settings, ...patch });
      S.settings = s;
      applyTheme(s.theme);
      markTheme();
      return s;
    } catch (e) {
      fail(e);
      return null;
    }
  }

  function markTheme() {
    const t = S.settings.theme || 'auto';
    for (const b of $('themeTabs').querySelectorAll('button')) {
      b.setAttribute('aria-pressed', String(b.dataset.theme === t ||
        (b.dataset.theme === 'auto' && t !== 'light' && t !== 'dark')));
    }
  }

  const hoursText = (v) => (isEn() ? String(v) : String(v).replace('.', ','));

  function fillGeneral() {
    const st = S.settings;
    $('swOffice').checked = !projectMode();
    $('selLang').value = S.pcSet.lang || '';
    $('inHours').value = hoursText(st.hoursPerDay);
    $('inLunch').value = st.lunchMinutes ?? 0;
    $('inLunchFrom').value = st.lunchFrom || '10:00';
    $('inLunchTo').value = st.lunchTo || '11:30';
    $('inIdle').value = st.idleMinutes ?? 0;
    $('inName').value = st.reportName || '';
    markTheme();
    fill($('dataLine'), h('span.path', { translate: 'no' }, S.dataDir), ' · tento PC: ',
      h('b', { translate: 'no' }, S.pcName),
      '. Každé PC zapisuje jen do své složky, takže přes Dropbox nevznikají konflikty.');
    api('/api/autostart').then((a) => {
      $('swAuto').checked = !!a.on;
      $('swAuto').disabled = a.supported === false;
    }, fail);
    loadHolidays(st.holidayCountry || '', st.holidayRegion || '', false);
  }

  let countries = null;
  let holSeq = 0;
  async function loadHolidays(country, region, fresh) {
    const seq = ++holSeq;
    const info = $('holInfo');
    info.className = 'info';
    fill(info, 'Načítám svátky…');
    let ans;
    try {
      if (fresh) {
        ans = await api('/api/holidays', { country, region });
      } else {
        const q = new URLSearchParams({ country, region });
        if (!countries) q.set('list', '1');
        ans = await api('/api/holidays?' + q);
      }
    } catch (e) {
      if (seq !== holSeq) return;
      info.classList.add('warn');
      fill(info, e.message);
      return;
    }
    if (seq !== holSeq) return;
    if (ans.countries && ans.countries.length) countries = ans.countries;
    const opts = [h('option', { value: '' }, 'Česko (zabudované)')];
    for (const c of countries || []) {
      if (c.countryCode === 'CZ') continue;
      opts.push(h('option', { value: c.countryCode, translate: 'no' }, c.name + ' (' + c.countryCode + ')'));
    }
    if (ans.country && !opts.some((o) => o.value === ans.country)) {
      opts.push(h('option', { value: ans.country, translate: 'no' }, ans.country));
    }
    fill($('selCountry'), opts);
    $('selCountry').value = ans.country || '';
    const regions = ans.regions || [];
    fill($('selRegion'), h('option', { value: '' }, 'Celá země'),
      regions.map((r) => h('option', { value: r, translate: 'no' }, r)));
    $('selRegion').value = ans.region || '';
    $('regionRow').hidden = regions.length === 0;
    $('btnHolRefresh').hidden = !ans.country;

    const parts = [];
    if (!ans.country) {
      parts.push('Česko je zabudované: ' + ans.count + ' státních svátků v roce ' + ans.year +
        '. Svátky jiných zemí se stahují ze služby Nager.Date a ukládají se k datům programu – ' +
        'pak fungují i bez internetu.');
    } else if (ans.ready) {
      parts.push(h('span', null, ans.count + ' státních svátků v roce ' + ans.year));
      if (ans.region) parts.push(h('span', { translate: 'no' }, ' (' + ans.region + ')'));
      const fetched = ans.fetched ? fmtDate(new Date(ans.fetched)) : '?';
      parts.push(h('span', null, ' · staženo ' + fetched +
        ' z Nager.Date. Oblast přidá svátky, které platí jen v ní.'));
    } else {
      parts.push('Svátky se nepodařilo stáhnout – ' + (ans.error || '?') +
        '. Než se to povede, počítá se jen s víkendy.');
    }
    if (ans.listErr && !countries) parts.push(' ', h('span', null, ans.listErr));
    info.classList.toggle('warn', !!ans.error || !ans.ready);
    fill(info, parts.map((p) => (typeof p === 'string' ? h('span', null, p) : p)));
  }

  function bindGeneral() {
    $('swOffice').addEventListener('change', async () => {
      const sw = $('swOffice');
      const mode = sw.checked ? 'office' : 'projects';
      try {
        await api('/api/pc', { mode });
        chView = '';
        chProj = '';
        toast(mode === 'office' ? 'Office mode: počítá se pracovní doba'
          : 'Projekty: nic se nepočítá, dokud nezvolíš projekt');
        await load();
      } catch (e) {
        fail(e);
        sw.checked = !sw.checked;
      }
    });
    $('selLang').addEventListener('change', async () => {
      try {
        await api('/api/pc', { lang: $('selLang').value });
        location.reload();
      } catch (e) {
        fail(e);
      }
    });
    $('swAuto').addEventListener('change', async () => {
      const sw = $('swAuto');
      try {
        const a = await api('/api/autostart', { on: sw.checked });
        sw.checked = !!a.on;
        toast(a.on ? 'Tallox se spustí po přihlášení (u hodin)' : 'Spouštění po přihlášení vypnuto');
      } catch (e) {
        fail(e);
        sw.checked = !sw.checked;
      }
    });
    // A typed number is saved as read or refused with a message, never
    // replaced by another one; the field then shows what is stored.
    const numberField = (id, key, { whole = false, clock = false, refusal, show = String }) => {
      $(id).addEventListener('change', async () => {
        const v = parseNum($(id).value, { clock });
        if (!Number.isFinite(v) || (whole && !Number.isInteger(v))) {
          toast(refusal, true);
          $(id).value = show(S.settings[key] ?? 0);
          return;
        }
        const extra = key === 'lunchMinutes'
          ? { lunchFrom: $('inLunchFrom').value.trim(), lunchTo: $('inLunchTo').value.trim() } : {};
        const saved = await saveSettings({ [key]: v, ...extra });
        if (saved) $(id).value = show(saved[key]);
      });
    };
    numberField('inHours', 'hoursPerDay', {
      clock: true, show: hoursText,
      refusal: 'Pracovní doba na den: napiš počet hodin, např. 8, 7,5 nebo 7:30.',
    });
    numberField('inLunch', 'lunchMinutes', {
      whole: true, refusal: 'Oběd: napiš celý počet minut, např. 30 (0 = vypnuto).',
    });
    numberField('inIdle', 'idleMinutes', {
      whole: true, refusal: 'Nečinnost: napiš celý počet minut, např. 15 (0 = vypnuto).',
    });
    const saveWindow = () => {
      const n = parseNum($('inLunch').value);
      saveSettings({
        lunchMinutes: Number.isInteger(n) ? n : S.settings.lunchMinutes,
        lunchFrom: $('inLunchFrom').value.trim(), lunchTo: $('inLunchTo').value.trim(),
      });
    };
    for (const id of ['inLunchFrom', 'inLunchTo']) $(id).addEventListener('change', saveWindow);
    $('inName').addEventListener('change', () => saveSettings({ reportName: $('inName').value.trim() }));
    for (const b of $('themeTabs').querySelectorAll('button')) {
      b.addEventListener('click', () => saveSettings({ theme: b.dataset.theme }));
    }
    $('selCountry').addEventListener('change', async () => {
      const c = $('selCountry').value;
      if (await saveSettings({ holidayCountry: c, holidayRegion: '' })) loadHolidays(c, '', false);
    });
    $('selRegion').addEventListener('change', async () => {
      const c = $('selCountry').value;
      const r = $('selRegion').value;
      if (await saveSettings({ holidayCountry: c, holidayRegion: r })) loadHolidays(c, r, false);
    });
    $('btnHolRefresh').addEventListener('click', () => {
      loadHolidays($('selCountry').value, $('selRegion').value, true);
    });
    $('btnOpenData').addEventListener('click', () => api('/api/open-data', {}).catch(fail));
  }

  let logoLoaded = false;
  function showAbout() {
    $('abVer').textContent = S.version;
    $('abPc').textContent = S.pcName;
    const lang = I18N.lang();
    const q = (params) => LINKS.download + '?' + new URLSearchParams(params) + '#tallox';
    $('lnkLatest').href = q({ lang });
    $('lnkReport').href = q({ fb: 'tallox', v: S.version, lang });
    $('lnkDonate').href = LINKS.donate;
    $('lnkMaker').href = LINKS.maker;
    $('lnkMakerText').href = LINKS.maker;
    $('lnkMakerText').textContent = LINKS.maker.replace(/^https:\/\//, '');
    if (!logoLoaded) {
      logoLoaded = true;
      fetch('quindar.svg', { cache: 'no-store' })
        .then((r) => (r.ok ? r.text() : Promise.reject(new Error(String(r.status)))))
        .then((text) => {
          const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
          const svg = doc.documentElement;
          if (svg.nodeName !== 'svg') return;
          svg.setAttribute('aria-hidden', 'true');
          svg.removeAttribute('width');
          svg.removeAttribute('height');
          $('makerLogo').replaceChildren(document.importNode(svg, true));
        })
        .catch(() => { logoLoaded = false; });
    }
  }

  // ---------------------------------------------------------------- Home Assistant pane

  let haCfg = null;
  let haTimer = null;
  let haSeq = 0;
  const HA_STATES = {
    off: 'Odesílání je vypnuté', connecting: 'Připojuji…', ok: 'Připojeno', error: 'Chyba',
  };
  // The shape of a peer configuration file, as the text area's hint.
  const WG_SHAPE = '[Interface]\nPrivateKey = …\nAddress = 10.8.0.5/32\n\n[Peer]\nPublicKey = …\n' +
    'AllowedIPs = 192.168.1.0/24\nEndpoint = home.example.net:51820\nPersistentKeepalive = 25';

  function drawHaStatus(st) {
    st = st || {};
    const state = st.state || 'off';
    $('haStat').dataset.state = state;
    const parts = [HA_STATES[state] ? h('span', null, HA_STATES[state]) : h('span', { translate: 'no' }, state)];
    if (state !== 'off' && st.msg) parts.push(' – ', h('span', { translate: 'no' }, st.msg));
    if (state === 'ok' && st.via) parts.push(' · ', h('span', { translate: 'no' }, st.via));
    fill($('haStatText'), parts);
    const log = st.log || [];
    const box = $('haLog');
    box.hidden = log.length === 0;
    box.textContent = log.join('\n');
    box.scrollTop = box.scrollHeight;
  }

  function haMode() {
    const on = document.querySelector('input[name="haMode"]:checked');
    return on ? on.value : 'auto';
  }
  function markHaMode() {
    const mode = haMode();
    $('haWgBox').hidden = mode === 'direct';
    $('haHomeBox').hidden = mode !== 'auto';
  }

  function fillHa(cfg) {
    haCfg = cfg;
    $('swHa').checked = !!cfg.enabled;
    $('haTopics').textContent = 'Témata ' + cfg.topic + '/state a /status, popis senzorů přes homeassistant/…';
    $('haHost').value = cfg.host || '';
    $('haPort').value = cfg.port || 1883;
    $('haUser').value = cfg.user || '';
    $('haPass').value = '';
    $('haPass').placeholder = cfg.hasPassword ? '•••••• (uloženo – vyplň jen pro změnu)' : '';
    for (const r of document.querySelectorAll('input[name="haMode"]')) r.checked = r.value === (cfg.mode || 'auto');
    markHaMode();
    const home = cfg.homeMac
      ? [h('span', null, 'Zapamatováno: server ' + cfg.host + ' ='), ' ', h('b', { translate: 'no' }, cfg.homeMac)]
      : [h('span', null, 'Zatím nezapamatováno.')];
    fill($('haHomeState'), home, h('br'), h('span', null, 'Teď: ' + (cfg.netNow || '')));
    $('btnHaForget').hidden = !cfg.homeMac;
    $('haWgInfo').textContent = cfg.wgInfo ? ' · ' + cfg.wgInfo : '';
    $('haWg').value = '';
    $('haWg').placeholder = cfg.hasWG ? tr('Konfigurace je uložená (šifrovaně). Vlož novou jen pro změnu.') : WG_SHAPE;
    $('haName').value = cfg.name || '';
    $('haScope').value = cfg.scope === 'all' ? 'all' : 'this';
    fill($('haEnt'), (cfg.entities || []).map((e) => h('tr', null,
      h('td', { translate: 'no' }, e.name), h('td', { translate: 'no' }, e.entity))));
    drawHaStatus(cfg.status);
  }

  async function readHa() {
    const seq = ++haSeq;
    try {
      const cfg = await api('/api/ha');
      if (seq === haSeq && currentPane === 'ha') fillHa(cfg);
    } catch (e) {
      fail(e);
    }
  }

  function showHa() {
    readHa();
    clearInterval(haTimer);
    haTimer = setInterval(() => {
      api('/api/ha/status').then(drawHaStatus, () => {});
    }, 3000);
  }
  function hideHa() {
    clearInterval(haTimer);
    haTimer = null;
  }

  // Saves the form; true on success (the answer fills the pane again).
  async function saveHa() {
    const portText = $('haPort').value.trim();
    const pass = $('haPass').value;
    const wg = $('haWg').value.trim();
    const body = {
      enabled: $('swHa').checked,
      host: $('haHost').value.trim(),
      port: /^\d+$/.test(portText) ? Number(portText) : 1883,
      user: $('haUser').value.trim(),
      password: pass,
      keepPassword: pass === '' && !!(haCfg && haCfg.hasPassword),
      mode: haMode(),
      wgConf: wg,
      keepWG: wg === '' && !!(haCfg && haCfg.hasWG),
      name: $('haName').value.trim(),
      scope: $('haScope').value,
      prefix: (haCfg && haCfg.prefix) || 'tallox',
    };
    try {
      ++haSeq;
      fillHa(await api('/api/ha', body));
      return true;
    } catch (e) {
      fail(e);
      return false;
    }
  }

  function bindHa() {
    $('swHa').addEventListener('change', async () => {
      if (!(await saveHa())) $('swHa').checked = !$('swHa').checked;
    });
    for (const r of document.querySelectorAll('input[name="haMode"]')) r.addEventListener('change', markHaMode);
    $('btnHaSave').addEventListener('click', async () => {
      if (await saveHa()) toast('Uloženo');
    });
    $('btnHaTest').addEventListener('click', async () => {
      const btn = $('btnHaTest');
      btn.disabled = true;
      btn.classList.add('busy');
      try {
        if (!(await saveHa())) return;
        $('haLog').hidden = false;
        $('haLog').textContent = tr('Testuji…');
        const ans = await api('/api/ha/test', {});
        haCfg = ans;
        drawHaStatus(ans.status);
      } catch (e) {
        fail(e);
      } finally {
        btn.disabled = false;
        btn.classList.remove('busy');
      }
    });
    const home = (action, done) => async () => {
      try {
        ++haSeq;
        fillHa(await api('/api/ha/home', { action }));
        toast(done);
      } catch (e) {
        fail(e);
      }
    };
    $('btnHaLearn').addEventListener('click', home('learn', 'Domácí síť zapamatována'));
    $('btnHaForget').addEventListener('click', home('forget', 'Domácí síť zapomenuta'));
  }

  // ---------------------------------------------------------------- import pane

  // The first day of the month three months before the program's today.
  function importPreset() {
    const d = new Date(S.now * 1000);
    const f = new Date(d.getFullYear(), d.getMonth() - 3, 1);
    return f.getFullYear() + '-' + pad2(f.getMonth() + 1) + '-01';
  }

  function showImport() {
    if (!$('impFrom').value) $('impFrom').value = importPreset();
  }

  let importing = false;
  async function scanImport() {
    if (importing) return;
    importing = true;
    const btn = $('btnImpScan');
    btn.disabled = true;
    $('impLogFrom').hidden = true;
    fill($('impResult'), h('p.hint', null, 'Čtu systémový žurnál…'));
    try {
      drawPreview(await api('/api/import/scan', { from: $('impFrom').value }));
    } catch (e) {
      fill($('impResult'), h('p.imp-err', { role: 'alert' }, e.message));
    } finally {
      importing = false;
      btn.disabled = false;
    }
  }

  function drawPreview(p) {
    const out = $('impResult');
    const lf = $('impLogFrom');
    lf.hidden = !p.logFrom;
    if (p.logFrom) {
      fill(lf, 'Žurnál na tomto PC sahá do ' + fmtDate(p.logFrom) +
        ' – starší záznamy už systém smazal.');
    }
    if (p.error) {
      fill(out, h('p.imp-err', { role: 'alert' }, p.error));
      return;
    }
    if (!p.segs) {
      fill(out, h('p.hint', null, 'V žurnálu od ' + fmtDate(p.from) +
        ' nebyly nalezeny žádné záznamy o startu / vypnutí PC.'));
      return;
    }
    const fig = (label, value, cls = '') => h('div' + cls, null, h('span', null, label), h('b', null, value));
    const rows = [];
    for (const d of p.days || []) {
      rows.push(h('tr', null,
        h('td', { translate: 'no' }, d.label),
        h('td.num', null, hm(d.found)),
        h('td.num', null, d.existing ? hm(d.existing) : '–'),
        h('td.num' + (d.new ? '.imp-new' : ''), null, d.new ? '+' + hm(d.new) : '–')));
      if (d.parts && d.parts.length) {
        rows.push(h('tr.imp-parts', null, h('td', { colspan: 4, translate: 'no' },
          d.parts.map((x) => h('div', null, x)))));
      }
    }
    const apply = h('button.btn.primary', { type: 'button', id: 'btnImpApply', disabled: !p.newSecs },
      'Importovat ' + decH(p.newSecs) + ' h');
    apply.addEventListener('click', () => applyImport(apply));
    fill(out,
      h('div.imp-figs', null,
        fig('Nalezeno v žurnálu', decH(p.foundSecs) + ' h'),
        fig('Tallox už má', decH(p.foundSecs - p.newSecs) + ' h'),
        fig('Doplní se', decH(p.newSecs) + ' h', '.imp-new')),
      h('p.hint', null,
        h('span', null, 'Pod každým dnem je vidět, kdy podle žurnálu PC běželo a čím který úsek ' +
          'začal a skončil. Přesný seznam událostí je v souboru'), ' ',
        h('button.linkbtn', {
          type: 'button', id: 'lnkProtocol', translate: 'no', on: { click: openProtocol },
        }, 'Tallox_data/pcs/' + S.pc + '/import-protokol.txt'), '.'),
      h('div.imp-table', null, h('table', null,
        h('thead', null, h('tr', null, h('th', null, 'Den'), h('th.num', null, 'V žurnálu'),
          h('th.num', null, 'Už je'), h('th.num', null, 'Doplní se'))),
        h('tbody', null, rows))),
      h('div.imp-act', null, apply,
        h('span.hint', null, p.events + ' událostí · ' + p.segs + ' úseků. Doplní se jen čas, ' +
          'který Tallox ještě nemá; v grafu bude světlejší.')));
  }

  // The protocol lies in this PC's folder: the link opens that folder.
  function openProtocol() {
    api('/api/open-data', {}).catch(fail);
  }

  async function applyImport(btn) {
    btn.disabled = true;
    try {
      const a = await api('/api/import/apply', {});
      toast('Importováno ' + decH(a.secs) + ' h (' + a.segs + ' úseků)');
      fill($('impResult'), h('p.imp-done', null, 'Hotovo – doplněno ' + decH(a.secs) +
        ' h. Import jde kdykoli vrátit tlačítkem níže.'));
      load();
    } catch (e) {
      fail(e);
      btn.disabled = false;
    }
  }

  // The removal needs a second click within 4 seconds.
  let removeArmed = null;
  function disarmRemove() {
    clearTimeout(removeArmed);
    removeArmed = null;
    $('btnImpRemove').textContent = 'Odebrat importovaná data';
  }
  async function removeImport() {
    if (!removeArmed) {
      $('btnImpRemove').textContent = 'Opravdu odebrat? Klikni znovu';
      removeArmed = setTimeout(disarmRemove, 4000);
      return;
    }
    disarmRemove();
    try {
      const r = await api('/api/import/remove', {});
      toast(r.removed > 0 ? 'Importovaná data odebrána' : 'Žádná importovaná data nebyla');
      load();
    } catch (e) {
      fail(e);
    }
  }

  function bindImport() {
    $('btnImpScan').addEventListener('click', scanImport);
    $('btnImpRemove').addEventListener('click', removeImport);
  }

  // ---------------------------------------------------------------- wiring

  function go(month) {
    chMonth = month;
    closePop();
    load();
  }
  function setScope(v) {
    chScope = v;
    closePop();
    load();
  }

  function bind() {
    $('brand').addEventListener('click', () => openDrawer('about'));
    $('btnSettings').addEventListener('click', () => openDrawer(lastPane));
    $('btnExport').addEventListener('click', () => openExport());
    for (const b of $('viewTabs').querySelectorAll('button')) {
      b.addEventListener('click', () => { chView = b.dataset.view; closePop(); load(); });
    }
    $('prevM').addEventListener('click', () => S && go(S.prev));
    $('nextM').addEventListener('click', () => S && go(S.next));
    $('thisM').addEventListener('click', () => go(''));
    $('resumeYes').addEventListener('click', () => resume(true));
    $('resumeNo').addEventListener('click', () => resume(false));
    $('newProj').addEventListener('click', () => openProject(null));
    for (const b of $('rangeTabs').querySelectorAll('button')) {
      b.addEventListener('click', () => {
        range = b.dataset.range;
        closePop();
        drawChart();
        api('/api/settings', { ...S.settings, ganttRange: range })
          .then((s) => { S.settings = s; }, () => {});
      });
    }
    for (const dlg of document.querySelectorAll('dialog')) {
      for (const b of dlg.querySelectorAll('[data-close]')) b.addEventListener('click', () => dlg.close());
    }
    $('drawerClose').addEventListener('click', closeDrawer);
    // The focus stays inside the open drawer.
    $('drawer').addEventListener('keydown', (ev) => {
      if (ev.key !== 'Tab') return;
      const list = [...$('drawer').querySelectorAll(
        'button, a[href], input, select, textarea, summary, [tabindex="0"]')]
        .filter((el) => !el.disabled && el.checkVisibility());
      const first = list[0];
      const last = list[list.length - 1];
      if (!ev.shiftKey && document.activeElement === last) {
        ev.preventDefault();
        first.focus();
      } else if (ev.shiftKey && document.activeElement === first) {
        ev.preventDefault();
        last.focus();
      }
    });
    $('drawerBack').addEventListener('click', closeDrawer);
    $('chart').addEventListener('mouseleave', hideTip);
    bindChart();

    // A click outside the pop-up closes it and does nothing else.
    document.addEventListener('click', (ev) => {
      const pop = $('pop');
      if (pop.hidden || pop.contains(ev.target)) return;
      if (ev.target.closest && ev.target.closest('.bar')) return;
      closePop();
      ev.stopPropagation();
      ev.preventDefault();
    }, true);

    // Links are opened by the system's browser, never inside the page.
    document.addEventListener('click', (ev) => {
      const a = ev.target.closest && ev.target.closest('a[href]:not([download])');
      if (!a) return;
      ev.preventDefault();
      const url = a.href;
      if (/^(https:\/\/|mailto:)/.test(url)) api('/api/open-link', { url }).catch(fail);
    });

    document.addEventListener('keydown', onKey);
    // The chart's axis sticks right under the header, however high it wraps.
    const bar = document.querySelector('.topbar');
    new ResizeObserver(() => {
      document.documentElement.style.setProperty('--bar-h', bar.offsetHeight + 'px');
    }).observe(bar);
    bindDayEditor();
    bindExport();
    bindProjectDialog();
    bindGeneral();
    bindHa();
    bindImport();
    buildTabs();
  }

  async function resume(accept) {
    try {
      await api('/api/project/resume', { accept });
    } catch (e) {
      fail(e);
    }
    load();
  }

  function onKey(ev) {
    if (!S) return;
    if (ev.key === 'Escape') {
      if (!$('pop').hidden) closePop();
      if (drawerOpen() && !anyDialog()) closeDrawer();
      return;
    }
    const ctrl = ev.ctrlKey || ev.metaKey;
    if (ctrl && ev.key === ',') {
      ev.preventDefault();
      if (!anyDialog()) openDrawer(lastPane);
      return;
    }
    if (ctrl && (ev.key === 'p' || ev.key === 'P')) {
      ev.preventDefault();
      openExport();
      return;
    }
    if (ctrl || ev.altKey) return;
    const t = ev.target;
    if (t && t.closest && t.closest('input, textarea, select')) return;
    if (drawerOpen() || anyDialog()) return;
    if (ev.key === 'ArrowLeft') {
      ev.preventDefault();
      go(S.prev);
    } else if (ev.key === 'ArrowRight') {
      ev.preventDefault();
      go(S.next);
    } else if (ev.key === 'Home') {
      ev.preventDefault();
      go('');
    }
  }

  // ---------------------------------------------------------------- start

  const m = /t=([0-9a-f]+)/.exec(location.hash);
  if (!m) {
    document.body.className = '';
    const mark = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    mark.setAttribute('aria-hidden', 'true');
    mark.innerHTML = '<use href="#i-mark"/>';
    const sprite = document.querySelector('body > svg[hidden]');
    document.body.replaceChildren(sprite, h('div.panel.notice', null, mark, h('p', null,
      'Chybí přístupový token – otevři Tallox z ikony u hodin. · Missing access token – open ' +
      'Tallox from the tray icon.')));
    return;
  }
  token = m[1];
  bind();
  load();
  setInterval(poll, POLL_MS);
})();
