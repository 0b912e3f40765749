// SPDX-License-Identifier: GPL-2.0-or-later
// The one state object the views draw from, and the redraw: whoever
// changes the state calls changed(), and every view redraws once, after
// the current task, from the state as it then is.

import { DiscTree } from './tree.js';
import { TrackList } from './tracks.js';

export const state = {
  phase: 'connecting', // connecting, login, compose, burning, disconnected
  connectionError: '',
  greeting: null,
  user: '',
  loginError: '',
  accountMessage: '',
  passwordMessage: '',
  busy: false,
  mode: 'data', // data or audio
  tree: new DiscTree(),
  treeVersion: 0,
  tracks: new TrackList(),
  tracksVersion: 0,
  treeError: '',
  renaming: -1, // the id of the node whose name is being edited
  moving: -1, // the id of the node whose folder chooser is open
  focus: null, // {id, part}: the row's button that gets the focus after the redraw
  announcement: { text: '', n: 0 }, // the last change announced in the live region
  options: {
    medium: 'CD-R',
    speed: 0,
    copies: 1,
    volume: '',
    joliet: true,
    rockRidge: true,
    hfs: false,
    multi: false,
    verify: false,
    manifest: false,
    dummy: false,
    key: '',
    acceptKey: '',
  },
  // The saved disc being composed ({name, extraFiles}: files of its
  // session that the page does not list), null for a new one.
  project: null,
  projects: { list: [], loaded: false, message: '' },
  discLeftOpen: false, // the last disc written was left open for more sessions
  job: null, // {model, upload: {done, total}, cancelled, writerName, error}
  status: { writers: [], error: '', loaded: false },
};

const views = [];
let scheduled = false;

export function addView(view) {
  views.push(view);
}

export function changed() {
  if (scheduled) return;
  scheduled = true;
  queueMicrotask(() => {
    scheduled = false;
    for (const v of views) v(state);
  });
}
