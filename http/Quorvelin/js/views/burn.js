// SPDX-License-Identifier: GPL-2.0-or-later
// The burn view: the button that starts the job, cancel, and what the job
// is doing: upload progress, the place in the queue, the request to insert
// a disc (prominent, with the writer's name), megabytes written, speed,
// time left, fixation and verification, and the result. Stage changes and
// the disc request are announced in the live regions.

import { t, sizeText, numberText, durationText } from '../i18n.js';
import { Stage } from '../progress.js';
import { kCapacity } from '../tree.js';
import { kCdSeconds } from '../tracks.js';

export function mountBurn(actions) {
  const section = document.getElementById('burn-view');
  const burn = document.getElementById('burn-button');
  const cancel = document.getElementById('cancel-button');
  const stage = document.getElementById('job-stage');
  const bar = document.getElementById('job-bar');
  const figures = document.getElementById('job-figures');
  const queue = document.getElementById('job-queue');
  const prompt = document.getElementById('disc-prompt');
  const promptWriter = document.getElementById('disc-prompt-writer');
  const promptText = document.getElementById('disc-prompt-text');
  const writers = document.getElementById('job-writers');
  const result = document.getElementById('job-result');
  const why = document.getElementById('burn-why');
  const live = document.getElementById('live');
  const urgent = document.getElementById('live-urgent');
  const blank = document.getElementById('blank-button');
  const image = document.getElementById('image-button');
  image.addEventListener('click', () => actions.downloadImage());
  const blankMode = document.getElementById('blank-mode');
  const copyBox = document.getElementById('copy-box');
  const copyCopies = document.getElementById('copy-copies');
  const copyButton = document.getElementById('copy-button');
  const drives = document.getElementById('job-drives');
  const discOpen = document.getElementById('disc-open');
  copyButton.addEventListener('click', () => actions.copyDisc(Number(copyCopies.value) || 1));
  burn.addEventListener('click', () => actions.burn());
  blank.addEventListener('click', () => actions.blank(blankMode.value));
  cancel.addEventListener('click', () => actions.cancel());
  let announced = '';
  let prompted = '';

  return (state) => {
    section.hidden = !(state.phase === 'compose' || state.phase === 'burning');
    const job = state.job;
    const running = state.phase === 'burning';
    const reason = burnBlocked(state);
    burn.disabled = running || reason !== '';
    why.textContent = running ? '' : reason;
    cancel.hidden = !running;
    blank.disabled = running;
    image.disabled = running || state.mode !== 'data' || state.tree.empty;
    image.hidden = state.mode !== 'data';
    blankMode.disabled = running;
    const g = state.greeting;
    copyBox.hidden = !(g !== null && g.has('copySupport'));
    const maxCopies = g === null ? 1 : Number((g.values('maxCopies') ?? [])[0]) || 1;
    copyCopies.max = String(maxCopies);
    copyCopies.disabled = running || maxCopies <= 1;
    copyButton.disabled = running;
    discOpen.hidden = running || !state.discLeftOpen;
    cancel.disabled = job !== null && job.cancelled;
    const panel = document.getElementById('job-panel');
    panel.hidden = job === null;
    if (job === null) return;
    const m = job.model;
    const now = performance.now();
    stage.textContent = t('stage.' + m.stage);
    stage.dataset.stage = m.stage;
    if (m.percent >= 0 && m.stage !== Stage.done) {
      bar.value = Math.round(m.percent * 10);
      bar.max = 1000;
      bar.hidden = false;
    } else {
      bar.removeAttribute('value');
      bar.hidden = m.stage === Stage.done;
    }
    const parts = [];
    if (m.stage === Stage.uploading) {
      parts.push(t('job.uploaded', { done: sizeText(job.upload.done), total: sizeText(job.upload.total) }));
    } else if (m.stage === Stage.downloading) {
      parts.push(t('job.received', { done: numberText(m.doneMB) }));
    } else if (m.totalMB > 0) {
      parts.push(t('job.written', { done: numberText(m.doneMB), total: numberText(m.totalMB) }));
    }
    if (m.speedFactor > 0) parts.push(t('job.speedFactor', { factor: numberText(m.speedFactor) }));
    if (m.speedMBs > 0) parts.push(t('job.speed', { speed: numberText(m.speedMBs) }));
    const left = m.secondsLeft(now);
    if (left >= 0 && m.stage !== Stage.done) parts.push(t('job.left', { time: durationText(left) }));
    figures.textContent = parts.join(' \u00b7 ');
    if (m.stage === Stage.queued && m.rank >= 0) queue.textContent = t('job.rank', { rank: m.rank });
    else if (m.stage === Stage.uploading) queue.textContent = job.upload.paused;
    else queue.textContent = '';

    const waiting = m.stage === Stage.waitingDisc;
    prompt.hidden = !waiting;
    if (waiting) {
      promptWriter.textContent = job.writerName
        ? t('job.insertInto', { writer: job.writerName })
        : t('job.insert');
      promptText.textContent = m.prompt.join(' ');
      const said = promptWriter.textContent + ' ' + promptText.textContent;
      if (said !== prompted) {
        prompted = said;
        urgent.textContent = said;
      }
    }
    const said = [];
    if (job.kind === 'copy') {
      if (job.source) said.push(t('copy.source', { drive: job.source }));
      if (job.copyNumber > 0) said.push(t('copy.number', { copy: job.copyNumber, copies: job.copies }));
    }
    drives.textContent = said.join(' \u00b7 ');
    if (job.board !== null && job.board.writers.length > 0) {
      writers.replaceChildren(...job.board.writers.map((w) => boardRow(w)));
    } else writers.replaceChildren(
      ...[...m.writers].map(([n, w]) => {
        const li = document.createElement('li');
        li.textContent = t('job.writerState', {
          number: n,
          writer: w.description,
          state: w.state + (w.percent >= 0 ? ` ${w.percent}%` : ''),
        });
        return li;
      }),
    );
    writers.hidden = writers.childElementCount === 0;
    result.hidden = m.result === null && !job.error;
    result.classList.toggle('problem', (m.result !== null && !m.result.ok) || !!job.error);
    if (job.error) result.textContent = job.error;
    else if (m.result !== null) {
      result.textContent = m.result.ok
        ? t({ blank: 'job.blanked', image: 'job.imaged', save: 'job.saved', copy: 'job.copied' }[job.kind] ?? 'job.success', {
            text: m.result.text,
            name: job.name ?? '',
            copies: job.copies,
          })
        : t(job.kind === 'save' ? 'job.notSaved' : 'job.failed', { text: m.result.text });
    }
    const say = result.hidden ? stage.textContent : result.textContent;
    if (say !== announced) {
      announced = say;
      live.textContent = say;
    }
  };
}

// One writer of a job with several copies: its copy and what it does, or
// how its copies ended.
function boardRow(w) {
  const li = document.createElement('li');
  li.dataset.writer = String(w.number);
  const parts = [];
  if (w.copy > 0) {
    parts.push(
      t('board.copy', {
        copy: w.copy,
        state: t('board.state.' + w.state.split(' ')[0], { percent: w.percent }),
      }),
    );
  } else if (w.state !== '' && w.done.length === 0) parts.push(t('board.waiting'));
  if (w.done.length > 0) parts.push(t('board.written', { copies: w.done.join(', ') }));
  if (w.failed > 0) parts.push(t('board.failed', { copy: w.failed, text: w.result }));
  else if (w.result !== '') parts.push(t('board.stopped', { text: w.result }));
  if (parts.length === 0) parts.push(t('board.none'));
  li.textContent = t('board.writer', { number: w.number, writer: w.description, what: parts.join('; ') });
  return li;
}

// Why the burn button is off, "" when it is on.
function burnBlocked(state) {
  if (state.mode === 'audio') {
    const seconds = state.tracks.seconds;
    if (state.tracks.empty) return t('burn.emptyAudio');
    if (seconds === null) return t('compose.measuring');
    if (seconds > kCdSeconds) return t('burn.tooLong');
    return '';
  }
  if (state.tree.empty) return t('burn.empty');
  if (state.tree.imageBytes > (kCapacity[state.options.medium] ?? kCapacity['CD-R'])) {
    return t('burn.tooBig');
  }
  return '';
}
