// SPDX-License-Identifier: GPL-2.0-or-later
// The line protocol on top of a transport: command lines out, reply lines
// in. Each command owes one final OK or ERR line; the HINT, INFO, tool and
// numbered lines that come before it belong to the oldest command still
// waiting. Commands may be sent ahead of their answers (the daemon reads
// them in order), which is how uploads keep the line busy.

const kHex = '0123456789ABCDEF';

// The argument word for text in the percent form of protocol 4 and later:
// printable ASCII as it is, every other character (and "%") escaped, so
// that blanks and non-ASCII names pass as one word. Null for "".
export function encodeArgument(text) {
  if (text === '') return null;
  let out = '';
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (code > 0xffff) {
      const high = 0xd800 + ((code - 0x10000) >> 10);
      const low = 0xdc00 + ((code - 0x10000) & 0x3ff);
      out += wide(high) + wide(low);
    } else if (code >= 33 && code <= 126 && ch !== '%') {
      out += ch;
    } else if (code < 256) {
      out += '%' + kHex[code >> 4] + kHex[code & 15];
    } else {
      out += wide(code);
    }
  }
  return out;
}

function wide(code) {
  return '%u' + code.toString(16).toUpperCase().padStart(4, '0');
}

// A name as the daemon writes it in listings ("%20", "%u00E9") back in
// its characters.
export function decodeName(text) {
  return text.replace(/%u([0-9A-Fa-f]{4})|%([0-9A-Fa-f]{2})/g, (all, four, two) =>
    String.fromCharCode(parseInt(four ?? two, 16)),
  );
}

// One reply line read for its kind: "ok", "err", "hint", "info", "tool"
// (with its tag), "numbered" (with its code and, from protocol 5 on, the
// writer index it names, -1 when none) or "other".
export function parseReplyLine(line, protocol = 5) {
  const blank = line.indexOf(' ');
  const head = blank < 0 ? line : line.slice(0, blank);
  let rest = blank < 0 ? '' : line.slice(blank + 1);
  const reply = { kind: 'other', tag: '', code: 0, writer: -1, text: '' };
  if (head === 'OK') reply.kind = 'ok';
  else if (head === 'ERR') reply.kind = 'err';
  else if (head === 'HINT') reply.kind = 'hint';
  else if (head === 'INFO') reply.kind = 'info';
  else if (head === 'CDRECORD' || head === 'MKISOFS' || head === 'QVLverify') {
    reply.kind = 'tool';
    reply.tag = head;
  } else if (/^[0-9]{1,9}$/.test(head)) {
    reply.kind = 'numbered';
    reply.code = Number(head);
    const m = protocol >= 5 ? /^W([0-9]{1,4})(?: |$)/.exec(rest) : null;
    if (m) {
      reply.writer = Number(m[1]);
      rest = rest.slice(m[0].length);
    }
  } else {
    reply.tag = head;
    rest = line;
  }
  reply.text = rest;
  return reply;
}

// What a daemon that served the greeting offers: its name, the feature
// words of its HINT lines and the welcome text.
export class Greeting {
  constructor() {
    this.server = '';
    this.hints = [];
    this.welcome = [];
  }

  has(feature) {
    return this.hints.some((h) => h === feature || h.startsWith(feature + ' '));
  }

  // The words after a feature ("maxSpeed 16" gives ["16"]), or null.
  values(feature) {
    const h = this.hints.find((x) => x === feature || x.startsWith(feature + ' '));
    return h === undefined ? null : h.split(/\s+/).slice(1);
  }

  // The DVD and Blu-ray media the writer offers (a line of medium names).
  get media() {
    const line = this.hints.find((h) => /^(DVD|BD)[-+]/.test(h));
    return line === undefined ? [] : line.trim().split(/\s+/);
  }
}

export class LineProtocol {
  // transport: an object with onBytes, onClose, sendText, sendBytes.
  constructor(transport) {
    this.transport = transport;
    this.protocol = 1;
    this.pending = []; // commands sent and not yet answered
    this.partial = [];
    this.decoder = new TextDecoder('utf-8');
    this.closed = false;
    this.onUnclaimed = () => {};
    // While an image is received: called with each 2048-byte sector that
    // follows a "701 sector N" line.
    this.onSector = null;
    this.rawWanted = 0;
    this.rawParts = [];
    transport.onBytes = (bytes) => this.received(bytes);
    transport.onClose = () => this.lost();
    // The greeting is answered like a command.
    this.greetingReply = this.expect(null);
  }

  received(bytes) {
    let i = 0;
    while (i < bytes.length) {
      if (this.rawWanted > 0) {
        // The raw bytes of an image sector announced by the line before.
        const n = Math.min(this.rawWanted, bytes.length - i);
        this.rawParts.push(bytes.slice(i, i + n));
        this.rawWanted -= n;
        i += n;
        if (this.rawWanted === 0) {
          const sector = concat(this.rawParts);
          this.rawParts = [];
          if (this.onSector !== null) this.onSector(sector);
        }
        continue;
      }
      const end = bytes.indexOf(10, i);
      if (end < 0) {
        this.partial.push(bytes.slice(i));
        break;
      }
      this.partial.push(bytes.subarray(i, end));
      i = end + 1;
      const whole = concat(this.partial);
      this.partial = [];
      this.line(this.decoder.decode(whole).replace(/\r$/, ''));
    }
  }

  line(text) {
    const reply = parseReplyLine(text, this.protocol);
    if (this.onSector !== null && reply.kind === 'numbered' && reply.code === 701) this.rawWanted = 2048;
    const head = this.pending[0];
    if (head === undefined) {
      this.onUnclaimed(reply);
      return;
    }
    if (reply.kind === 'ok' || reply.kind === 'err') {
      this.pending.shift();
      // The final reply carries the lines that came before it.
      reply.lines = head.lines;
      head.resolve(reply);
    } else {
      head.lines.push(reply);
      head.onLine(reply);
    }
  }

  lost() {
    this.closed = true;
    const waiting = this.pending;
    this.pending = [];
    for (const p of waiting) p.resolve({ kind: 'err', text: 'connection lost', lost: true, lines: p.lines });
  }

  expect(onLine) {
    return new Promise((resolve) => {
      const entry = { resolve, lines: [], onLine: onLine ?? (() => {}) };
      if (this.closed) resolve({ kind: 'err', text: 'connection lost', lost: true, lines: [] });
      else this.pending.push(entry);
    });
  }

  // Reads the greeting; resolves to a Greeting, rejects when refused.
  async greeting() {
    const entry = this.pending[0];
    const reply = await this.greetingReply;
    const g = new Greeting();
    for (const l of entry.lines) {
      if (l.kind === 'hint') g.hints.push(l.text);
      else if (l.kind === 'info' && g.server === '') g.server = l.text;
      else if (l.kind === 'info') g.welcome.push(l.text);
    }
    if (reply.kind !== 'ok') throw new Error(reply.text);
    return g;
  }

  // Sends the command (its words encoded already) and, when given, the
  // data bytes that follow it; resolves to the final reply. onLine sees
  // the lines before it.
  command(line, data = null, onLine = null) {
    const answer = this.expect(onLine);
    if (!this.closed) {
      this.transport.sendText(line + '\n');
      if (data !== null && data.byteLength > 0) this.transport.sendBytes(data);
    }
    return answer;
  }

  // Sends a line that owes no reply of its own (a cancel during a job).
  sendLine(line) {
    if (!this.closed) this.transport.sendText(line + '\n');
  }

  get waiting() {
    return this.pending.length;
  }
}

function concat(parts) {
  if (parts.length === 1) return parts[0];
  let n = 0;
  for (const p of parts) n += p.length;
  const out = new Uint8Array(n);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
