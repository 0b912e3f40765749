// SPDX-License-Identifier: GPL-2.0-or-later
// The WebSocket transport: one connection to the daemon's command protocol
// at /Quorvelin/connect on the page's own host and port. What it sends in
// text and binary messages is exactly the byte stream a command client
// writes; what it receives is handed on as bytes, in order, whatever the
// frame type. It knows nothing of lines or commands.

// The daemon closes a connection whose frame announces more than 1 MiB.
export const kMessageBytes = 1024 * 1024;

export class Transport {
  constructor(url = Transport.defaultUrl()) {
    this.url = url;
    this.socket = null;
    this.onBytes = () => {};
    this.onClose = () => {};
    this.encoder = new TextEncoder();
  }

  static defaultUrl() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    return `${scheme}//${location.host}/Quorvelin/connect`;
  }

  // Resolves once the connection is open; rejects when it cannot be made.
  open() {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(this.url);
      socket.binaryType = 'arraybuffer';
      let opened = false;
      socket.onopen = () => {
        opened = true;
        resolve();
      };
      socket.onmessage = (event) => {
        const data = event.data;
        this.onBytes(typeof data === 'string' ? this.encoder.encode(data) : new Uint8Array(data));
      };
      socket.onclose = (event) => {
        if (!opened) reject(new Error('no connection'));
        this.onClose(event);
      };
      this.socket = socket;
    });
  }

  get isOpen() {
    return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
  }

  sendText(text) {
    if (!this.isOpen) throw new Error('the connection is closed');
    this.socket.send(text);
  }

  // Sends the bytes in messages of at most kMessageBytes, the largest
  // frame the daemon takes.
  sendBytes(bytes) {
    if (!this.isOpen) throw new Error('the connection is closed');
    for (let at = 0; at < bytes.length; at += kMessageBytes) {
      this.socket.send(bytes.subarray(at, Math.min(bytes.length, at + kMessageBytes)));
    }
  }

  // Bytes handed to the socket and not yet sent.
  get buffered() {
    return this.socket === null ? 0 : this.socket.bufferedAmount;
  }

  // Resolves once at most limit bytes wait to be sent.
  async drain(limit) {
    while (this.isOpen && this.socket.bufferedAmount > limit) {
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
  }

  close() {
    if (this.socket !== null) this.socket.close(1000);
  }
}
