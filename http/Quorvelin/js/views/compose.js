// SPDX-License-Identifier: GPL-2.0-or-later
// The composition view: files and folders added through the pickers or
// dropped onto the page, shown as a tree with sizes, with rename, delete,
// new folder and move (drag a row onto a folder, or from the keyboard:
// "Move to" opens a folder chooser in the row; the move is announced and
// the focus stays on the moved item); the total against the capacity of
// the chosen medium. Items of a saved disc that are on the server already
// are marked so and stay where they are.

import { t, sizeText, durationText } from '../i18n.js';
import { addDropped, kCapacity } from '../tree.js';
import { kCdSeconds } from '../tracks.js';

export function mountCompose(actions) {
  const section = document.getElementById('compose-view');
  const files = document.getElementById('add-files');
  const folder = document.getElementById('add-folder');
  const newFolder = document.getElementById('new-folder');
  const drop = document.getElementById('drop-zone');
  const list = document.getElementById('tree');
  const empty = document.getElementById('tree-empty');
  const error = document.getElementById('tree-error');
  const bar = document.getElementById('capacity-bar');
  const capacityText = document.getElementById('capacity-text');
  const rowTemplate = document.getElementById('tree-row');
  const trackTemplate = document.getElementById('track-row');
  const tracks = document.getElementById('tracks');
  const mode = document.getElementById('mode');
  const folderLabel = document.getElementById('add-folder-label');
  for (const radio of mode.querySelectorAll('input')) {
    radio.addEventListener('change', () => actions.setMode(radio.value));
  }

  const chosen = (input) => {
    const picked = [...input.files];
    if (actions.audio()) {
      actions.addTracks(picked.map((f) => ({ file: f, name: f.webkitRelativePath || f.name })));
    } else {
      actions.edit((tree) => {
        for (const f of picked) tree.addFile(f.webkitRelativePath || f.name, f);
      });
    }
    input.value = '';
  };
  files.addEventListener('change', () => chosen(files));
  folder.addEventListener('change', () => chosen(folder));
  newFolder.addEventListener('click', () => actions.newFolder(null));

  for (const target of [drop, document.body]) {
    target.addEventListener('dragover', (event) => {
      if (event.dataTransfer.types.includes('Files')) {
        event.preventDefault();
        drop.classList.add('dropping');
      }
    });
  }
  document.body.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) drop.classList.remove('dropping');
  });
  document.body.addEventListener('drop', (event) => {
    if (!event.dataTransfer.types.includes('Files')) return;
    event.preventDefault();
    drop.classList.remove('dropping');
    const items = [...event.dataTransfer.items].filter((i) => i.kind === 'file');
    if (actions.audio()) actions.addDroppedTracks(items);
    else actions.editAsync((tree) => addDropped(tree, items));
  });

  let drawn = -1;
  let drawnTracks = -1;
  let announced = 0;
  return (state) => {
    if (state.announcement.n !== announced) {
      announced = state.announcement.n;
      document.getElementById('live').textContent = state.announcement.text;
    }
    section.hidden = !(state.phase === 'compose' || state.phase === 'burning');
    const locked = state.phase === 'burning';
    for (const el of [files, folder, newFolder, ...mode.querySelectorAll('input')]) el.disabled = locked;
    error.textContent = state.treeError;
    mode.hidden = !(state.greeting !== null && state.greeting.has('audioCDSupport'));
    const audio = state.mode === 'audio';
    document.getElementById(audio ? 'mode-audio' : 'mode-data').checked = true;
    list.hidden = audio;
    tracks.hidden = !audio;
    newFolder.hidden = audio;
    files.accept = audio ? '.wav,.mp3,.ogg,audio/*' : '';
    if (audio) {
      folder.hidden = true;
      folderLabel.hidden = true;
      if (state.tracksVersion !== drawnTracks) {
        drawnTracks = state.tracksVersion;
        tracks.replaceChildren(...trackRows(state, actions, trackTemplate, locked));
      }
      empty.hidden = !state.tracks.empty;
      const seconds = state.tracks.seconds;
      const fits = seconds === null || seconds <= kCdSeconds;
      bar.max = 1000;
      bar.value = Math.round(Math.min(1, (seconds ?? 0) / kCdSeconds) * 1000);
      bar.classList.toggle('full', !fits);
      capacityText.textContent =
        seconds === null
          ? t('compose.measuring')
          : t(fits ? 'compose.audioCapacity' : 'compose.audioOverfull', {
              tracks: state.tracks.tracks.length,
              time: durationText(seconds),
              capacity: durationText(kCdSeconds),
            });
      capacityText.classList.toggle('problem', !fits);
      return;
    }
    folder.hidden = false;
    folderLabel.hidden = false;
    const tree = state.tree;
    if (state.treeVersion !== drawn) {
      drawn = state.treeVersion;
      list.replaceChildren(...rows(tree.root, 1, state, actions, rowTemplate, locked));
      const f = state.focus;
      if (f !== null) {
        state.focus = null;
        const target = list.querySelector(`[data-id="${f.id}"] .${f.part}`);
        if (target !== null) queueMicrotask(() => target.focus());
      }
    }
    empty.hidden = !tree.empty;
    const capacity = kCapacity[state.options.medium] ?? kCapacity['CD-R'];
    const used = tree.imageBytes;
    const share = Math.min(1, used / capacity);
    bar.value = Math.round(share * 1000);
    bar.max = 1000;
    const fits = used <= capacity;
    bar.classList.toggle('full', !fits);
    capacityText.textContent = t(fits ? 'compose.capacity' : 'compose.overfull', {
      used: sizeText(tree.bytes),
      files: tree.files,
      capacity: sizeText(capacity),
      medium: state.options.medium,
    });
    capacityText.classList.toggle('problem', !fits);
  };
}

function rows(folder, level, state, actions, template, locked) {
  const out = [];
  for (const node of folder.children) {
    const row = template.content.firstElementChild.cloneNode(true);
    row.dataset.id = String(node.id);
    row.style.setProperty('--level', String(level - 1));
    row.classList.add(node.isFolder ? 'folder' : 'file');
    const name = row.querySelector('.name');
    name.textContent = node.name;
    row.querySelector('.size').textContent = sizeText(node.size);
    const rename = row.querySelector('.rename');
    const remove = row.querySelector('.remove');
    const add = row.querySelector('.add-folder');
    const move = row.querySelector('.move');
    const where = row.querySelector('.where');
    rename.setAttribute('aria-label', t('compose.renameItem', { name: node.name }));
    remove.setAttribute('aria-label', t('compose.removeItem', { name: node.name }));
    add.setAttribute('aria-label', t('compose.newFolderIn', { name: node.name }));
    move.setAttribute('aria-label', t('compose.moveItem', { name: node.name }));
    add.hidden = !node.isFolder;
    where.hidden = !node.onServer;
    const targets = state.tree.targetsFor(node);
    for (const b of [rename, remove, add, move]) b.disabled = locked;
    if (node.onServer) rename.disabled = move.disabled = true;
    if (targets.length === 0) move.disabled = true;
    rename.addEventListener('click', () => actions.startRename(node.id));
    remove.addEventListener('click', () => actions.removeItem(node.id));
    add.addEventListener('click', () => actions.newFolder(node.id));
    move.addEventListener('click', () => actions.startMove(node.id));
    if (state.moving === node.id && !move.disabled) row.append(moveChooser(node, targets, actions));
    if (state.renaming === node.id) {
      const input = document.createElement('input');
      input.type = 'text';
      input.className = 'rename-field';
      input.id = `rename-${node.id}`;
      input.name = 'rename';
      input.value = node.name;
      input.setAttribute('aria-label', t('compose.newName'));
      const finish = (keep) => actions.finishRename(node.id, keep ? input.value : null);
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') finish(true);
        if (event.key === 'Escape') finish(false);
      });
      input.addEventListener('blur', () => finish(true));
      name.replaceChildren(input);
      queueMicrotask(() => {
        input.focus();
        input.select();
      });
    }
    if (!locked && !node.onServer) {
      row.draggable = true;
      row.addEventListener('dragstart', (event) => {
        event.dataTransfer.setData('application/x-disc-node', String(node.id));
      });
      if (node.isFolder) {
        row.addEventListener('dragover', (event) => {
          if (event.dataTransfer.types.includes('application/x-disc-node')) event.preventDefault();
        });
        row.addEventListener('drop', (event) => {
          const id = Number(event.dataTransfer.getData('application/x-disc-node'));
          if (!id) return;
          event.preventDefault();
          event.stopPropagation();
          actions.move(id, node.id);
        });
      }
    }
    out.push(row);
    if (node.isFolder) out.push(...rows(node, level + 1, state, actions, template, locked));
  }
  return out;
}

// The folder chooser of a move from the keyboard: the folders the item may
// go into, the move and a way back; Escape goes back too.
function moveChooser(node, targets, actions) {
  const box = document.createElement('span');
  box.className = 'move-chooser';
  box.setAttribute('role', 'group');
  box.setAttribute('aria-label', t('compose.moveItem', { name: node.name }));
  const label = document.createElement('label');
  const select = document.createElement('select');
  select.id = `move-target-${node.id}`;
  select.name = 'moveTarget';
  label.htmlFor = select.id;
  label.textContent = t('compose.moveTo', { name: node.name });
  for (const folder of targets) {
    const option = document.createElement('option');
    option.value = folder === null ? '0' : String(folder.id);
    option.textContent = folder === null ? t('compose.discRoot') : '/' + folder.path;
    select.append(option);
  }
  const go = document.createElement('button');
  go.type = 'button';
  go.className = 'move-confirm small';
  go.textContent = t('compose.moveHere');
  const back = document.createElement('button');
  back.type = 'button';
  back.className = 'move-cancel small';
  back.textContent = t('compose.moveCancel');
  go.addEventListener('click', () => actions.move(node.id, Number(select.value)));
  back.addEventListener('click', () => actions.startMove(-1, node.id));
  box.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      actions.startMove(-1, node.id);
    }
  });
  box.append(label, select, go, back);
  queueMicrotask(() => select.focus());
  return box;
}

function trackRows(state, actions, template, locked) {
  return state.tracks.tracks.map((track, index) => {
    const row = template.content.firstElementChild.cloneNode(true);
    row.dataset.id = String(track.id);
    row.querySelector('.name').textContent = track.name;
    row.querySelector('.size').textContent =
      track.seconds === null ? '\u2026' : track.seconds < 0 ? t('compose.unknownLength') : durationText(track.seconds);
    const up = row.querySelector('.up');
    const down = row.querySelector('.down');
    const remove = row.querySelector('.remove');
    up.setAttribute('aria-label', t('compose.upItem', { name: track.name }));
    down.setAttribute('aria-label', t('compose.downItem', { name: track.name }));
    remove.setAttribute('aria-label', t('compose.removeItem', { name: track.name }));
    up.disabled = locked || index === 0;
    down.disabled = locked || index === state.tracks.tracks.length - 1;
    remove.disabled = locked;
    up.addEventListener('click', () => actions.shiftTrack(track.id, -1));
    down.addEventListener('click', () => actions.shiftTrack(track.id, 1));
    remove.addEventListener('click', () => actions.removeTrack(track.id));
    return row;
  });
}
