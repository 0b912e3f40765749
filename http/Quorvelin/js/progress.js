// SPDX-License-Identifier: GPL-2.0-or-later
// The job's progress: each line of a running job read for what it means
// to the person waiting (an event), and the model that follows the job
// from its events: the stage, its percentage, megabytes done of the
// total, the speed and the time left, the place in the queue, the
// writers' states and what the daemon asked for. Times are milliseconds
// passed in by the caller, so that recorded lines replay the same way.
// The lines are read as the command-line client reads them; both are
// tested against one table of cases.

const kStages = [
  'writer reserved', 'CD detected', 'blanking TOC', 'making image', 'image ready',
  'cdrecord started', 'growisofs started', 'fixating', 'CD was closed', 'verifying',
  'burning offline', 'dvd-format started',
];
const kStates = ['free', 'reserved', 'blanking', 'writing', 'fixating', 'verifying', 'reading'];

function printable(text) {
  return text.replace(/\t/g, ' ').replace(/[\x00-\x1f\x7f]/g, '?');
}

// "N description state [P%]" or "N description reserved [by who] hh:mm:ss".
function writerStatus(text) {
  const words = text.split(/\s+/).filter((w) => w !== '');
  if (words.length === 0 || !/^[0-9]+$/.test(words[0])) return { kind: 'message', text };
  const e = { kind: 'writerStatus', writer: Number(words[0]), number: -1, text: '', state: '' };
  let end = words.length;
  let clock = '';
  const last = words[end - 1];
  if (end > 1 && /^[0-9]+%$/.test(last)) {
    e.number = parseInt(last, 10);
    end--;
  } else if (end > 1 && /^-?[0-9]+:-?[0-9]+:-?[0-9]+$/.test(last)) {
    clock = last;
    end--;
    if (end > 3 && words[end - 2] === 'by') end -= 2;
  }
  if (end > 2 && words[end - 2] === 'creating' && words[end - 1] === 'image') {
    e.state = 'creating image';
    end -= 2;
  } else if (end > 1 && kStates.includes(words[end - 1])) {
    e.state = words[end - 1];
    end--;
  }
  e.text = words.slice(1, end).join(' ');
  if (clock !== '') e.state += ' ' + clock;
  return e;
}

function fromHint(text) {
  let m;
  if ((m = /^rank (-?[0-9]+)$/.exec(text))) return { kind: 'rank', number: Number(m[1]) };
  if ((m = /^capacity (-?[0-9]+) (-?[0-9]+) (-?[0-9]+)$/.exec(text))) {
    return { kind: 'capacity', total: Number(m[1]), used: Number(m[2]), free: Number(m[3]) };
  }
  if ((m = /^Track *-?[0-9]+: *(-?[0-9]+) of *(-?[0-9]+)$/.exec(text))) {
    return { kind: 'trackProgress', done: Number(m[1]), total: Number(m[2]) };
  }
  if ((m = /^percentDone *([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)$/.exec(text))) {
    return { kind: 'percent', percent: Number(m[1]) };
  }
  if ((m = /^KByte *(-?[0-9]+)$/.exec(text))) return { kind: 'imageKBytes', number: Number(m[1]) };
  if (kStages.includes(text)) return { kind: 'stage', text };
  return { kind: 'message', text };
}

// A reply line (parseReplyLine of protocol.js) as an event: its kind and
// the figures of that kind, writer (from 1) when the line names one.
export function jobEventOf(reply) {
  const text = printable(reply.text);
  let e;
  switch (reply.kind) {
    case 'ok':
    case 'err':
      e = { kind: reply.kind, text };
      break;
    case 'hint':
      e = fromHint(text);
      break;
    case 'info':
      e = { kind: 'insertDisc', text };
      break;
    case 'tool':
      e = { kind: 'toolOutput', state: reply.tag, text };
      break;
    case 'numbered': {
      let m;
      if (reply.code === 199) e = writerStatus(text);
      else if (reply.code === 701 && (m = /^sector (-?[0-9]+)/.exec(text))) {
        e = { kind: 'sector', number: Number(m[1]) };
      } else if (reply.code === 702 && (m = /^(-?[0-9]+)\s+(\S+)/.exec(text))) {
        e = { kind: 'placeholder', number: Number(m[1]), text: m[2] };
      } else if (reply.code === 903) {
        e = { kind: 'message', text: 'The disc carries a write protection key' };
      } else if (reply.code >= 901 && reply.code <= 905) {
        e = { kind: 'mediumRefused', number: reply.code, text };
      } else e = { kind: 'message', text: `${reply.code} ${text}` };
      break;
    }
    default:
      e = { kind: 'message', text };
  }
  if (e.writer === undefined) e.writer = reply.writer >= 0 ? reply.writer + 1 : -1;
  return e;
}

const kSpeedWindowMs = 5000;
const kMiB = 1048576;
const kSingleMBs = { cd: 153600 / kMiB, dvd: 1385000 / kMiB, bd: 4495000 / kMiB };

export const Stage = Object.freeze({
  starting: 'starting',
  uploading: 'uploading',
  queued: 'queued',
  waitingDisc: 'waiting-for-disc',
  preparing: 'preparing',
  blanking: 'blanking',
  formatting: 'formatting',
  imaging: 'imaging',
  writing: 'writing',
  fixating: 'fixating',
  verifying: 'verifying',
  downloading: 'downloading',
  done: 'done',
});

// "   1048576/3534848 (29.7%) @8.0x, remaining ...": the DVD tool's bytes.
function dvdBytes(line) {
  const m = /^\s*([0-9]+)\/([0-9]+) \(\s*[0-9.]+%\) @[0-9.]+x,/.exec(line);
  if (!m) return null;
  const done = Number(m[1]);
  const total = Number(m[2]);
  return total > 0 && done <= total ? { done, total } : null;
}

export class ProgressModel {
  constructor() {
    this.stage = Stage.starting;
    this.stageStartMs = 0;
    this.percent = -1;
    this.doneMB = 0;
    this.totalMB = 0;
    this.rank = -1;
    this.writer = -1;
    this.writers = new Map(); // number -> {description, state, percent}
    this.prompt = []; // what the daemon asked the person at the writer
    this.messages = [];
    this.capacity = null;
    this.result = null; // {ok, text}
    this.dvd = false;
    this.bd = false;
    this.samples = [];
    this.uploadTotal = 0;
    this.imageOnly = false; // an image download: no writer stages
    this.downloadedBytes = 0;
  }

  // Counts image bytes received.
  downloaded(bytes, nowMs) {
    if (this.stage !== Stage.downloading) this.enter(Stage.downloading, nowMs);
    this.downloadedBytes += bytes;
    this.doneMB = this.downloadedBytes / kMiB;
    this.sample(this.doneMB, nowMs);
  }

  setMedium(medium) {
    this.bd = medium.startsWith('BD-');
    this.dvd = this.bd || medium.startsWith('DVD');
  }

  enter(stage, nowMs) {
    this.stage = stage;
    this.stageStartMs = nowMs;
    this.percent = -1;
    this.doneMB = 0;
    this.totalMB = 0;
    this.samples = [];
  }

  sample(mb, nowMs) {
    this.samples.push({ ms: nowMs, mb });
    while (this.samples.length > 2 && nowMs - this.samples[0].ms > kSpeedWindowMs) this.samples.shift();
  }

  uploadStarted(totalBytes, nowMs) {
    this.enter(Stage.uploading, nowMs);
    this.uploadTotal = totalBytes;
    this.totalMB = totalBytes / kMiB;
    this.percent = 0;
    this.sample(0, nowMs);
  }

  uploadProgress(bytesDone, nowMs) {
    this.doneMB = bytesDone / kMiB;
    this.percent = this.uploadTotal > 0 ? (100 * bytesDone) / this.uploadTotal : 100;
    this.sample(this.doneMB, nowMs);
  }

  // Applies the event; true when the stage changed.
  apply(e, nowMs) {
    const before = this.stage;
    switch (e.kind) {
      case 'rank':
        if (this.stage !== Stage.queued) this.enter(Stage.queued, nowMs);
        this.rank = e.number;
        break;
      case 'writerStatus':
        this.writers.set(e.writer, { description: e.text, state: e.state, percent: e.number });
        if (this.stage === Stage.starting || this.stage === Stage.uploading) this.enter(Stage.queued, nowMs);
        break;
      case 'insertDisc':
        if (this.stage !== Stage.waitingDisc) {
          this.enter(Stage.waitingDisc, nowMs);
          this.prompt = [];
        }
        this.prompt.push(e.text);
        break;
      case 'stage': {
        const s = e.text;
        if (e.writer > 0) this.writer = e.writer;
        if (this.imageOnly && (s === 'writer reserved' || s === 'CD detected')) break;
        if (s === 'writer reserved') {
          if (this.stage !== Stage.waitingDisc) this.enter(Stage.waitingDisc, nowMs);
        } else if (s === 'CD detected') this.enter(Stage.preparing, nowMs);
        else if (s === 'blanking TOC') this.enter(Stage.blanking, nowMs);
        else if (s === 'dvd-format started') this.enter(Stage.formatting, nowMs);
        else if (s === 'making image') this.enter(Stage.imaging, nowMs);
        else if (s === 'cdrecord started' || s === 'growisofs started') {
          if (s === 'growisofs started') this.dvd = true;
          this.enter(Stage.writing, nowMs);
        } else if (s === 'fixating') {
          this.enter(Stage.fixating, nowMs);
          this.percent = 0;
        } else if (s === 'verifying') this.enter(Stage.verifying, nowMs);
        else if (s === 'CD was closed') this.messages.push(s);
        break;
      }
      case 'trackProgress':
        if (this.stage !== Stage.writing) this.enter(Stage.writing, nowMs);
        this.doneMB = e.done;
        this.totalMB = e.total;
        this.percent = e.total > 0 ? (100 * e.done) / e.total : 100;
        this.sample(this.doneMB, nowMs);
        break;
      case 'percent':
        if (this.stage === Stage.writing && this.dvd && this.totalMB > 0) break;
        this.percent = e.percent > 100 ? 100 : e.percent;
        break;
      case 'imageKBytes':
        this.doneMB = e.number / 1024;
        break;
      case 'toolOutput': {
        const b = this.stage === Stage.writing && this.dvd ? dvdBytes(e.text) : null;
        if (b !== null) {
          this.doneMB = b.done / kMiB;
          this.totalMB = b.total / kMiB;
          this.percent = (100 * b.done) / b.total;
          this.sample(this.doneMB, nowMs);
        }
        break;
      }
      case 'capacity':
        this.capacity = { total: e.total, used: e.used, free: e.free };
        break;
      case 'mediumRefused':
      case 'message':
        this.messages.push(e.text);
        break;
      case 'ok':
      case 'err':
        this.enter(Stage.done, nowMs);
        this.result = { ok: e.kind === 'ok', text: e.text };
        break;
      default:
        break;
    }
    return this.stage !== before;
  }

  // MiB per second over the last seconds; 0 when unknown.
  get speedMBs() {
    if (this.samples.length < 2 || this.totalMB === 0) return 0;
    const a = this.samples[0];
    const b = this.samples[this.samples.length - 1];
    if (b.ms - a.ms < 500) return 0;
    return ((b.mb - a.mb) * 1000) / (b.ms - a.ms);
  }

  // The writing speed as a multiple of the medium's single speed.
  get speedFactor() {
    if (this.stage !== Stage.writing) return 0;
    return this.speedMBs / (this.bd ? kSingleMBs.bd : this.dvd ? kSingleMBs.dvd : kSingleMBs.cd);
  }

  // Seconds left of the stage at nowMs; -1 when unknown.
  secondsLeft(nowMs) {
    const speed = this.speedMBs;
    if (speed > 0 && this.totalMB > this.doneMB && this.doneMB > 0) {
      return Math.floor((this.totalMB - this.doneMB) / speed + 0.5);
    }
    if (this.totalMB > 0 && this.doneMB >= this.totalMB) return 0;
    // From the percentage and the time the stage has taken so far, once
    // there is enough of both to judge by.
    const elapsed = (nowMs - this.stageStartMs) / 1000;
    if (this.percent >= 1 && this.percent < 100 && elapsed >= 1) {
      return Math.floor((elapsed * (100 - this.percent)) / this.percent + 0.5);
    }
    if (this.percent >= 100) return 0;
    return -1;
  }
}
