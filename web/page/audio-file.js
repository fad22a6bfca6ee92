// What a sound file holds before and after the browser decodes it, and the
// WAV files the page saves.

// The rate and sample format a file's header announces, where the page can
// read it (WAV, FLAC, Ogg Vorbis and Opus, MP3): decoding at the file's own
// rate leaves its samples unresampled, and 16- or 24-bit integers can then
// be recovered exactly. Null where the header says nothing the page knows.
export function sniff(bytes) {
  const b = new Uint8Array(bytes);
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const tag = (at, text) => [...text].every((ch, i) => b[at + i] === ch.charCodeAt(0));
  if (b.length >= 12 && (tag(0, 'RIFF') || tag(0, 'RF64')) && tag(8, 'WAVE')) {
    for (let at = 12; at + 8 <= b.length;) {
      const size = v.getUint32(at + 4, true);
      if (tag(at, 'fmt ') && at + 24 <= b.length) {
        let format = v.getUint16(at + 8, true);
        const bits = v.getUint16(at + 22, true);
        if (format === 0xfffe && at + 34 <= b.length) format = v.getUint16(at + 32, true);
        const kind = format === 3 ? 'float' : format === 1 ? 'int' : 'other';
        return { rate: v.getUint32(at + 12, true), bits, kind };
      }
      at += 8 + size + (size & 1);
    }
    return null;
  }
  if (b.length >= 26 && tag(0, 'fLaC')) {
    // STREAMINFO: 20 bits of rate, 3 of channels - 1, 5 of bits - 1.
    const rate = (b[18] << 12) | (b[19] << 4) | (b[20] >> 4);
    const bits = (((b[20] & 1) << 4) | (b[21] >> 4)) + 1;
    return { rate, bits, kind: 'int' };
  }
  if (b.length >= 40 && tag(0, 'OggS')) {
    const page = 27 + b[26];
    if (tag(page, '\x01vorbis')) return { rate: v.getUint32(page + 12, true), bits: 0, kind: 'lossy' };
    if (tag(page, 'OpusHead')) return { rate: 48000, bits: 0, kind: 'lossy' };
    return null;
  }
  let at = tag(0, 'ID3') && b.length > 10 ? 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]) : 0;
  if (at + 4 <= b.length && b[at] === 0xff && (b[at + 1] & 0xe0) === 0xe0) {
    const version = (b[at + 1] >> 3) & 3, index = (b[at + 2] >> 2) & 3;
    const base = [44100, 48000, 32000][index];
    if (base) return { rate: version === 3 ? base : version === 2 ? base / 2 : base / 4, bits: 0, kind: 'lossy' };
  }
  return null;
}

// How browsers turn a file's integer s of `bits` bits into a float, full
// being 2^(bits - 1): over full scale; or positive samples over
// full - 1, times its reciprocal in single precision (Chromium) or divided.
const DECODINGS = [
  (s, full) => s / full,
  (s, full) => Math.fround(s * Math.fround(1 / (s > 0 ? full - 1 : full))),
  (s, full) => Math.fround(s / (s > 0 ? full - 1 : full)),
];

// The file's own integers where the header says it holds 16- or 24-bit
// samples and every decoded float is one of them as one of DECODINGS gives
// it. Null otherwise: the page then works in float.
export function fileIntegers(header, channels) {
  if (!header || header.kind !== 'int' || (header.bits !== 16 && header.bits !== 24)) return null;
  const full = 2 ** (header.bits - 1);
  const recover = (decode) => {
    const ints = [];
    for (const c of channels) {
      const s = new Int32Array(c.length);
      for (let j = 0; j < c.length; ++j) {
        const x = c[j], near = Math.round(x * (x > 0 ? full - 1 : full));
        let r = near;
        while (r <= near + 1 && !(r >= -full && r < full && decode(r, full) === x)) r = r === near ? near - 1 : r + 2;
        if (r > near + 1) return null;
        s[j] = r;
      }
      ints.push(s);
    }
    return ints;
  };
  for (const decode of DECODINGS) {
    const ints = recover(decode);
    if (ints) return { format: header.bits === 16 ? 's16' : 's24', ints };
  }
  return null;
}

// A WAV file of interleaved frames: 16-bit or 24-bit PCM, or 32-bit float.
export function wavFile(bytes, { format, channels, rate }) {
  const sampleBytes = format === 's16' ? 2 : format === 's24' ? 3 : 4;
  const head = new DataView(new ArrayBuffer(44));
  const put = (at, text) => [...text].forEach((ch, i) => head.setUint8(at + i, ch.charCodeAt(0)));
  put(0, 'RIFF');
  head.setUint32(4, 36 + bytes.byteLength, true);
  put(8, 'WAVE');
  put(12, 'fmt ');
  head.setUint32(16, 16, true);
  head.setUint16(20, format === 'float' ? 3 : 1, true);
  head.setUint16(22, channels, true);
  head.setUint32(24, rate, true);
  head.setUint32(28, rate * channels * sampleBytes, true);
  head.setUint16(32, channels * sampleBytes, true);
  head.setUint16(34, sampleBytes * 8, true);
  put(36, 'data');
  head.setUint32(40, bytes.byteLength, true);
  const parts = [head.buffer, bytes];
  if (bytes.byteLength & 1) parts.push(new Uint8Array(1));
  return new Blob(parts, { type: 'audio/wav' });
}
