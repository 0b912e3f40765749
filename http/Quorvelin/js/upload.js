// SPDX-License-Identifier: GPL-2.0-or-later
// The upload of a disc into the open session. A data disc's tree goes as
// a "mkdir" per folder, "putFile" with the data for a small file, and
// "putFileStart", "putFileContinue" chunks and "putFileEnd" for a large
// one; an audio CD's tracks as "putTrack <type>" with the first chunk and
// "putTrack continue" with the others. Commands go out ahead of their
// answers, a bounded number at a time and with a bounded number of bytes
// not yet answered (the answers, which come as messages, pace the
// sending: no polling of the socket's buffer), so the line stays busy
// without filling the browser's memory. Chunks are large, so that a
// gigabyte takes a few hundred commands and answers, and the next chunk
// is read from the file while the one before is on its way. The first
// refusal stops the upload; its text names the file. A HINT line before
// an answer (the server holds uploads back while a writer writes a disc,
// and says which) goes to onHint, so that the wait never looks like a
// hang.

import { encodeArgument } from './protocol.js';

export const kChunkBytes = 16 * 1024 * 1024;
const kInFlight = 64;
const kWindowBytes = 64 * 1024 * 1024;
// Chunks read ahead of the one being sent: the browser reads files
// fastest with a few reads at once.
const kReadAhead = 4;

export class UploadError extends Error {}

// Sends commands ahead of their answers and counts the bytes answered.
class Sender {
  constructor(protocol, transport, total, onProgress, cancelled, onHint) {
    Object.assign(this, { protocol, transport, total, onProgress, cancelled, onHint });
    this.acknowledged = 0;
    this.unanswered = 0;
    this.error = null;
    this.inFlight = [];
  }

  get stopped() {
    return this.error !== null;
  }

  async send(line, data, name) {
    const bytes = data === null ? 0 : data.length;
    while (
      this.inFlight.length >= kInFlight ||
      (this.inFlight.length > 0 && this.unanswered + bytes > kWindowBytes)
    ) {
      await this.inFlight[0];
    }
    if (this.error === null && this.cancelled()) this.error = new UploadError('cancelled');
    if (this.error !== null) return;
    this.unanswered += bytes;
    const onLine = (l) => {
      if (l.kind === 'hint') this.onHint(l);
    };
    const answer = this.protocol.command(line, data, onLine).then((reply) => {
      this.inFlight.splice(this.inFlight.indexOf(answer), 1);
      if (reply.kind === 'err' && this.error === null) this.error = new UploadError(`${name}: ${reply.text}`);
      this.unanswered -= bytes;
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

// The chunks of the files in order, each read kReadAhead chunks before it
// is wanted: next() resolves to the next chunk's bytes.
class ReadAhead {
  constructor(files) {
    this.pieces = [];
    for (const file of files) {
      for (let at = 0; at < file.size; at += kChunkBytes) this.pieces.push({ file, at });
    }
    this.started = 0;
    this.reads = [];
    this.fill();
  }

  fill() {
    while (this.reads.length < kReadAhead && this.started < this.pieces.length) {
      const { file, at } = this.pieces[this.started++];
      const read = chunk(file, at);
      read.catch(() => {}); // a failed read is reported when it is wanted
      this.reads.push(read);
    }
  }

  next() {
    const read = this.reads.shift();
    this.fill();
    return read;
  }
}

// Sends the tree (what the server's session holds already stays there);
// onProgress(bytesAnswered, totalBytes, path) after each
// answer, onHint(reply) for each HINT line. Resolves when every command was
// answered.
export async function uploadTree(protocol, transport, tree, onProgress, cancelled = () => false, onHint = () => {}) {
  const s = new Sender(protocol, transport, tree.newBytes, onProgress, cancelled, onHint);
  // What was removed here goes from the server's session first.
  for (const path of tree.removedOnServer) await s.send(`remove ${encodeArgument(path)}`, null, path);
  const nodes = [...tree.walk()].filter((n) => !n.onServer);
  const reads = new ReadAhead(nodes.filter((n) => !n.isFolder).map((n) => n.file));
  for (const node of nodes) {
    if (s.stopped) break;
    const name = encodeArgument(node.path);
    if (node.isFolder) {
      await s.send(`mkdir ${name} 755 ${node.mtime}`, null, node.path);
    } else if (node.file.size < kChunkBytes) {
      const data = node.file.size === 0 ? new Uint8Array(0) : await reads.next();
      await s.send(`putFile ${name} ${data.length} 644 ${node.mtime}`, data, node.path);
    } else {
      await s.send(`putFileStart ${name}`, null, node.path);
      for (let at = 0; at < node.file.size && !s.stopped; at += kChunkBytes) {
        const data = await reads.next();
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
