// SPDX-License-Identifier: GPL-2.0-or-later
// The writers of one job, each on its own: which writer writes which copy,
// what it does now with its percentage, and how its copies ended. The
// daemon tells the connection's own writer in the job's lines; the other
// writers of a job with several copies write in threads of their own that
// send no lines, so the board also follows the status answer
// (/status.json), taking the writers reserved by this user (all busy
// writers where the server does not name users).

const kBusy = ['blanking', 'writing', 'fixating', 'verifying', 'creating image'];

export class WriterBoard {
  constructor(user, copies) {
    this.user = user;
    this.copies = copies;
    this.nextCopy = 1;
    this.entries = new Map(); // writer number -> entry
    this.source = null; // {number, description}: the drive a copy reads
  }

  entry(number, description) {
    let e = this.entries.get(number);
    if (e === undefined) {
      // copy: the copy being written (0: none); failed: the copy that the
      // job's failure stopped; result: that failure's text.
      // left: a copy the writer let go before its end was seen.
      e = { number, description, copy: 0, left: 0, state: '', percent: -1, done: [], failed: 0, result: '' };
      this.entries.set(number, e);
    }
    return e;
  }

  // One status answer's writers.
  observe(writers) {
    for (const w of writers) {
      const mine = w.reservedBy === undefined ? w.state !== 'free' : w.reservedBy.startsWith(this.user + '@');
      if (this.source !== null && w.number === this.source.number) continue;
      if (!mine && !this.entries.has(w.number)) continue;
      if (w.state === 'reading') {
        this.source = { number: w.number, description: w.description };
        this.entries.delete(w.number);
        continue;
      }
      const e = this.entry(w.number, w.description);
      const busy = kBusy.includes(w.state);
      if (busy && e.left > 0) {
        // A writer goes on only after a copy that went through.
        e.done.push(e.left);
        e.left = 0;
      }
      if (busy && e.copy === 0 && this.nextCopy <= this.copies) e.copy = this.nextCopy++;
      if (!busy && e.copy > 0 && kBusy.includes(e.state)) {
        // The writer let the copy go: written when it got through to the
        // end, else the job's last word tells.
        if (e.state !== 'writing' || e.percent >= 100) e.done.push(e.copy);
        else e.left = e.copy;
        e.copy = 0;
      }
      e.state = w.state;
      e.percent = typeof w.percent === 'number' ? w.percent : -1;
    }
  }

  // The job's last word: every copy still open ends with it.
  finish(ok, text) {
    for (const e of this.entries.values()) {
      const open = e.copy > 0 ? e.copy : e.left;
      if (open > 0 && ok) e.done.push(open);
      else if (!ok) {
        e.failed = open;
        e.result = text;
      }
      e.copy = 0;
      e.left = 0;
      e.state = '';
      e.percent = -1;
    }
  }

  get writers() {
    return [...this.entries.values()].sort((a, b) => a.number - b.number);
  }
}
