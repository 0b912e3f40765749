// SPDX-License-Identifier: GPL-2.0-or-later
// The upload of a disc into the open session. A data disc's tree goes as
// a "mkdir" per folder, "putFile" with the data for a small file, and
// "putFileStart", "putFileContinue" chunks and "putFileEnd" for a large
// one; an audio CD's tracks as "putTrack <type>" with the first chunk and
// "putTrack continue" with the others. Commands go out ahead of their
// answers, a bounded number at a time and with a bounded amount of data
// waiting in the socket, so the line stays busy without filling the
// browser's memory. The first refusal stops the upload; its text names
// the file. A HINT line before an answer (the server holds uploads back
// while a writer writes a disc, and says which) goes to onHint, so that
// the wait never looks like a hang.

import { encodeArgument } from './protocol.js';

export const kChunkBytes = 256 * 1024;
const kInFlight = 16;
const kBufferedBytes = 4 * 1024 * 1024;

export class UploadError extends Error {}

// Sends commands ahead of their answers and counts the bytes answered.
class Sender {
  constructor(protocol, transport, total, onProgress, cancelled, onHint) {
    Object.assign(this, { protocol, transport, total, onProgress, cancelled, onHint });
    this.acknowledged = 0;
    this.error = null;
    this.inFlight = [];
  }

  get stopped() {
    return this.error !== null;
  }

  async send(line, data, name) {
    while (this.inFlight.length >= kInFlight) await this.inFlight[0];
    await this.transport.drain(kBufferedBytes);
    if (this.error === null && this.cancelled()) this.error = new UploadError('cancelled');
    if (this.error !== null) return;
    const bytes = data === null ? 0 : data.length;
    const onLine = (l) => {
      if (l.kind === 'hint') this.onHint(l);
    };
    const answer = this.protocol.command(line, data, onLine).then((reply) => {
      this.inFlight.splice(this.inFlight.indexOf(answer), 1);
      if (reply.kind === 'err' && this.error === null) this.error = new UploadError(`${name}: ${reply.text}`);
      this.acknowledged += bytes;
      this.onProgress(this.acknowledged, this.total, name);
    });
    this.inFlight.push(answer);
  }

  // Resolves once every command was answered; throws the first refusal.
  async finish() {
    while (this.inFlight.length > 0) await this.inFlight[0];
    if (this.error !== null) throw this.error;
  }
}

async function chunk(file, at) {
  return new Uint8Array(await file.slice(at, at + kChunkBytes).arrayBuffer());
}

// Sends the tree; onProgress(bytesAnswered, totalBytes, path) after each
// answer, onHint(reply) for each HINT line. Resolves when every command was
// answered.
export async function uploadTree(protocol, transport, tree, onProgress, cancelled = () => false, onHint = () => {}) {
  const s = new Sender(protocol, transport, tree.bytes, onProgress, cancelled, onHint);
  for (const node of tree.walk()) {
    if (s.stopped) break;
    const name = encodeArgument(node.path);
    if (node.isFolder) {
      await s.send(`mkdir ${name} 755 ${node.mtime}`, null, node.path);
    } else if (node.file.size < kChunkBytes) {
      const data = await chunk(node.file, 0);
      await s.send(`putFile ${name} ${data.length} 644 ${node.mtime}`, data, node.path);
    } else {
      await s.send(`putFileStart ${name}`, null, node.path);
      for (let at = 0; at < node.file.size && !s.stopped; at += kChunkBytes) {
        const data = await chunk(node.file, at);
        await s.send(`putFileContinue ${data.length}`, data, node.path);
      }
      await s.send(`putFileEnd 644 ${node.mtime}`, null, node.path);
    }
  }
  await s.finish();
}

// Sends the tracks of an audio CD in their order.
export async function uploadTracks(protocol, transport, list, onProgress, cancelled = () => false, onHint = () => {}) {
  const s = new Sender(protocol, transport, list.bytes, onProgress, cancelled, onHint);
  for (const track of list.tracks) {
    let type = track.type;
    for (let at = 0; at < track.file.size && !s.stopped; at += kChunkBytes) {
      const data = await chunk(track.file, at);
      await s.send(`putTrack ${type} ${data.length}`, data, track.name);
      type = 'continue';
    }
  }
  await s.finish();
}
