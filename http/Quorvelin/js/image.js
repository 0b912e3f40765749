// SPDX-License-Identifier: GPL-2.0-or-later
// Where a downloaded ISO image goes: straight into a file the person
// chooses where the browser offers streaming file writes, otherwise into
// memory and then to the browser's downloads, up to a limit.

// The most a browser without streaming writes keeps in memory.
export const kMemoryLimit = 2 * 1024 * 1024 * 1024;

export class ImageTooBig extends Error {}

// A sink with write(bytes) and close() (resolves once the file is
// complete) and abort(); rejects when the person cancels the file dialog.
export async function imageSink(name, expectedBytes) {
  if (typeof window.showSaveFilePicker === 'function') {
    const handle = await window.showSaveFilePicker({
      suggestedName: name,
      types: [{ description: 'ISO 9660', accept: { 'application/x-iso9660-image': ['.iso'] } }],
    });
    const writable = await handle.createWritable();
    let chain = Promise.resolve();
    return {
      streamed: true,
      write(bytes) {
        chain = chain.then(() => writable.write(bytes));
      },
      async close() {
        await chain;
        await writable.close();
      },
      abort() {
        writable.abort().catch(() => {});
      },
    };
  }
  if (expectedBytes > kMemoryLimit) throw new ImageTooBig(name);
  const parts = [];
  let size = 0;
  return {
    streamed: false,
    write(bytes) {
      size += bytes.length;
      if (size > kMemoryLimit) throw new ImageTooBig(name);
      parts.push(bytes);
    },
    async close() {
      const url = URL.createObjectURL(new Blob(parts, { type: 'application/x-iso9660-image' }));
      const link = document.createElement('a');
      link.href = url;
      link.download = name;
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    },
    abort() {
      parts.length = 0;
    },
  };
}
