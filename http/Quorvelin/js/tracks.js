// SPDX-License-Identifier: GPL-2.0-or-later
// The tracks of an audio CD, in the order they are played: WAV, MP3 and
// Ogg Vorbis files with their durations, measured by decoding them in the
// browser. The total against the playing time of a CD.

// Seconds of music a CD holds (80 minutes).
export const kCdSeconds = 80 * 60;

// The daemon's track type of a file by its name, or null.
export function trackType(name) {
  const m = /\.(wav|mp3|ogg)$/i.exec(name);
  return m ? m[1].toLowerCase() : null;
}

let nextId = 1;

export class TrackList {
  constructor() {
    this.tracks = []; // {id, name, file, type, seconds (null until measured, -1 unknown)}
  }

  get empty() {
    return this.tracks.length === 0;
  }

  get bytes() {
    return this.tracks.reduce((sum, t) => sum + t.file.size, 0);
  }

  // Seconds of all tracks, with 2 seconds of pause before each but the
  // first; null while one is still being measured.
  get seconds() {
    let sum = 0;
    for (const t of this.tracks) {
      if (t.seconds === null) return null;
      sum += Math.max(0, t.seconds);
    }
    return sum + 2 * Math.max(0, this.tracks.length - 1);
  }

  // Adds the file as the last track; its type must be one of the given.
  add(file, name, types) {
    const type = trackType(name);
    if (type === null || !types.includes(type)) throw new Error(name);
    const track = { id: nextId++, name, file, type, seconds: null };
    this.tracks.push(track);
    return track;
  }

  remove(id) {
    this.tracks = this.tracks.filter((t) => t.id !== id);
  }

  // Moves the track by step places (-1 up, +1 down).
  shift(id, step) {
    const at = this.tracks.findIndex((t) => t.id === id);
    const to = at + step;
    if (at < 0 || to < 0 || to >= this.tracks.length) return;
    const [t] = this.tracks.splice(at, 1);
    this.tracks.splice(to, 0, t);
  }
}

// The playing time of the file in seconds, -1 when the browser cannot
// decode it.
export async function measure(file) {
  try {
    const context = new OfflineAudioContext(2, 1, 44100);
    const audio = await context.decodeAudioData(await file.arrayBuffer());
    return audio.duration;
  } catch {
    return -1;
  }
}
