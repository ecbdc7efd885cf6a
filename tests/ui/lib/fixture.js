// Builds a data folder for the browser tests: two PCs, the previous month fully
// worked, the current month up to yesterday, notes, an edited day, imported and
// home time, three projects with time, and a cached holiday country list.
// Times are local (the tests run with TZ=Europe/Prague), relative to `now`:
// the instant at which the program's clock is pinned, so that every date of
// the fixture is fixed.
'use strict';
const fs = require('fs');
const path = require('path');
const { VERSION } = require('./version');

const THIS_PC = { id: 'test-pc', name: 'Test PC' };
const OTHER_PC = { id: 'notebook', name: 'Notebook' };
const PROJECTS = [
  { id: 'p0a1b2c3d4e', name: 'Web pro zákazníka', color: '#6d5bd0', rate: 850, currency: 'Kč', archived: false },
  { id: 'p1f2e3d4c5b', name: 'Mobilní aplikace', color: '#2e86de', rate: 0, currency: '', archived: false },
  { id: 'p9a8b7c6d5e', name: 'Starý e-shop', color: '#d9534f', rate: 850, currency: 'Kč', archived: true },
];

const pad2 = (n) => String(n).padStart(2, '0');
const unix = (d) => Math.floor(d.getTime() / 1000);
const at = (y, m, d, hh, mm) => unix(new Date(y, m - 1, d, hh, mm, 0));
const monthKey = (y, m) => y + '-' + pad2(m);
const dateKey = (y, m, d) => monthKey(y, m) + '-' + pad2(d);
const daysIn = (y, m) => new Date(y, m, 0).getDate();
function shift(y, m, by) {
  const d = new Date(y, m - 1 + by, 1);
  return [d.getFullYear(), d.getMonth() + 1];
}

// Czech public holidays of a year as "M-D" keys (fixed dates, Good Friday, Easter Monday).
function czHolidays(y) {
  const keys = new Set(['1-1', '5-1', '5-8', '7-5', '7-6', '9-28', '10-28', '11-17', '12-24', '12-25', '12-26']);
  const a = y % 19, b = Math.floor(y / 100), c = y % 100, d = Math.floor(b / 4), e = b % 4;
  const f = Math.floor((b + 8) / 25), g = Math.floor((b - f + 1) / 3);
  const hh = (19 * a + b - d - g + 15) % 30, i = Math.floor(c / 4), k = c % 4;
  const l = (32 + 2 * e + 2 * i - hh - k) % 7, mm = Math.floor((a + 11 * hh + 22 * l) / 451);
  const month = Math.floor((hh + l - 7 * mm + 114) / 31), day = ((hh + l - 7 * mm + 114) % 31) + 1;
  const easter = new Date(y, month - 1, day);
  for (const delta of [-2, 1]) {
    const x = new Date(easter);
    x.setDate(x.getDate() + delta);
    keys.add(x.getMonth() + 1 + '-' + x.getDate());
  }
  return keys;
}

// The working-time fund of a month: Monday to Friday without the public
// holidays, 8 hours each (the fixture's hoursPerDay).
function fundSecs(y, m) {
  const hol = czHolidays(y);
  let days = 0;
  for (let d = 1; d <= daysIn(y, m); d++) {
    const dow = new Date(y, m - 1, d).getDay();
    if (dow !== 0 && dow !== 6 && !hol.has(m + '-' + d)) days++;
  }
  return days * 8 * 3600;
}

function writeJSON(file, value) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, JSON.stringify(value, null, 1));
}

// A small deterministic spread of minutes per day.
const wobble = (seed, span) => ((seed * 7919) % (span * 2 + 1)) - span;

// Office segments of one working day of this PC.
function officeDay(y, m, d) {
  const seed = y * 400 + m * 31 + d;
  const start = 8 * 60 + wobble(seed, 25);
  const end = 16 * 60 + 20 + wobble(seed + 3, 40);
  if (seed % 5 === 0) {
    // a lunch-time sleep splits the day
    return [[start, 11 * 60 + 35], [12 * 60 + 5, end]];
  }
  return [[start, end]];
}

function build(dir, now) {
  if (!(now instanceof Date)) throw new Error('the fixture needs the pinned instant');
  const cy = now.getFullYear();
  const cm = now.getMonth() + 1;
  const today = now.getDate();
  const [py, pm] = shift(cy, cm, -1);
  const [qy, qm] = shift(cy, cm, -2);
  const segs = {};   // month key → this PC's segments
  const other = {};  // month key → the other PC's segments
  const notes = {};  // month key → day infos
  const proj = {};   // project id → segments
  const push = (map, key, s) => (map[key] = map[key] || []).push(s);

  const fillMonth = (y, m, lastDay, full) => {
    const hol = czHolidays(y);
    const key = monthKey(y, m);
    for (let d = 1; d <= lastDay; d++) {
      const dow = new Date(y, m - 1, d).getDay();
      const weekend = dow === 0 || dow === 6;
      if (hol.has(m + '-' + d)) continue;
      if (weekend) {
        if (full && d % 7 === 6) push(segs, key, { s: at(y, m, d, 10, 12), e: at(y, m, d, 11, 40), src: 'live' });
        continue;
      }
      const src = full && d <= 6 ? 'import' : 'live';
      for (const [a, b] of officeDay(y, m, d)) {
        push(segs, key, { s: at(y, m, d, 0, a), e: at(y, m, d, 0, b), src });
      }
      if (d % 4 === 1) {
        push(other, key, { s: at(y, m, d, 19, 5), e: at(y, m, d, 21, 10 + (d % 3) * 10), src: 'live' });
      }
      if (d % 3 === 2) {
        push(proj, PROJECTS[0].id, { s: at(y, m, d, 17, 10), e: at(y, m, d, 18, 40 + (d % 2) * 15), src: 'live' });
      }
      if (d % 5 === 3) {
        push(proj, PROJECTS[1].id, { s: at(y, m, d, 20, 0), e: at(y, m, d, 21, 30), src: 'live' });
      }
    }
  };

  // Two months back: the first week only; it gives the archived project all its time
  // too: 7 227 s at 850 an hour, 1 706.375 in decimals, which the program's rounding
  // of the double product makes 1 706.37.
  fillMonth(qy, qm, 7, false);
  push(proj, PROJECTS[2].id, { s: at(qy, qm, 2, 13, 0), e: at(qy, qm, 2, 13, 0) + 7227, src: 'live' });
  fillMonth(py, pm, daysIn(py, pm), true);
  if (today > 1) fillMonth(cy, cm, today - 1, false);

  // The previous month: one edited day with a manual arrival and a business trip note,
  // one day worked from home in project mode, one note without an edit.
  const pk = monthKey(py, pm);
  const workdays = [];
  for (let d = 1; d <= daysIn(py, pm); d++) {
    const dow = new Date(py, pm - 1, d).getDay();
    if (dow !== 0 && dow !== 6 && !czHolidays(py).has(pm + '-' + d)) workdays.push(d);
  }
  const editedDay = workdays[8];
  const homeDay = workdays[10];
  const noteDay = workdays[12];
  segs[pk] = segs[pk].filter((s) => new Date(s.s * 1000).getDate() !== editedDay);
  segs[pk].push({ s: at(py, pm, editedDay, 6, 30), e: at(py, pm, editedDay, 8, 0), src: 'manual' });
  segs[pk].push({ s: at(py, pm, editedDay, 8, 0), e: at(py, pm, editedDay, 17, 45), src: 'live' });
  segs[pk] = segs[pk].filter((s) => new Date(s.s * 1000).getDate() !== homeDay);
  segs[pk].push({ s: at(py, pm, homeDay, 7, 50), e: at(py, pm, homeDay, 15, 50), src: 'home' });
  notes[pk] = {
    [dateKey(py, pm, editedDay)]: { note: 'Služební cesta Brno', edited: true },
    [dateKey(py, pm, noteDay)]: { note: 'Lékař 9–10' },
  };

  const write = (pc, map) => {
    for (const [key, list] of Object.entries(map)) {
      list.sort((a, b) => a.s - b.s);
      writeJSON(path.join(dir, 'pcs', pc.id, 'segs-' + key + '.json'), { v: 1, pc: pc.id, segs: list });
    }
  };
  write(THIS_PC, segs);
  write(OTHER_PC, other);
  for (const [key, map] of Object.entries(notes)) {
    writeJSON(path.join(dir, 'pcs', THIS_PC.id, 'days-' + key + '.json'), map);
  }
  for (const pc of [THIS_PC, OTHER_PC]) {
    writeJSON(path.join(dir, 'pcs', pc.id, 'info.json'),
      { id: pc.id, name: pc.name, version: VERSION, lastSeen: unix(now) - 3600 });
  }
  const created = unix(new Date(qy, qm - 1, 1, 9, 0));
  writeJSON(path.join(dir, 'projects.json'), {
    v: 1,
    projects: PROJECTS.map((p, i) => ({ ...p, created: created + i * 86400 })),
  });
  for (const [id, list] of Object.entries(proj)) {
    list.sort((a, b) => a.s - b.s);
    writeJSON(path.join(dir, 'pcs', THIS_PC.id, 'projects', id + '.json'), { v: 1, pc: THIS_PC.id, segs: list });
  }
  writeJSON(path.join(dir, 'settings.json'), {
    hoursPerDay: 8, reportName: 'Jana Testová', theme: 'light', ganttRange: 'auto', idleMinutes: 0,
    lunchMinutes: 30, lunchFrom: '10:00', lunchTo: '11:30',
  });
  writeJSON(path.join(dir, 'holidays', 'countries.json'), [
    { countryCode: 'AT', name: 'Austria' },
    { countryCode: 'CZ', name: 'Czechia' },
    { countryCode: 'DE', name: 'Germany' },
    { countryCode: 'PL', name: 'Poland' },
    { countryCode: 'SK', name: 'Slovakia' },
  ]);
  return {
    thisPc: THIS_PC, otherPc: OTHER_PC, projects: PROJECTS,
    prevMonth: pk, prevMonthYear: py, prevMonthNum: pm, twoBack: monthKey(qy, qm),
    current: monthKey(cy, cm), currentFundSecs: fundSecs(cy, cm), editedDay: dateKey(py, pm, editedDay), homeDay: dateKey(py, pm, homeDay),
    noteDay: dateKey(py, pm, noteDay), workdays: workdays.map((d) => dateKey(py, pm, d)),
  };
}

module.exports = { build, THIS_PC, OTHER_PC, PROJECTS };
