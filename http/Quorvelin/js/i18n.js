// SPDX-License-Identifier: GPL-2.0-or-later
// The client's texts: the message catalogue of the page's language
// (i18n/Messages_<lang>.properties beside the page, the language the
// server chose for the page) over the English one. Texts may hold named
// places, "{name}", filled from the values given.

let texts = new Map();
let fallback = new Map();
export let language = 'en';

// Reads a catalogue in the properties form: "key = value" lines, "#" and
// "!" comments, a backslash at the end continuing the line, "\n", "\t",
// "\uXXXX" and "\\" escapes.
export function parseProperties(text) {
  const out = new Map();
  const lines = text.split(/\r?\n/);
  for (let i = 0; i < lines.length; i++) {
    let line = lines[i].replace(/^\s+/, '');
    if (line === '' || line[0] === '#' || line[0] === '!') continue;
    while (/(^|[^\\])(\\\\)*\\$/.test(line) && i + 1 < lines.length) {
      line = line.slice(0, -1) + lines[++i].replace(/^\s+/, '');
    }
    const m = /^((?:\\.|[^=:\s\\])+)\s*[=:]?\s*(.*)$/.exec(line);
    if (!m) continue;
    out.set(unescape(m[1]), unescape(m[2]));
  }
  return out;
}

function unescape(text) {
  return text.replace(/\\(u[0-9A-Fa-f]{4}|.)/g, (all, e) => {
    if (e[0] === 'u' && e.length === 5) return String.fromCharCode(parseInt(e.slice(1), 16));
    return { n: '\n', t: '\t', r: '\r' }[e] ?? e;
  });
}

async function load(lang) {
  const answer = await fetch(new URL(`../i18n/Messages_${lang}.properties`, import.meta.url));
  if (!answer.ok) throw new Error(`no texts for ${lang}`);
  return parseProperties(new TextDecoder('utf-8').decode(await answer.arrayBuffer()));
}

// Loads the texts of lang (English when it has none).
export async function loadTexts(lang) {
  fallback = await load('en');
  language = 'en';
  texts = fallback;
  const short = (lang || 'en').toLowerCase().split('-')[0];
  if (short !== 'en' && /^[a-z]{2,3}$/.test(short)) {
    try {
      texts = await load(short);
      language = short;
    } catch {
      texts = fallback;
    }
  }
}

export function t(key, values = {}) {
  const text = texts.get(key) ?? fallback.get(key) ?? key;
  return text.replace(/\{(\w+)\}/g, (all, name) => (name in values ? String(values[name]) : all));
}

// Sizes as people read them: "512 bytes", "1.5 MB".
export function sizeText(bytes) {
  const units = ['bytes', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  return `${value.toLocaleString(language, { maximumFractionDigits: digits, minimumFractionDigits: digits })} ${t('unit.' + units[unit])}`;
}

export function numberText(value, digits = 1) {
  return value.toLocaleString(language, { maximumFractionDigits: digits, minimumFractionDigits: digits });
}

// Seconds as "1:05" or "1:02:05".
export function durationText(seconds) {
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const two = (n) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}

// Translates the page's own elements: data-i18n names the text of an
// element, data-i18n-attr "attribute:key" pairs (separated by ";") the
// texts of its attributes.
export function translatePage(root = document) {
  for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of root.querySelectorAll('[data-i18n-attr]')) {
    for (const pair of el.dataset.i18nAttr.split(';')) {
      const [attr, key] = pair.split(':');
      el.setAttribute(attr, t(key));
    }
  }
}
