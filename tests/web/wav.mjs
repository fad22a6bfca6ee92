// WAV files for the web tests: the fields of 'fmt ' and the bytes of
// 'data', found by walking the chunks (libsndfile writes others too).
export function readWav(bytes) {
  const b = new Uint8Array(bytes.buffer ?? bytes, bytes.byteOffset ?? 0, bytes.byteLength);
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const id = (at) => String.fromCharCode(...b.subarray(at, at + 4));
  if (id(0) !== 'RIFF' || id(8) !== 'WAVE') throw new Error('not a WAV file');
  const wav = {};
  for (let at = 12; at + 8 <= b.length;) {
    const size = v.getUint32(at + 4, true);
    if (id(at) === 'fmt ') {
      wav.tag = v.getUint16(at + 8, true);
      wav.channels = v.getUint16(at + 10, true);
      wav.rate = v.getUint32(at + 12, true);
      wav.bits = v.getUint16(at + 22, true);
    } else if (id(at) === 'data') {
      wav.data = b.slice(at + 8, at + 8 + size);
    }
    at += 8 + size + (size & 1);
  }
  return wav;
}

// The 16-bit samples of a WAV's data, interleaved.
export const int16Samples = (wav) => new Int16Array(wav.data.buffer, wav.data.byteOffset, wav.data.byteLength / 2);

// A mono 24-bit WAV from a stereo 16-bit one: left and right summed, times
// 128, so that the low bits are used too.
export function mono24(stereo) {
  const s = int16Samples(stereo), frames = s.length / 2;
  const data = new Uint8Array(3 * frames);
  for (let j = 0; j < frames; ++j) {
    const v = (s[2 * j] + s[2 * j + 1]) * 128 + (j % 97);
    data.set([v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff], 3 * j);
  }
  const head = new DataView(new ArrayBuffer(44));
  const put = (at, text) => [...text].forEach((ch, i) => head.setUint8(at + i, ch.charCodeAt(0)));
  put(0, 'RIFF');
  head.setUint32(4, 36 + data.length, true);
  put(8, 'WAVEfmt ');
  head.setUint32(16, 16, true);
  head.setUint16(20, 1, true);
  head.setUint16(22, 1, true);
  head.setUint32(24, stereo.rate, true);
  head.setUint32(28, 3 * stereo.rate, true);
  head.setUint16(32, 3, true);
  head.setUint16(34, 24, true);
  put(36, 'data');
  head.setUint32(40, data.length, true);
  return Buffer.concat([new Uint8Array(head.buffer), data]);
}
