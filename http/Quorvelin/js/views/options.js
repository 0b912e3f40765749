// SPDX-License-Identifier: GPL-2.0-or-later
// The options view: how the disc is written. The medium list and the
// limits come from what the daemon offered in its greeting; the form
// writes its values into the state as they change.

import { t } from '../i18n.js';
import { kCapacity } from '../tree.js';

// The media the server can write: those its greeting names and those of
// its writers in the status answer, in the usual order; CDs always.
function mediaOffered(state) {
  const named = new Set(['CD-R', 'CD-RW', ...(state.greeting?.media ?? [])]);
  for (const w of state.status.writers) {
    for (const m of String(w.media).split(/[\s,;]+/)) named.add(m);
  }
  return Object.keys(kCapacity).filter((m) => named.has(m));
}

const kFlags = ['joliet', 'rockRidge', 'hfs', 'multi', 'verify', 'manifest', 'dummy'];
const kTexts = ['volume', 'key', 'acceptKey'];

export function mountOptions(actions) {
  const section = document.getElementById('options-view');
  const form = document.getElementById('options-form');
  const medium = document.getElementById('option-medium');
  const speed = document.getElementById('option-speed');
  const copies = document.getElementById('option-copies');
  const verifyNote = document.getElementById('option-verify-note');
  const el = (name) => document.getElementById('option-' + name);

  form.addEventListener('submit', (event) => event.preventDefault());
  form.addEventListener('input', () => {
    actions.setOptions({
      medium: medium.value,
      speed: Number(speed.value) || 0,
      copies: Math.max(1, Number(copies.value) || 1),
      ...Object.fromEntries(kFlags.map((f) => [f, el(f).checked])),
      ...Object.fromEntries(kTexts.map((f) => [f, el(f).value])),
    });
  });

  let offered = null;
  let mediaShown = '';
  return (state) => {
    section.hidden = !(state.phase === 'compose' || state.phase === 'burning');
    const g = state.greeting;
    const media = mediaOffered(state);
    if (media.join(' ') !== mediaShown) {
      mediaShown = media.join(' ');
      medium.replaceChildren(
        ...media.map((m) => {
          const option = document.createElement('option');
          option.value = m;
          option.textContent = m;
          return option;
        }),
      );
    }
    if (g !== null && g !== offered) {
      offered = g;
      const maxSpeed = Number((g.values('maxSpeed') ?? [])[0]) || 0;
      if (maxSpeed > 0) speed.max = String(maxSpeed);
      const maxCopies = Number((g.values('maxCopies') ?? [])[0]) || 1;
      copies.max = String(maxCopies);
      copies.disabled = maxCopies <= 1;
      el('verify').disabled = !g.has('verify');
      verifyNote.textContent = g.has('verify') ? '' : t('options.noVerify');
    }
    const o = state.options;
    medium.value = o.medium;
    speed.value = o.speed === 0 ? '' : String(o.speed);
    copies.value = String(o.copies);
    for (const f of kFlags) el(f).checked = o[f];
    for (const f of kTexts) if (el(f).value !== o[f]) el(f).value = o[f];
    const locked = state.phase === 'burning';
    for (const e of form.elements) {
      if (e.id === 'option-verify') e.disabled = locked || g === null || !g.has('verify');
      else if (e.id === 'option-copies') e.disabled = locked || copies.max === '1';
      else e.disabled = locked;
    }
  };
}
