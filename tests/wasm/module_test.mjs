// The module instantiates with no imports at all (a page has nothing to give
// it), exports its memory, _initialize and every name of the export list as
// a function, and runs: one instance created, a block processed in place,
// the instance released.
//
//   node module_test.mjs msenhancer.wasm msenhancer.exports
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const [wasmPath, exportsPath] = process.argv.slice(2);
const module = new WebAssembly.Module(readFileSync(wasmPath));

assert.deepEqual(WebAssembly.Module.imports(module), [], 'imports');
const kinds = Object.fromEntries(WebAssembly.Module.exports(module).map((e) => [e.name, e.kind]));
const listed = readFileSync(exportsPath, 'utf8').split('\n').filter((n) => n !== '');
assert.equal(listed.length, 8, 'six entry points, malloc and free');
for (const name of [...listed, '_initialize']) assert.equal(kinds[name], 'function', name);
assert.equal(kinds.memory, 'memory');

const m = new WebAssembly.Instance(module, {}).exports;
m._initialize();
// InitEffect(bits, channels, interleaved, rate) returns the instance;
// Process(in, out, instance, frames) runs a block in place: silence stays
// silence, a tone comes out changed and finite.
const instance = m.InitEffect(32, 2, 1, 48000);
assert.notEqual(instance, 0, 'InitEffect');
const frames = 256;
const at = m.malloc(frames * 2 * 4);
const block = () => new Float32Array(m.memory.buffer, at, frames * 2);
block().fill(0);
assert.equal(m.Process(at, at, instance, frames), 0, 'Process');
assert.ok(block().every((v) => v === 0), 'silence in, silence out');
const tone = Float32Array.from({ length: frames * 2 }, (_, i) =>
  0.25 * Math.sin((i >> 1) * 0.05 + (i & 1)));
block().set(tone);
assert.equal(m.Process(at, at, instance, frames), 0, 'Process');
assert.ok(block().every(Number.isFinite), 'finite output');
assert.ok(block().some((v, i) => v !== tone[i]), 'the effect changes the tone');
assert.equal(m.Deallocate(instance), 0, 'Deallocate');
m.free(at);
console.log(`ok: ${wasmPath}: no imports; ${listed.join(', ')} exported and callable`);
