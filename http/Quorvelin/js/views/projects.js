// SPDX-License-Identifier: GPL-2.0-or-later
// The saved discs view (for a logged-in user): the discs kept on the
// server with their size and date, each to open or delete, and the form
// that saves the disc being composed under a name.

import { t, sizeText } from '../i18n.js';

export function mountProjects(actions) {
  const section = document.getElementById('projects-view');
  const form = document.getElementById('project-form');
  const name = document.getElementById('project-name');
  const save = document.getElementById('project-save');
  const fresh = document.getElementById('project-new');
  const current = document.getElementById('project-current');
  const message = document.getElementById('projects-message');
  const empty = document.getElementById('projects-empty');
  const list = document.getElementById('projects');
  const template = document.getElementById('project-row');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    actions.saveProject(name.value.trim());
  });
  fresh.addEventListener('click', () => actions.newDisc());

  let drawn = null;
  let named = null;
  return (state) => {
    section.hidden = !((state.phase === 'compose' || state.phase === 'burning') && state.user !== '');
    if (section.hidden) return;
    const locked = state.phase === 'burning' || state.busy;
    const p = state.projects;
    if (state.project !== named) {
      named = state.project;
      name.value = named === null ? '' : named.name;
    }
    current.textContent = state.project === null ? '' : t('projects.current', { name: state.project.name });
    for (const el of [name, save, fresh]) el.disabled = locked;
    save.disabled = locked || state.mode !== 'data' || state.tree.empty;
    message.textContent = p.message;
    empty.hidden = !p.loaded || p.list.length > 0;
    const key = JSON.stringify([p.list, locked]);
    if (key === drawn) return;
    drawn = key;
    list.replaceChildren(
      ...p.list.map((project) => {
        const row = template.content.firstElementChild.cloneNode(true);
        row.dataset.name = project.name;
        row.querySelector('.name').textContent = project.name;
        row.querySelector('.size').textContent = project.saved
          ? t('projects.figures', {
              size: sizeText(project.sizeKB * 1024),
              files: project.files,
              date: new Date(project.mtime * 1000).toLocaleDateString(),
            })
          : t('projects.sessionOnly');
        const open = row.querySelector('.open');
        const remove = row.querySelector('.remove');
        open.setAttribute('aria-label', t('projects.openItem', { name: project.name }));
        remove.setAttribute('aria-label', t('projects.removeItem', { name: project.name }));
        open.disabled = remove.disabled = locked;
        open.addEventListener('click', () => actions.openProject(project.name));
        remove.addEventListener('click', () => actions.removeProject(project.name));
        return row;
      }),
    );
  };
}
