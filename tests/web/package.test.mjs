// The installed npm package under node: the module by its name, every
// format and layout against the native tool's renders of one fixture,
// bypass under the fade, the parameters, the errors, and the loudness
// meter against the tool's --match-loudness figures.
//
// Runs in a scratch project with the tarball installed (scripts/test-web.sh).
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import * as mse from 'msenhancer';
import { integratedLoudness, LoudnessMeter } from 'msenhancer/loudness';
import { int16Samples, readWav } from './wav.mjs';

const fixtures = process.env.MSE_WEB_FIXTURES;
const wav = (name) => readWav(readFileSync(join(fixtures, `${name}.wav`)));
const signal = wav('signal');
const ints = int16Samples(signal);  // interleaved left, right
const frames = ints.length / 2;
const rate = signal.rate;
const library = await mse.load();

// Splits of the file across calls: below a block, above the library's
// 65535-frame call limit, and the rest.
const SPLITS = [1000, 70000];

function inPieces(effect, input, pick, put) {
  let done = 0;
  for (const n of [...SPLITS, frames - SPLITS[0] - SPLITS[1]]) {
    put(done, effect.process(pick(done, n)));
    done += n;
  }
}

const plane = (c, scale) => Float32Array.from({ length: frames }, (_, j) => ints[2 * j + c] * scale);
const packed24 = (values) => {
  const b = new Uint8Array(3 * values.length);
  values.forEach((s, i) => b.set([s & 0xff, (s >> 8) & 0xff, (s >> 16) & 0xff], 3 * i));
  return b;
};

test('the package as installed: its entry points, types, worklet, page and the module the build made', () => {
  const root = dirname(createRequire(import.meta.url).resolve('msenhancer/package.json'));
  for (const file of ['msenhancer.d.ts', 'loudness.d.ts', 'worklet.js', 'msenhancer.wasm', 'page/index.html', 'LICENSE'])
    assert.ok(existsSync(join(root, file)), file);
  const exported = WebAssembly.Module.exports(new WebAssembly.Module(readFileSync(join(root, 'msenhancer.wasm'))));
  const names = new Set(exported.map((e) => e.name));
  for (const name of readFileSync(process.env.MSE_WASM_EXPORTS, 'utf8').split('\n').filter(Boolean))
    assert.ok(names.has(name), `the module exports ${name}`);
});

test('every format and layout renders the fixture as the tool does, split across calls', () => {
  // Each case: the effect's settings, its input as the tool forms it from
  // the 16-bit file, and the tool's render.
  const full16 = 1 / 32768;
  const cases = [
    { ref: 'default', format: 's16', layout: 'interleaved', input: () => ints },
    { ref: 's24-planar', format: 's24', layout: 'planar', preset: 1, strength: 50,
      input: () => [0, 1].map((c) => packed24(Int32Array.from({ length: frames }, (_, j) => ints[2 * j + c] << 8))) },
    { ref: 'float-trim', format: 'float', layout: 'interleaved', preset: 3, strength: 120,
      input: () => Float32Array.from(ints, (s) => s * full16 * 10 ** (-6 / 20)) },
  ];
  for (const c of cases) {
    const effect = library.createEffect({ format: c.format, layout: c.layout, sampleRate: rate });
    if (c.preset !== undefined) effect.preset = c.preset;
    if (c.strength !== undefined) effect.strength = c.strength;
    const input = c.input();
    const bytes = mse.FORMATS[c.format].bytes;
    const out = new Uint8Array(frames * 2 * bytes);
    if (c.layout === 'interleaved') {
      const per = bytes / input.BYTES_PER_ELEMENT;
      inPieces(effect, input, (at, n) => input.slice(2 * at * per, 2 * (at + n) * per),
        (at, o) => out.set(new Uint8Array(o.buffer), 2 * at * bytes));
    } else {
      const per = bytes / input[0].BYTES_PER_ELEMENT;
      inPieces(effect, input, (at, n) => input.map((p) => p.slice(at * per, (at + n) * per)), (at, [l, r]) => {
        const lb = new Uint8Array(l.buffer), rb = new Uint8Array(r.buffer);
        for (let j = 0; j < l.length / per; ++j) {
          out.set(lb.subarray(j * bytes, (j + 1) * bytes), (2 * (at + j)) * bytes);
          out.set(rb.subarray(j * bytes, (j + 1) * bytes), (2 * (at + j) + 1) * bytes);
        }
      });
    }
    effect.dispose();
    assert.ok(Buffer.from(out).equals(Buffer.from(wav(c.ref).data)), `${c.ref}: ${c.format} ${c.layout}`);
  }
});

test('bypass switched under the fade, in place, in 128-frame blocks, as the tool switches it', () => {
  const effect = library.createEffect({ format: 'float', layout: 'planar', sampleRate: rate });
  effect.fadeTimeMs = 50;
  assert.equal(effect.fadeTimeMs, 50);
  const left = plane(0, 1 / 32768), right = plane(1, 1 / 32768);
  for (let at = 0; at < frames; at += 128) {
    if (at === 44160 || at === 88320) effect.setBypass(at === 44160);
    const piece = [left.subarray(at, at + 128), right.subarray(at, at + 128)];
    assert.equal(effect.process(piece, piece), piece);
  }
  const ref = new Float32Array(wav('float-bypass').data.buffer);
  const out = new Float32Array(2 * frames);
  for (let j = 0; j < frames; ++j) {
    out[2 * j] = left[j];
    out[2 * j + 1] = right[j];
  }
  assert.deepEqual(Buffer.from(out.buffer), Buffer.from(ref.buffer));
  assert.equal(effect.bypassed, false, 'switched back on');
});

test('parameters read back as the library holds them, and misuse is refused', () => {
  const effect = library.createEffect({ format: 's16', sampleRate: 48000 });
  assert.equal(effect.preset, mse.DEFAULT_PRESET);
  for (const p of mse.PRESETS) {
    effect.strength = 40;
    effect.preset = p.index;
    assert.equal(effect.strength, p.strength, `preset ${p.index} brings its own strength`);
  }
  effect.setBypass(true, { fade: false });
  assert.equal(effect.bypassed, true);
  assert.equal(effect.setParam(0x12345678, 1), mse.RESULT_UNSUPPORTED);
  assert.throws(() => effect.process(new Float32Array(4)), TypeError);
  assert.throws(() => effect.process(new Int16Array(3)), RangeError);
  // Into the front of a larger array, from one that starts inside its
  // buffer: the samples after the output stay as they were.
  const backing = new Int16Array(2 * 300 + 8).fill(0x5a5a);
  const from = new Int16Array(new ArrayBuffer(2 * 2 * 300 + 2), 2, 2 * 300).fill(1000);
  effect.process(from, backing.subarray(0, 2 * 300));
  assert.ok(backing.subarray(2 * 300).every((v) => v === 0x5a5a), 'guard after the output');
  assert.throws(() => effect.process(from, backing.subarray(0, 2 * 299)), TypeError);
  assert.throws(() => effect.reinit({ channels: 1 }), RangeError);
  effect.reinit({ format: 'float', channels: 3 });
  const three = Float32Array.from({ length: 3 * 64 }, (_, i) => (i % 3 === 2 ? 0.5 : 0));
  assert.ok(effect.process(three).every((v, i) => (i % 3 === 2 ? v === 0.5 : true)), 'a third channel passes untouched');
  effect.dispose();
  assert.throws(() => effect.preset, /disposed/);
  assert.throws(() => library.createEffect({ format: 's8' }), RangeError);
});

test('integrated loudness agrees with the tool on the fixture and gates silence out', () => {
  const text = readFileSync(join(fixtures, 'match-loudness.txt'), 'utf8');
  const inLufs = Number(/loudness in (-?[\d.]+) LUFS/.exec(text)[1]);
  const trimDb = Number(/trim ([-+][\d.]+) dB/.exec(text)[1]);
  const left = plane(0, 1 / 32768), right = plane(1, 1 / 32768);
  const measured = integratedLoudness([left, right], rate);
  const effect = library.createEffect({ format: 'float', layout: 'planar', sampleRate: rate });
  const out = effect.process([left, right]);
  assert.ok(Math.abs(measured - inLufs) < 0.01, `in: ${measured} against the tool's ${inLufs}`);
  const trim = measured - integratedLoudness(out, rate);
  assert.ok(Math.abs(trim - trimDb) < 0.01, `trim: ${trim} against the tool's ${trimDb}`);
  // Fed in odd blocks, the meter gives the same figure.
  const meter = new LoudnessMeter(2, rate);
  for (let at = 0; at < frames; at += 777) meter.add([left.subarray(at, at + 777), right.subarray(at, at + 777)]);
  assert.ok(Math.abs(meter.integrated() - measured) < 1e-9);
  assert.equal(integratedLoudness([new Float32Array(rate), new Float32Array(rate)], rate), -Infinity);
  assert.equal(integratedLoudness([left.subarray(0, rate / 4), right.subarray(0, rate / 4)], rate), -Infinity, 'shorter than a block');
});

test("the page finds a file's rate and its own integers in what the browser decodes", async () => {
  const { sniff, fileIntegers } = await import('msenhancer/page/audio-file.js');
  assert.deepEqual(sniff(readFileSync(join(fixtures, 'signal.wav'))), { rate: 44100, bits: 16, kind: 'int' });
  // FLAC's STREAMINFO: 96000 Hz, 2 channels, 24 bits.
  const flac = new Uint8Array(42);
  flac.set([0x66, 0x4c, 0x61, 0x43], 0);
  flac.set([0x17, 0x70, 0x03, 0x70], 18);
  assert.deepEqual(sniff(flac), { rate: 96000, bits: 24, kind: 'int' });
  assert.equal(sniff(new Uint8Array(64)), null);
  // Each way a browser maps integers to floats, at both widths, with the
  // extremes; floats that are no such integer stay floats.
  for (const bits of [16, 24]) {
    const full = 2 ** (bits - 1);
    const ints = Int32Array.from({ length: 5000 }, (_, i) => (i === 0 ? -full : i === 1 ? full - 1 : ((i * 104729) % (2 * full)) - full));
    const decodings = [(s) => s / full, (s) => Math.fround(s * Math.fround(1 / (s > 0 ? full - 1 : full))), (s) => Math.fround(s / (s > 0 ? full - 1 : full))];
    for (const [k, decode] of decodings.entries()) {
      const found = fileIntegers({ kind: 'int', bits }, [Float32Array.from(ints, decode)]);
      assert.equal(found?.format, bits === 16 ? 's16' : 's24', `${bits}-bit, decoding ${k}`);
      assert.deepEqual(found.ints[0], ints, `${bits}-bit, decoding ${k}`);
    }
    assert.equal(fileIntegers({ kind: 'int', bits }, [Float32Array.from(ints, (s) => s / full + 2 ** -30)]), null);
    assert.equal(fileIntegers({ kind: 'float', bits: 32 }, [Float32Array.from(ints, (s) => s / full)]), null);
  }
});

test("the page's response plot agrees with the tool's measured response", async () => {
  const { measureResponse } = await import('msenhancer/page/response.js');
  for (const preset of [0, 3]) {
    const curves = measureResponse(library, { preset, strength: mse.PRESETS[preset].strength, rate: 48000 });
    const rows = readFileSync(join(fixtures, `response${preset}.csv`), 'utf8').trim().split('\n').slice(1);
    for (const [f, ...gains] of rows.map((r) => r.split(',').map(Number))) {
      // Between the bins of the impulse response's spectrum, linearly in dB,
      // as the plot draws it; down to the plot's floor.
      const at = (db) => {
        const bin = (f / 24000) * (db.length - 1), k = Math.floor(bin);
        return db[k] + (bin - k) * (db[k + 1] - db[k]);
      };
      for (const [name, want] of [['mid', gains[0]], ['side', gains[1]]])
        if (want > -24) assert.ok(Math.abs(at(curves[name]) - want) < 0.2, `preset ${preset} ${name} at ${f} Hz: ${at(curves[name])} against ${want} dB`);
    }
  }
});
