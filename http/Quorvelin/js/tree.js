// SPDX-License-Identifier: GPL-2.0-or-later
// The disc being composed: a tree of folders and files (the File objects
// the person chose or dropped), with sizes, and the changes a person makes
// to it: add, make a folder, rename, move, delete. Names are checked as
// the daemon checks paths: no "/", no "." or "..". Also the estimate of
// how much of a medium the tree fills.

export class DiscNode {
  // stored: for a file already in the session on the server (a reopened
  // project), {size, mtime} in place of a File.
  constructor(name, file = null, parent = null, stored = null) {
    this.name = name;
    this.file = file; // null for a folder
    this.stored = stored;
    this.parent = parent;
    this.children = file === null && stored === null ? [] : null;
    this.id = DiscNode.nextId++;
    this.mtime =
      stored !== null ? stored.mtime : file === null ? Math.floor(Date.now() / 1000) : Math.floor(file.lastModified / 1000);
    // In the server's session already: sent no more, and kept where it is
    // there (the session has no renaming).
    this.onServer = stored !== null;
  }

  get isFolder() {
    return this.file === null && this.stored === null;
  }

  get size() {
    if (this.stored !== null) return this.stored.size;
    if (!this.isFolder) return this.file.size;
    return this.children.reduce((sum, c) => sum + c.size, 0);
  }

  // The path on the disc, "a/b/c.txt".
  get path() {
    const parts = [];
    for (let n = this; n.parent !== null; n = n.parent) parts.unshift(n.name);
    return parts.join('/');
  }

  child(name) {
    return this.isFolder ? (this.children.find((c) => c.name === name) ?? null) : null;
  }
}
DiscNode.nextId = 1;

export function validName(name) {
  return name !== '' && name !== '.' && name !== '..' && !name.includes('/') && !/[\x00-\x1f]/.test(name);
}

export class DiscTree {
  constructor() {
    this.root = new DiscNode('');
    // Paths of items that were in the server's session and were removed
    // here: they are removed there before the next upload.
    this.removedOnServer = [];
  }

  get empty() {
    return this.root.children.length === 0;
  }

  // The folder at path (made with its parents when missing).
  folderAt(parts) {
    let folder = this.root;
    for (const part of parts) {
      if (!validName(part)) throw new Error(`bad name ${part}`);
      let next = folder.child(part);
      if (next === null || !next.isFolder) {
        if (next !== null) this.remove(next);
        next = new DiscNode(part, null, folder);
        folder.children.push(next);
        sortChildren(folder);
      }
      folder = next;
    }
    return folder;
  }

  // Adds file at the relative path ("photos/2024/a.jpg") below folder; a
  // file of the same path is replaced.
  addFile(relativePath, file, folder = this.root) {
    const parts = relativePath.split('/').filter((p) => p !== '');
    const name = parts.pop();
    if (name === undefined || !validName(name)) throw new Error(`bad name ${relativePath}`);
    const into = this.folderAt([...pathParts(folder), ...parts]);
    const old = into.child(name);
    if (old !== null) this.remove(old);
    const node = new DiscNode(name, file, into);
    into.children.push(node);
    sortChildren(into);
    return node;
  }

  makeFolder(parent, name) {
    if (!validName(name)) throw new Error(`bad name ${name}`);
    if (parent.child(name) !== null) throw new Error(`exists ${name}`);
    const node = new DiscNode(name, null, parent);
    parent.children.push(node);
    sortChildren(parent);
    return node;
  }

  rename(node, name) {
    if (node.onServer) throw new Error(`on the server ${node.name}`);
    if (!validName(name)) throw new Error(`bad name ${name}`);
    const other = node.parent.child(name);
    if (other !== null && other !== node) throw new Error(`exists ${name}`);
    node.name = name;
    sortChildren(node.parent);
  }

  // Moves node into the folder target (not into itself or below).
  move(node, target) {
    if (node.onServer) throw new Error(`on the server ${node.name}`);
    for (let t = target; t !== null; t = t.parent) if (t === node) throw new Error('into itself');
    if (target.child(node.name) !== null) throw new Error(`exists ${node.name}`);
    this.remove(node);
    node.parent = target;
    target.children.push(node);
    sortChildren(target);
  }

  remove(node) {
    const siblings = node.parent.children;
    siblings.splice(siblings.indexOf(node), 1);
  }

  // Removes node as the person's change: one that is in the server's
  // session is noted for removal there.
  discard(node) {
    if (node.onServer) this.removedOnServer.push(node.path);
    this.remove(node);
  }

  // The folders a node may move into: the root (null) and every folder
  // that is neither the node nor below it nor its present parent.
  targetsFor(node) {
    const out = node.parent === this.root ? [] : [null];
    for (const n of this.walk()) {
      if (!n.isFolder || n === node.parent) continue;
      let inside = false;
      for (let t = n; t !== null; t = t.parent) if (t === node) inside = true;
      if (!inside) out.push(n);
    }
    return out;
  }

  // A stored file or folder of a reopened session at path.
  addStored(relativePath, stored) {
    const parts = relativePath.split('/').filter((p) => p !== '');
    const name = parts.pop();
    if (name === undefined || !validName(name)) throw new Error(`bad name ${relativePath}`);
    const into = this.folderAt(parts);
    for (let f = into; f !== this.root; f = f.parent) f.onServer = true;
    const old = into.child(name);
    if (old !== null) this.remove(old);
    let node;
    if (stored === null) {
      node = new DiscNode(name, null, into);
      node.onServer = true;
    } else node = new DiscNode(name, null, into, stored);
    into.children.push(node);
    sortChildren(into);
    return node;
  }

  // Everything is in the server's session now.
  markStored() {
    for (const n of this.walk()) {
      if (!n.isFolder && !n.onServer) n.stored = { size: n.file.size, mtime: n.mtime };
      n.onServer = true;
    }
    this.removedOnServer = [];
  }

  find(id) {
    for (const n of this.walk()) if (n.id === id) return n;
    return null;
  }

  // Every node below the root, each folder before what it holds.
  *walk(folder = this.root) {
    for (const c of folder.children) {
      yield c;
      if (c.isFolder) yield* this.walk(c);
    }
  }

  get bytes() {
    return this.root.size;
  }

  // Bytes still to be sent: the files not in the server's session.
  get newBytes() {
    let n = 0;
    for (const c of this.walk()) if (!c.isFolder && !c.onServer) n += c.size;
    return n;
  }

  get files() {
    let n = 0;
    for (const c of this.walk()) if (!c.isFolder) n++;
    return n;
  }

  // Bytes the image of the tree takes: each file in whole 2048-byte
  // sectors, a sector per directory entry, and the image's own start.
  get imageBytes() {
    let sectors = 200;
    for (const c of this.walk()) {
      sectors += 1 + (c.isFolder ? 0 : Math.ceil(c.size / 2048));
    }
    return sectors * 2048;
  }
}

function pathParts(folder) {
  return folder.path === '' ? [] : folder.path.split('/');
}

function sortChildren(folder) {
  folder.children.sort((a, b) =>
    a.isFolder !== b.isFolder ? (a.isFolder ? -1 : 1) : a.name.localeCompare(b.name),
  );
}

// What a blank disc of each medium holds, in bytes.
export const kCapacity = {
  'CD-R': 737280000,
  'CD-RW': 737280000,
  'DVD-R': 4700372992,
  'DVD-RW': 4700372992,
  'DVD+R': 4700372992,
  'DVD+RW': 4700372992,
  'BD-R': 25025314816,
  'BD-RE': 25025314816,
};

// Adds what a drop brought (files and whole folders) into folder;
// resolves once every folder has been read.
export async function addDropped(tree, items, folder = tree.root) {
  const entries = [];
  for (const item of items) {
    const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
    if (entry !== null) entries.push(entry);
  }
  for (const entry of entries) await addEntry(tree, entry, '', folder);
}

async function addEntry(tree, entry, prefix, folder) {
  const path = prefix + entry.name;
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    tree.addFile(path, file, folder);
  } else if (entry.isDirectory) {
    tree.folderAt([...pathParts(folder), ...path.split('/')]);
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      for (const e of batch) await addEntry(tree, e, path + '/', folder);
    }
  }
}
