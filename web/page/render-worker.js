// Whole-file work off the page's thread: the loudness match and the render
// that is saved, each through a fresh instance, as the command-line tool
// does them.
import { load, FORMATS } from '../msenhancer.js';
import { integratedLoudness } from '../loudness.js';
import { wavFile } from './audio-file.js';

const library = load();
let file = null;  // { channels: Float32Array[], rate, format, inLufs }

// The effect's left and right: the first two channels, or a mono file's one twice.
const pair = (channels) => [channels[0], channels[Math.min(1, channels.length - 1)]];

function effectFor(format, layout, { rate, preset, strength }, lib) {
  const fx = lib.createEffect({ format, layout, sampleRate: rate });
  fx.preset = preset;
  if (strength !== fx.strength) fx.strength = strength;
  return fx;
}

// Integrated loudness of the effect's input and output (float, no trim,
// the effect on throughout) and the output's sample peak.
function measure(lib, settings) {
  const fx = effectFor('float', 'planar', { ...settings, rate: file.rate }, lib);
  const out = fx.process(pair(file.channels));
  fx.dispose();
  let peak = 0;
  for (const c of out) for (let j = 0; j < c.length; ++j) peak = Math.max(peak, Math.abs(c[j]));
  file.inLufs ??= integratedLoudness(pair(file.channels), file.rate);
  return { inLufs: file.inLufs, outLufs: integratedLoudness(out, file.rate), peak };
}

// A value at full scale +-1 to an integer of `bits` bits: round(x * 2^(bits - 1)),
// halves to even, saturated to [-2^(bits - 1), 2^(bits - 1) - 1].
function quantize(x, full) {
  const y = x * full, r = Math.round(y);
  const v = r - y === 0.5 && r % 2 !== 0 ? r - 1 : r;
  return Math.min(full - 1, Math.max(-full, v));
}

// The file through the effect in its own format, trimmed by gainDb before
// the effect, as a WAV of the file's channels (a mono file takes the
// effect's left); channels beyond the first two are copied.
function render(lib, { gainDb, ...settings }) {
  const { channels, rate, format } = file;
  const frames = channels[0].length, width = channels.length;
  const f = FORMATS[format], full = 2 ** (f.bits - 1);
  const gain = gainDb === 0 ? 1 : 10 ** (gainDb / 20);
  // Left and right in the library's format: floats times the gain in double,
  // rounded to float; integers as the file holds them, or the trimmed value
  // quantised.
  const interleave = ([l, r], into) => {
    for (let j = 0; j < frames; ++j) {
      into[2 * j] = l[j];
      into[2 * j + 1] = r[j];
    }
    return into;
  };
  let input;
  if (format === 'float') {
    input = interleave(pair(channels), new Float32Array(2 * frames));
    if (gain !== 1) for (let i = 0; i < input.length; ++i) input[i] = input[i] * gain;
  } else {
    const ints = interleave(pair(file.ints), new Int32Array(2 * frames));
    if (gain !== 1) for (let i = 0; i < ints.length; ++i) ints[i] = quantize((ints[i] / full) * gain, full);
    input = format === 's16' ? Int16Array.from(ints) : packed24(ints);
  }
  const fx = effectFor(format, 'interleaved', { ...settings, rate }, lib);
  const out = new Uint8Array(fx.process(input).buffer);
  fx.dispose();
  if (width === 2) return wavFile(out, { format, channels: 2, rate });
  // Other widths: the effect's left (and right) into the first channels,
  // the rest from the file as they were.
  const bytes = f.bytes, frame = new Uint8Array(width * frames * bytes);
  const original = fileBytes(format);
  for (let j = 0; j < frames; ++j)
    for (let c = 0; c < width; ++c) {
      const from = c < 2 ? out.subarray((2 * j + c) * bytes, (2 * j + c + 1) * bytes) : original[c].subarray(j * bytes, (j + 1) * bytes);
      frame.set(from, (j * width + c) * bytes);
    }
  return wavFile(frame, { format, channels: width, rate });
}

function packed24(ints) {
  const bytes = new Uint8Array(3 * ints.length);
  for (let i = 0; i < ints.length; ++i) {
    bytes[3 * i] = ints[i] & 0xff;
    bytes[3 * i + 1] = (ints[i] >> 8) & 0xff;
    bytes[3 * i + 2] = (ints[i] >> 16) & 0xff;
  }
  return bytes;
}

// Each channel's samples as the WAV holds them.
function fileBytes(format) {
  if (format === 'float') return file.channels.map((c) => new Uint8Array(Float32Array.from(c).buffer));
  return file.ints.map((c) => (format === 's16' ? new Uint8Array(Int16Array.from(c).buffer) : packed24(c)));
}

onmessage = async ({ data }) => {
  const { id, type } = data;
  try {
    const lib = await library;
    if (type === 'file') {
      // Integers are the file's own; the effect's float input is each over
      // full scale, exactly.
      const full = 2 ** (FORMATS[data.format].bits - 1);
      const channels = data.ints ? data.ints.map((c) => Float32Array.from(c, (s) => s / full)) : data.channels;
      file = { channels, ints: data.ints, rate: data.rate, format: data.format, inLufs: undefined };
      postMessage({ id });
    } else if (type === 'measure') {
      postMessage({ id, ...measure(lib, data.settings) });
    } else if (type === 'render') {
      postMessage({ id, wav: render(lib, data.settings) });
    }
  } catch (error) {
    postMessage({ id, error: String(error?.message ?? error) });
  }
};
