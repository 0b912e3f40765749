// The upload of a disc tree into the open session: a "mkdir" per folder,
// "putFile" with the data for a small file, "putFileStart",
// "putFileContinue" chunks and "putFileEnd" for a large one. Commands go
// out ahead of their answers, a bounded number at a time and with a
// bounded amount of data waiting in the socket, so the line stays busy
// without filling the browser's memory. The first refusal stops the
// upload; its text names the file.

import { encodeArgument } from './protocol.js';

export const kChunkBytes = 256 * 1024;
const kInFlight = 16;
const kBufferedBytes = 4 * 1024 * 1024;

export class UploadError extends Error {}

// Sends the tree; onProgress(bytesAcknowledged, totalBytes, path) after
// each answer. Resolves when every command was answered.
export async function uploadTree(protocol, transport, tree, onProgress, cancelled = () => false) {
  const total = tree.bytes;
  let acknowledged = 0;
  let error = null;
  const inFlight = [];

  const send = async (words, data, path, bytes) => {
    while (inFlight.length >= kInFlight) await inFlight[0];
    await transport.drain(kBufferedBytes);
    if (error !== null) return;
    if (cancelled()) {
      error = new UploadError('cancelled');
      return;
    }
    const answer = protocol.command(words.join(' '), data).then((reply) => {
      inFlight.splice(inFlight.indexOf(answer), 1);
      if (reply.kind === 'err' && error === null) error = new UploadError(`${path}: ${reply.text}`);
      acknowledged += bytes;
      onProgress(acknowledged, total, path);
    });
    inFlight.push(answer);
  };

  for (const node of tree.walk()) {
    if (error !== null) break;
    const name = encodeArgument(node.path);
    if (node.isFolder) {
      await send(['mkdir', name, '755', String(node.mtime)], null, node.path, 0);
      continue;
    }
    const file = node.file;
    if (file.size < kChunkBytes) {
      const data = new Uint8Array(await file.arrayBuffer());
      await send(['putFile', name, String(data.length), '644', String(node.mtime)], data, node.path, data.length);
      continue;
    }
    await send(['putFileStart', name], null, node.path, 0);
    for (let at = 0; at < file.size && error === null; at += kChunkBytes) {
      const data = new Uint8Array(await file.slice(at, at + kChunkBytes).arrayBuffer());
      await send(['putFileContinue', String(data.length)], data, node.path, data.length);
    }
    await send(['putFileEnd', '644', String(node.mtime)], null, node.path, 0);
  }
  while (inFlight.length > 0) await inFlight[0];
  if (error !== null) throw error;
}
