// SPDX-License-Identifier: GPL-2.0-or-later
// The browser client: connects to the daemon over the page's own host,
// reads the greeting, logs in, lets the person compose and describe the
// disc, uploads it and follows the job. The views draw from the state
// (state.js); this module is the only one that changes it.

import { loadTexts, t, translatePage, sizeText } from './i18n.js';
import { Transport } from './transport.js';
import { LineProtocol, encodeArgument, decodeName } from './protocol.js';
import { uploadTree, uploadTracks } from './upload.js';
import { measure } from './tracks.js';
import { imageSink, ImageTooBig, kMemoryLimit } from './image.js';
import { ProgressModel, jobEventOf } from './progress.js';
import { WriterBoard } from './board.js';
import { DiscTree, addDropped } from './tree.js';
import { projectLines, projectTree, parseProjects, validProjectName } from './projects.js';
import { state, addView, changed } from './state.js';
import { mountLogin } from './views/login.js';
import { mountCompose } from './views/compose.js';
import { mountOptions } from './views/options.js';
import { mountBurn } from './views/burn.js';
import { mountStatus } from './views/status.js';
import { mountProjects } from './views/projects.js';

// How often the writers of a job with several copies are looked at
// (milliseconds).
const kBoardPollMs = 1000;

let transport = null;
let protocol = null;

function announce(text) {
  state.announcement = { text, n: state.announcement.n + 1 };
}

function isBelow(node, folder) {
  for (let p = node.parent; p !== null; p = p.parent) if (p === folder) return true;
  return false;
}

function treeChanged() {
  state.treeVersion++;
  state.treeError = '';
  changed();
}

function tracksChanged() {
  state.tracksVersion++;
  changed();
}

function word(text) {
  const w = encodeArgument(text);
  if (w === null) throw new Error(t('error.emptyWord'));
  return w;
}

async function connect() {
  state.phase = 'connecting';
  changed();
  transport = new Transport();
  transport.onClose = () => {};
  try {
    await transport.open();
  } catch {
    state.phase = 'disconnected';
    state.connectionError = t('connection.failed');
    changed();
    return;
  }
  protocol = new LineProtocol(transport);
  const lost = transport.onClose;
  transport.onClose = (event) => {
    lost(event);
    state.phase = 'disconnected';
    state.connectionError = t('connection.lost');
    state.busy = false;
    changed();
  };
  try {
    state.greeting = await protocol.greeting();
    const reply = await protocol.command('setProtocol 5');
    if (reply.kind !== 'ok') throw new Error(reply.text);
    protocol.protocol = 5;
  } catch (e) {
    state.phase = 'disconnected';
    state.connectionError = t('connection.refused', { text: e.message });
    changed();
    return;
  }
  state.phase = 'login';
  changed();
}

const actions = {
  async login(user, password) {
    if (user === '' || password === '') {
      state.loginError = t('login.missing');
      changed();
      return;
    }
    state.busy = true;
    state.loginError = '';
    changed();
    const reply = await protocol.command(`login ${word(user)} ${word(password)}`);
    state.busy = false;
    if (reply.kind === 'ok') {
      state.user = user;
      state.phase = 'compose';
      actions.refreshProjects();
    } else {
      state.loginError = t('login.refused', { text: reply.text });
    }
    changed();
  },

  async newAccount(user, mail) {
    if (user === '' || mail === '') return;
    state.busy = true;
    state.accountMessage = '';
    changed();
    const reply = await protocol.command(`newAccount ${word(user)} ${word(mail)}`);
    state.busy = false;
    state.accountMessage =
      reply.kind === 'ok' ? t('account.sent', { user, mail }) : t('account.refused', { text: reply.text });
    changed();
  },

  // Resolves to whether the password was changed.
  async changePassword(password, again) {
    if (password !== again) {
      state.passwordMessage = t('account.mismatch');
      changed();
      return false;
    }
    if (password === '') return false;
    state.busy = true;
    changed();
    const reply = await protocol.command(`changePassword ${word(password)}`);
    state.busy = false;
    state.passwordMessage = reply.kind === 'ok' ? t('account.changed') : t('account.refused', { text: reply.text });
    changed();
    return reply.kind === 'ok';
  },

  anonymous() {
    state.user = '';
    state.phase = 'compose';
    changed();
  },

  edit(change) {
    try {
      change(state.tree);
      treeChanged();
    } catch (e) {
      state.treeError = t('compose.cannot', { text: e.message });
      changed();
    }
  },

  async editAsync(change) {
    try {
      await change(state.tree);
      treeChanged();
    } catch (e) {
      state.treeError = t('compose.cannot', { text: e.message });
      treeChanged();
    }
  },

  newFolder(parentId) {
    const parent = parentId === null ? state.tree.root : state.tree.find(parentId);
    if (parent === null) return;
    let name = t('compose.folderName');
    for (let n = 2; parent.child(name) !== null; n++) name = `${t('compose.folderName')} ${n}`;
    const node = state.tree.makeFolder(parent, name);
    state.renaming = node.id;
    treeChanged();
  },

  startRename(id) {
    state.renaming = id;
    treeChanged();
  },

  finishRename(id, name) {
    if (state.renaming !== id) return;
    state.renaming = -1;
    const node = state.tree.find(id);
    if (node !== null && name !== null && name !== node.name) {
      actions.edit((tree) => tree.rename(node, name));
    } else {
      treeChanged();
    }
    const row = document.querySelector(`#tree [data-id="${id}"] .rename`);
    if (row) queueMicrotask(() => row.focus());
  },

  // Moves the item into the folder (0: the top of the disc); the result is
  // announced and the focus goes to the item's move button.
  move(id, folderId) {
    const node = state.tree.find(id);
    const target = folderId === 0 ? state.tree.root : state.tree.find(folderId);
    state.moving = -1;
    if (node === null || target === null || node === target) {
      treeChanged();
      return;
    }
    actions.edit((tree) => tree.move(node, target));
    const folder = target === state.tree.root ? t('compose.discRoot') : '/' + target.path;
    announce(
      node.parent === target
        ? t('compose.moved', { name: node.name, folder })
        : state.treeError,
    );
    state.focus = { id, part: 'move' };
  },

  // Opens the folder chooser of the item (-1: closes it, the focus back on
  // the item's move button).
  startMove(id, back = -1) {
    state.moving = id;
    if (id < 0 && back >= 0) state.focus = { id: back, part: 'move' };
    treeChanged();
  },

  // Removes the item; the focus goes to the next item (or the one before,
  // or the button that adds files).
  removeItem(id) {
    const node = state.tree.find(id);
    if (node === null) return;
    const order = [...state.tree.walk()].filter((n) => n === node || !isBelow(n, node));
    const at = order.indexOf(node);
    const next = order[at + 1] ?? order[at - 1] ?? null;
    actions.edit((tree) => tree.discard(node));
    announce(t('compose.removed', { name: node.name }));
    state.focus = next === null ? null : { id: next.id, part: 'remove' };
    if (next === null) queueMicrotask(() => document.getElementById('add-files').focus());
  },

  audio() {
    return state.mode === 'audio';
  },

  setMode(mode) {
    state.mode = mode === 'audio' ? 'audio' : 'data';
    treeChanged();
    tracksChanged();
  },

  // Adds the audio files as tracks at the end ({file, name}); others are
  // named as left out. Each is measured in turn.
  addTracks(files) {
    const g = state.greeting;
    const types = ['wav', ...(g.has('mp3') ? ['mp3'] : []), ...(g.has('ogg') ? ['ogg'] : [])];
    const left = [];
    const added = [];
    for (const { file, name } of files) {
      try {
        added.push(state.tracks.add(file, name, types));
      } catch {
        left.push(name);
      }
    }
    tracksChanged();
    state.treeError = left.length > 0 ? t('compose.notTracks', { names: left.join(', ') }) : '';
    changed();
    (async () => {
      for (const track of added) {
        track.seconds = await measure(track.file);
        tracksChanged();
      }
    })();
  },

  async addDroppedTracks(items) {
    const tree = new DiscTree();
    try {
      await addDropped(tree, items);
    } catch (e) {
      state.treeError = t('compose.cannot', { text: e.message });
    }
    const files = [];
    for (const node of tree.walk()) if (!node.isFolder) files.push({ file: node.file, name: node.path });
    actions.addTracks(files);
  },

  shiftTrack(id, step) {
    state.tracks.shift(id, step);
    tracksChanged();
  },

  removeTrack(id) {
    state.tracks.remove(id);
    tracksChanged();
  },

  setOptions(values) {
    Object.assign(state.options, values);
    changed();
  },

  async burn() {
    const audio = state.mode === 'audio';
    if (state.phase !== 'compose' || (audio ? state.tracks.empty : state.tree.empty)) return;
    const project = audio ? null : state.project;
    const job = startJob('burn', audio ? 'CD-R' : state.options.medium, audio ? state.tracks.bytes : state.tree.newBytes);
    const multi = !audio && state.options.multi;
    await runJob(job, async () => {
      // A saved disc is written from its session on the server, with what
      // was added since; its project then records the tree as written.
      await describe(job, audio, project === null ? 'newSession' : `openSession ${word(project.name)}`);
      if (audio) {
        await uploadTracks(protocol, transport, state.tracks, uploadProgress(job), () => job.cancelled, uploadHint(job));
        if (job.cancelled) throw new Error(t('job.cancelled'));
      } else await sendTree(job);
      if (project !== null) {
        state.tree.markStored();
        await run(job, [`saveProject ${word(project.name)}`, ...projectLines(state.tree, state.options.medium)]);
      }
      return multi ? 'burnSession multi' : 'burnSession';
    });
    state.discLeftOpen = multi && job.model.result !== null && job.model.result.ok;
    if (project !== null) actions.refreshProjects();
    changed();
  },

  // Saved discs (projects): the list, saving, reopening and removing.
  async refreshProjects() {
    if (protocol === null || state.user === '') return;
    const saved = await protocol.command('listProjects');
    const kept = await protocol.command('listSessions');
    const list = saved.kind === 'ok' ? parseProjects(saved.lines.filter((l) => l.kind === 'hint').map((l) => l.text)) : [];
    const named = new Set(list.map((p) => p.name));
    if (kept.kind === 'ok') {
      for (const l of kept.lines) {
        const name = decodeName(l.text);
        if (l.kind === 'hint' && !named.has(name)) list.push({ name, saved: false, files: -1 });
      }
    }
    state.projects.list = list;
    state.projects.loaded = true;
    changed();
  },

  async saveProject(name) {
    if (state.phase !== 'compose' || state.mode !== 'data') return;
    const p = state.projects;
    const open = state.project;
    if (!validProjectName(name)) {
      p.message = t('projects.badName');
      changed();
      return;
    }
    let stored = false;
    for (const n of state.tree.walk()) if (n.onServer) stored = true;
    if ((stored || (open !== null && open.extraFiles > 0)) && (open === null || open.name !== name)) {
      p.message = t('projects.ownName', { name: open === null ? '' : open.name });
      changed();
      return;
    }
    p.message = '';
    const job = startJob('save', state.options.medium, state.tree.newBytes);
    job.name = name;
    await runJob(job, async () => {
      await run(job, [open !== null && open.name === name ? `openSession ${word(name)}` : `newSession ${word(name)}`]);
      await sendTree(job);
      state.tree.markStored();
      state.project = { name, extraFiles: open !== null && open.name === name ? open.extraFiles : 0 };
      await run(job, [`saveProject ${word(name)}`, ...projectLines(state.tree, state.options.medium)]);
      return 'closeSession';
    });
    treeChanged();
    await actions.refreshProjects();
  },

  async openProject(name) {
    if (state.phase !== 'compose') return;
    const entry = state.projects.list.find((p) => p.name === name);
    if (entry === undefined) return;
    state.busy = true;
    changed();
    const info = await protocol.command(`getSessionInfo ${word(name)}`);
    const count = (what) => {
      const line = info.lines.find((l) => l.kind === 'hint' && l.text.startsWith(what + ' '));
      return line === undefined ? 0 : Number(line.text.split(' ')[1]) || 0;
    };
    const sessionFiles = count('files');
    let found = { tree: new DiscTree(), medium: '', files: 0 };
    let message = t('projects.opened', { name });
    if (entry.saved) {
      const loaded = await protocol.command(`loadProject ${word(name)}`);
      if (loaded.kind !== 'ok') {
        state.busy = false;
        state.projects.message = t('projects.failed', { text: loaded.text });
        changed();
        return;
      }
      found = projectTree(loaded.lines.filter((l) => l.kind === 'hint').map((l) => l.text));
      if (found.files > 0 && sessionFiles === 0) {
        // The files were removed from the server: only the folders are left.
        for (const n of [...found.tree.walk()]) if (!n.isFolder) found.tree.remove(n);
        message = t('projects.filesGone', { name });
      }
    }
    state.busy = false;
    state.mode = 'data';
    state.tree = found.tree;
    state.project = { name, extraFiles: entry.saved ? 0 : sessionFiles };
    if (!entry.saved && sessionFiles > 0) message = t('projects.openedSession', { name, files: sessionFiles });
    if (found.medium !== '') state.options.medium = found.medium;
    state.projects.message = message;
    treeChanged();
    tracksChanged();
  },

  async removeProject(name) {
    if (state.phase !== 'compose') return;
    state.busy = true;
    changed();
    const reply = await protocol.command(`removeProject ${word(name)}`);
    state.busy = false;
    state.projects.message =
      reply.kind === 'ok' ? t('projects.removed', { name }) : t('projects.failed', { text: reply.text });
    if (reply.kind === 'ok' && state.project !== null && state.project.name === name) actions.newDisc();
    await actions.refreshProjects();
  },

  // A new, empty disc.
  newDisc() {
    if (state.phase !== 'compose') return;
    state.tree = new DiscTree();
    state.project = null;
    state.discLeftOpen = false;
    treeChanged();
  },

  // The session as an ISO image file, made by the server without a disc.
  async downloadImage() {
    if (state.phase !== 'compose' || state.mode !== 'data' || state.tree.empty) return;
    const name = (state.options.volume || 'disc').replace(/[^\w.-]+/g, '_') + '.iso';
    let sink;
    try {
      sink = await imageSink(name, state.tree.imageBytes);
    } catch (e) {
      if (e instanceof ImageTooBig) {
        state.treeError = t('image.tooBig', { limit: sizeText(kMemoryLimit) });
        changed();
      }
      return;
    }
    const job = startJob('image', state.options.medium, state.tree.bytes);
    job.model.imageOnly = true;
    await runJob(job, async () => {
      await describe(job, false);
      await sendTree(job);
      let sectors = 0;
      protocol.onSector = (sector) => {
        sink.write(sector);
        sectors++;
        job.model.downloaded(sector.length, performance.now());
        if (sectors % 64 === 0) changed();
      };
      return 'createImage';
    }, (line) => {
      // A placeholder's sectors are zeros the client fills in itself.
      if (line.kind === 'numbered' && line.code === 702) {
        const size = Number(line.text.split(' ')[0]) || 0;
        for (let n = Math.ceil(size / 2048); n > 0; n--) sink.write(new Uint8Array(2048));
      }
    });
    protocol.onSector = null;
    if (job.model.result !== null && job.model.result.ok) await sink.close();
    else sink.abort();
    changed();
  },

  // A copy of the disc in one drive onto blanks in another, copies times.
  async copyDisc(copies) {
    if (state.phase !== 'compose' || state.greeting === null || !state.greeting.has('copySupport')) return;
    const job = startJob('copy', 'CD-R', 0);
    job.copies = Math.max(1, copies);
    job.board = new WriterBoard(state.user, job.copies);
    await runJob(job, async () => {
      await run(job, [...(job.copies > 1 ? [`setCopies ${job.copies}`] : [])]);
      return 'burnCopy';
    }, (line) => {
      if (line.kind === 'info') {
        const m = /^Please insert the master CD into the drive No\. ([0-9]+) \((.*)\)!$/.exec(line.text);
        if (m) job.source = `${m[1]} (${m[2]})`;
      }
      if (line.kind === 'hint' && line.text === 'cdrecord started') job.copyNumber++;
    });
  },

  async blank(mode) {
    if (state.phase !== 'compose') return;
    const job = startJob('blank', 'CD-RW', 0);
    await runJob(job, async () => `blank ${mode === 'all' ? 'all' : 'fast'}`);
  },

  cancel() {
    const job = state.job;
    if (job === null || job.cancelled || state.phase !== 'burning') return;
    job.cancelled = true;
    protocol.sendLine('cancel');
    changed();
  },

  async refreshStatus() {
    try {
      const answer = await fetch('/status.json', { cache: 'no-store' });
      if (!answer.ok) throw new Error(String(answer.status));
      const status = await answer.json();
      state.status = { writers: status.writers ?? [], error: '', loaded: true };
    } catch (e) {
      state.status = { writers: [], error: t('status.failed'), loaded: false };
    }
    changed();
  },
};

// The upload's figures as they come in.
function uploadProgress(job) {
  return (done) => {
    job.upload.done = done;
    job.upload.paused = '';
    job.model.uploadProgress(done, performance.now());
    changed();
  };
}

// A HINT line during the upload (it waits while a writer writes a disc) is
// shown beside the upload's figures until the next answer comes.
function uploadHint(job) {
  return (line) => {
    job.upload.paused = jobEventOf(line).text;
    changed();
  };
}

// Sends the tree into the open session; throws when the job was cancelled.
async function sendTree(job) {
  await uploadTree(protocol, transport, state.tree, uploadProgress(job), () => job.cancelled, uploadHint(job));
  if (job.cancelled) throw new Error(t('job.cancelled'));
}

function startJob(kind, medium, bytes) {
  const model = new ProgressModel();
  model.setMedium(medium);
  const job = {
    kind,
    model,
    upload: { done: 0, total: bytes, paused: '' },
    cancelled: false,
    writerName: '',
    error: '',
    copies: kind === 'burn' ? state.options.copies : 1,
    copyNumber: 0, // of a disc copy: the copy being written (from 1)
    source: '', // of a disc copy: the drive that reads
    board: null,
  };
  if (kind === 'burn' && job.copies > 1) job.board = new WriterBoard(state.user, job.copies);
  state.job = job;
  state.phase = 'burning';
  if (kind === 'burn' || kind === 'save') model.uploadStarted(bytes, performance.now());
  changed();
  return job;
}

// Runs prepare, which resolves to the job's command, then the command,
// following its lines; the outcome goes into the job.
async function runJob(job, prepare, onLine = () => {}) {
  const model = job.model;
  let watching = true;
  if (job.board !== null) {
    // The writers of the job as the status answer shows them, once a
    // second while the job runs (not while its files are sent).
    (async () => {
      while (watching) {
        if (model.stage !== 'uploading' && model.stage !== 'starting') {
          await actions.refreshStatus();
          if (watching) job.board.observe(state.status.writers);
          changed();
        }
        await new Promise((resolve) => setTimeout(resolve, kBoardPollMs));
      }
    })();
  }
  try {
    const command = await prepare();
    const reply = await protocol.command(command, null, (line) => {
      onLine(line);
      const event = jobEventOf(line);
      model.apply(event, performance.now());
      if (event.kind === 'stage' && event.text === 'writer reserved') nameWriter(job);
      changed();
    });
    model.apply(jobEventOf(reply), performance.now());
  } catch (e) {
    job.error = t(job.kind === 'save' ? 'job.notSaved' : 'job.failed', { text: e.message });
    model.result = { ok: false, text: e.message };
  }
  watching = false;
  if (job.board !== null) {
    job.board.finish(model.result !== null && model.result.ok, model.result === null ? '' : model.result.text);
  }
  if (state.phase === 'burning') state.phase = 'compose';
  changed();
  actions.refreshStatus();
}

// The session and the options, each command checked.
async function describe(job, audio, first = 'newSession') {
  const o = state.options;
  const commands = [first];
  if (audio) {
    // An audio CD has no file system: only how and how often it is written.
    if (o.speed > 0) commands.push(`setSpeed ${o.speed}`);
    if (o.copies > 1) commands.push(`setCopies ${o.copies}`);
    if (o.dummy) commands.push('setLaserOff');
    return run(job, commands);
  }
  if (o.volume !== '') commands.push(`setVolumeID ${word(o.volume)}`);
  if (o.joliet) commands.push('setJoliet');
  if (o.rockRidge) commands.push('setRockRidge');
  if (o.hfs) commands.push('setHFS');
  if (o.medium !== '' && o.medium !== 'CD-R') commands.push(`setMedium ${word(o.medium)}`);
  if (o.speed > 0) commands.push(`setSpeed ${o.speed}`);
  if (o.copies > 1) commands.push(`setCopies ${o.copies}`);
  if (o.verify) commands.push('setVerify');
  if (o.manifest) commands.push('setManifest');
  if (o.dummy) commands.push('setLaserOff');
  if (o.acceptKey !== '') commands.push(`setAcceptKey ${word(o.acceptKey)}`);
  if (o.key !== '') commands.push(`setWriteProtection ${word(o.key)}`);
  return run(job, commands);
}

async function run(job, commands) {
  for (const c of commands) {
    if (job.cancelled) throw new Error(t('job.cancelled'));
    const reply = await protocol.command(c);
    if (reply.kind !== 'ok') throw new Error(`${c.split(' ')[0]}: ${reply.text}`);
  }
}

// Names the writer the job was given: the one the status answer shows
// reserved (by this user where the daemon names users).
async function nameWriter(job) {
  await actions.refreshStatus();
  const reserved = state.status.writers.filter((w) => w.state === 'reserved');
  const mine = reserved.filter((w) => w.reservedBy === undefined || w.reservedBy.startsWith(state.user + '@'));
  if (mine.length === 1) job.writerName = `${mine[0].number} (${mine[0].description})`;
  else if (reserved.length === 1) job.writerName = `${reserved[0].number} (${reserved[0].description})`;
  changed();
}

function mountConnection() {
  const section = document.getElementById('connection-view');
  const text = document.getElementById('connection-text');
  const retry = document.getElementById('reconnect');
  retry.addEventListener('click', () => connect());
  return (s) => {
    section.hidden = !(s.phase === 'connecting' || s.phase === 'disconnected');
    text.textContent = s.phase === 'connecting' ? t('connection.connecting') : s.connectionError;
    retry.hidden = s.phase !== 'disconnected';
  };
}

async function main() {
  await loadTexts(document.documentElement.lang);
  translatePage();
  for (const template of document.querySelectorAll('template')) translatePage(template.content);
  addView(mountConnection());
  addView(mountLogin(actions));
  addView(mountCompose(actions));
  addView(mountOptions(actions));
  addView(mountBurn(actions));
  addView(mountStatus(actions));
  addView(mountProjects(actions));
  document.body.classList.add('ready');
  changed();
  actions.refreshStatus();
  await connect();
}

// For the page's tests and for people at the console: the state, read-only.
window.discClient = { state };
main();
