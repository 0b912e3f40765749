// SPDX-License-Identifier: GPL-2.0-or-later
// Saved discs: a project is the user's kept session on the server (the
// files, uploaded once) and a project file of the same name that records
// the tree in the daemon's project words, one line each:
//   type data
//   medium <medium>
//   mkdir <path> <mode> <mtime>
//   add <path> <size> <mtime>
// (paths in the argument encoding of the protocol). Reading the listings
// and the recorded lines back into a tree is done here; the commands are
// sent by the application.

import { encodeArgument, decodeName } from './protocol.js';
import { DiscTree, validName } from './tree.js';

// The recorded lines of tree.
export function projectLines(tree, medium) {
  const lines = ['type data', `medium ${encodeArgument(medium) ?? 'CD-R'}`];
  for (const node of tree.walk()) {
    const path = encodeArgument(node.path);
    if (node.isFolder) lines.push(`mkdir ${path} 755 ${node.mtime}`);
    else lines.push(`add ${path} ${node.size} ${node.mtime}`);
  }
  return lines;
}

// The tree and medium of a project's recorded lines ({tree, medium,
// files}); lines of other kinds are left out.
export function projectTree(lines) {
  const tree = new DiscTree();
  let medium = '';
  let files = 0;
  for (const line of lines) {
    const w = line.split(' ');
    if (w[0] === 'medium' && w.length === 2) medium = decodeName(w[1]);
    else if (w[0] === 'mkdir' && w.length === 4) tree.addStored(decodeName(w[1]), null);
    else if (w[0] === 'add' && w.length === 4) {
      const size = Number(w[2]);
      const mtime = Number(w[3]);
      if (!Number.isSafeInteger(size) || size < 0 || !Number.isSafeInteger(mtime)) continue;
      tree.addStored(decodeName(w[1]), { size, mtime });
      files++;
    }
  }
  return { tree, medium, files };
}

// The projects of a listProjects answer (its HINT lines' texts):
// {name, sizeKB, files, tracks, mtime}.
export function parseProjects(texts) {
  const out = [];
  for (const text of texts) {
    const w = text.split(' ');
    if (w.length !== 5) continue;
    const [sizeKB, files, tracks, mtime] = w.slice(1).map(Number);
    out.push({ name: decodeName(w[0]), sizeKB, files, tracks, mtime, saved: true });
  }
  return out.sort((a, b) => a.name.localeCompare(b.name));
}

// Whether name may name a saved disc (one entry of the user's folder).
export function validProjectName(name) {
  return validName(name) && name.length <= 200;
}
