// SPDX-License-Identifier: GPL-2.0-or-later
// The status panel: the daemon's writers, their states and the jobs
// waiting, from the read-only status answer of the server.

import { t } from '../i18n.js';

export function mountStatus(actions) {
  const section = document.getElementById('status-view');
  const body = document.getElementById('status-writers');
  const error = document.getElementById('status-error');
  const refresh = document.getElementById('status-refresh');
  const template = document.getElementById('status-row');
  refresh.addEventListener('click', () => actions.refreshStatus());
  return (state) => {
    section.hidden = state.phase === 'connecting';
    error.textContent = state.status.error;
    body.replaceChildren(
      ...state.status.writers.map((w) => {
        const row = template.content.firstElementChild.cloneNode(true);
        const cells = row.querySelectorAll('td');
        cells[0].textContent = String(w.number);
        cells[1].textContent = w.description;
        cells[2].textContent = w.media;
        let s = t('writer.' + w.state.replace(' ', '-'));
        if (w.percent !== undefined) s += ` ${w.percent}%`;
        if (w.reservedBy !== undefined) s += ' ' + t('writer.by', { user: w.reservedBy });
        cells[3].textContent = s;
        cells[4].textContent = String(w.waiting);
        return row;
      }),
    );
  };
}
