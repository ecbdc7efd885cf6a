// Translation layer of the page. The page is written in Czech; in English every
// text node and the title, placeholder and aria-label attributes are translated
// in place through the catalogue that lang_en.js adds, and every later change of
// the page is translated as it appears.
'use strict';
window.I18N = (() => {
  const MAX_DEPTH = 4;
  const ATTRS = ['title', 'placeholder', 'aria-label'];
  const SKIP_TAGS = new Set(['SCRIPT', 'STYLE', 'TEXTAREA', 'NOSCRIPT']);
  const CZECH_LETTERS = /[áčďéěíňóřšťúůýžÁČĎÉĚÍŇÓŘŠŤÚŮÝŽ„]/;
  const CZECH_WORDS = /(^|[^\p{L}])(Hotovo|nebo|Jen|Dnes|Projekt|Projekty|Uložit|Smazat|Export)(?![\p{L}])/u;
  const LETTER = /\p{L}/u;

  const exact = new Map();
  let patterns = [];
  const cache = new Map();
  const missingSet = new Set();
  let current = 'cs';
  let observer = null;
  // Text nodes and attributes this layer wrote itself, so that the observer does
  // not translate its own output again.
  const written = new WeakMap();

  const norm = (s) => s.replace(/\s+/g, ' ').trim();
  const esc = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

  function add(catalogue) {
    for (const [rawKey, en] of Object.entries(catalogue)) {
      const key = norm(rawKey);
      if (!key.includes('{}')) {
        exact.set(key, en);
        continue;
      }
      const pieces = key.split('{}');
      let template = en;
      if (!/\{\d+\}/.test(en)) {
        let n = 0;
        template = en.replace(/\{\}/g, () => '{' + ++n + '}');
      }
      patterns.push({
        re: new RegExp('^' + pieces.map(esc).join('(.*?)') + '$', 's'),
        template,
        literal: pieces.join('').length,
      });
    }
    patterns.sort((a, b) => b.literal - a.literal);
    cache.clear();
  }

  // Keeps the white space around a piece and translates what is inside.
  function keepSpace(text, fn) {
    const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(text);
    return m[2] ? m[1] + fn(m[2]) + m[3] : text;
  }

  const looksCzech = (t) => CZECH_LETTERS.test(t) || CZECH_WORDS.test(t);

  // Translates one normalised text; null when nothing matched.
  function core(t, depth) {
    if (!LETTER.test(t)) return t;
    if (exact.has(t)) return exact.get(t);
    if (cache.has(t)) return cache.get(t);
    let out = null;
    for (const p of patterns) {
      const m = p.re.exec(t);
      if (!m) continue;
      out = p.template.replace(/\{(\d+)\}/g, (_, n) => {
        const piece = m[Number(n)] ?? '';
        return keepSpace(piece, (x) => (depth < MAX_DEPTH ? sub(x, depth + 1) : x));
      });
      break;
    }
    if (out === null) out = shapes(t, depth);
    if (out === null) {
      if (looksCzech(t)) missingSet.add(t);
    } else {
      cache.set(t, out);
    }
    return out;
  }

  // A piece inside a larger text: translated when possible, else kept.
  function sub(t, depth) {
    const r = core(norm(t), depth);
    return r === null ? t : r;
  }

  // Generic shapes tried when no catalogue entry matched.
  function shapes(t, depth) {
    if (depth >= MAX_DEPTH) return null;
    let m = /^([\d\s.,%/+\-−]*\d[\d\s.,%/+\-−]*) (\S[\s\S]*)$/.exec(t);
    if (m) {
      const rest = core(m[2], depth + 1);
      if (rest !== null) return m[1] + ' ' + rest;
    }
    if (t.includes(' · ')) {
      const parts = t.split(' · ');
      let any = false;
      const out = parts.map((p) => {
        const r = core(norm(p), depth + 1);
        if (r !== null && r !== p) any = true;
        return r === null ? p : r;
      });
      if (any) return out.join(' · ');
    }
    m = /^([^:]+):\s+([\s\S]+)$/.exec(t);
    if (m && exact.has(m[1])) {
      return exact.get(m[1]) + ': ' + sub(m[2], depth + 1);
    }
    return null;
  }

  function tr(text) {
    if (current !== 'en' || text == null) return text;
    const s = String(text);
    if (!LETTER.test(s)) return s;
    return keepSpace(s, (inner) => {
      const r = core(norm(inner), 0);
      return r === null ? inner : r;
    });
  }

  function skipped(el) {
    for (let e = el; e; e = e.parentElement) {
      if (SKIP_TAGS.has(e.tagName)) return true;
      if (e.getAttribute && e.getAttribute('translate') === 'no') return true;
    }
    return false;
  }

  function doText(node) {
    const v = node.nodeValue;
    if (!v || written.get(node) === v || !node.parentElement || skipped(node.parentElement)) return;
    const t = tr(v);
    written.set(node, t);
    if (t !== v) node.nodeValue = t;
  }

  function doAttrs(el) {
    if (skipped(el)) return;
    for (const a of ATTRS) {
      const v = el.getAttribute(a);
      if (!v) continue;
      const mark = written.get(el) || {};
      if (mark[a] === v) continue;
      const t = tr(v);
      mark[a] = t;
      written.set(el, mark);
      if (t !== v) el.setAttribute(a, t);
    }
  }

  function walk(root) {
    if (root.nodeType === Node.TEXT_NODE) return doText(root);
    if (root.nodeType !== Node.ELEMENT_NODE) return;
    if (skipped(root)) return;
    doAttrs(root);
    const it = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode(n) {
        if (n.nodeType === Node.ELEMENT_NODE &&
            (SKIP_TAGS.has(n.tagName) || n.getAttribute('translate') === 'no')) {
          return NodeFilter.FILTER_REJECT;
        }
        return NodeFilter.FILTER_ACCEPT;
      },
    });
    for (let n = it.nextNode(); n; n = it.nextNode()) {
      if (n.nodeType === Node.TEXT_NODE) doText(n);
      else doAttrs(n);
    }
  }

  function watch() {
    if (observer) return;
    observer = new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === 'characterData') doText(r.target);
        else if (r.type === 'attributes') doAttrs(r.target);
        else r.addedNodes.forEach(walk);
      }
    });
    observer.observe(document.body, {
      subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ATTRS,
    });
  }

  function setLang(lang) {
    current = lang === 'en' ? 'en' : 'cs';
    document.documentElement.lang = current;
    if (current === 'en') {
      walk(document.body);
      document.title = tr(document.title);
      watch();
    }
  }

  // The browser's own message boxes speak the page language too.
  for (const name of ['alert', 'confirm', 'prompt']) {
    const orig = window[name].bind(window);
    window[name] = (msg, ...rest) => orig(tr(msg), ...rest);
  }

  return {
    add,
    tr,
    setLang,
    lang: () => current,
    locale: () => (current === 'en' ? 'en-GB' : 'cs-CZ'),
    missing: () => [...missingSet].sort(),
  };
})();
