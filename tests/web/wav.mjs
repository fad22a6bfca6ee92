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
