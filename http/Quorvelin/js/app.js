// SPDX-License-Identifier: GPL-2.0-or-later
// The browser client: connects to the daemon over the page's own host,
// reads the greeting, logs in, lets the person compose and describe the
// disc, uploads it and follows the job. The views draw from the state
// (state.js); this module is the only one that changes it.

import { loadTexts, t, translatePage, sizeText } from './i18n.js';
import { Transport } from './transport.js';
import { LineProtocol, encodeArgument } from './protocol.js';
import { uploadTree, uploadTracks } from './upload.js';
import { measure } from './tracks.js';
import { imageSink, ImageTooBig, kMemoryLimit } from './image.js';
import { ProgressModel, jobEventOf } from './progress.js';
import { DiscTree, addDropped } from './tree.js';
import { state, addView, changed } from './state.js';
import { mountLogin } from './views/login.js';
import { mountCompose } from './views/compose.js';
import { mountOptions } from './views/options.js';
import { mountBurn } from './views/burn.js';
import { mountStatus } from './views/status.js';

let transport = null;
let protocol = null;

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

  move(id, folderId) {
    const node = state.tree.find(id);
    const target = state.tree.find(folderId);
    if (node !== null && target !== null && node !== target) actions.edit((tree) => tree.move(node, target));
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
    const job = startJob('burn', audio ? 'CD-R' : state.options.medium, audio ? state.tracks.bytes : state.tree.bytes);
    await runJob(job, async () => {
      await describe(job, audio);
      const progress = (done) => {
        job.upload.done = done;
        job.upload.paused = '';
        job.model.uploadProgress(done, performance.now());
        changed();
      };
      const hint = uploadHint(job);
      if (audio) await uploadTracks(protocol, transport, state.tracks, progress, () => job.cancelled, hint);
      else await uploadTree(protocol, transport, state.tree, progress, () => job.cancelled, hint);
      if (job.cancelled) throw new Error(t('job.cancelled'));
      return !audio && state.options.multi ? 'burnSession multi' : 'burnSession';
    });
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
      await uploadTree(protocol, transport, state.tree, (done) => {
        job.upload.done = done;
        job.upload.paused = '';
        job.model.uploadProgress(done, performance.now());
        changed();
      }, () => job.cancelled, uploadHint(job));
      if (job.cancelled) throw new Error(t('job.cancelled'));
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

// A HINT line during the upload (it waits while a writer writes a disc) is
// shown beside the upload's figures until the next answer comes.
function uploadHint(job) {
  return (line) => {
    job.upload.paused = jobEventOf(line).text;
    changed();
  };
}

function startJob(kind, medium, bytes) {
  const model = new ProgressModel();
  model.setMedium(medium);
  const job = { kind, model, upload: { done: 0, total: bytes, paused: '' }, cancelled: false, writerName: '', error: '' };
  state.job = job;
  state.phase = 'burning';
  if (kind === 'burn') model.uploadStarted(bytes, performance.now());
  changed();
  return job;
}

// Runs prepare, which resolves to the job's command, then the command,
// following its lines; the outcome goes into the job.
async function runJob(job, prepare, onLine = () => {}) {
  const model = job.model;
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
    job.error = t('job.failed', { text: e.message });
    model.result = { ok: false, text: e.message };
  }
  if (state.phase === 'burning') state.phase = 'compose';
  changed();
  actions.refreshStatus();
}

// The session and the options, each command checked.
async function describe(job, audio) {
  const o = state.options;
  const commands = ['newSession'];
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
  document.body.classList.add('ready');
  changed();
  actions.refreshStatus();
  await connect();
}

// For the page's tests and for people at the console: the state, read-only.
window.discClient = { state };
main();
