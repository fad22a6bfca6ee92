// The stereo enhancer in WebAssembly: the library's six functions behind
// typed arrays. Runs in browsers, workers, audio worklets and node.

export const MAX_BLOCK_FRAMES = 1024;
export const RESULT_OK = 0;
export const RESULT_UNSUPPORTED = 2;
export const PARAM_BYPASS = 0x10010040;
export const PARAM_FADE_TIME = 0x10010050;
export const PARAM_STRENGTH = 0x10010080;
export const PARAM_PRESET = 0x10010090;
export const PARAM_REFRESH = 0x00010707;
export const BYPASS_WITH_FADE = 0x00010000;

// The five presets: each one's own strength in percent, which selecting it
// restores.
export const PRESETS = Object.freeze([
  { index: 0, strength: 89 },
  { index: 1, strength: 90 },
  { index: 2, strength: 72 },
  { index: 3, strength: 90 },
  { index: 4, strength: 90 },
].map(Object.freeze));
export const DEFAULT_PRESET = 2;

// The sample formats: the library's bits per sample, the bytes of one
// sample and the typed array that holds them. Packed 24-bit samples are
// three bytes each, least significant first, in a Uint8Array.
export const FORMATS = Object.freeze({
  float: Object.freeze({ bits: 32, bytes: 4, array: Float32Array }),
  s16: Object.freeze({ bits: 16, bytes: 2, array: Int16Array }),
  s24: Object.freeze({ bits: 24, bytes: 3, array: Uint8Array }),
});

// Frames carried into the module's memory at a time; any number runs as
// consecutive calls would, with the same output.
const CHUNK_FRAMES = 4096;

// Audio worklets have no URL: there the module comes in processorOptions.
export const defaultWasmUrl = typeof URL === 'function' ? new URL('./msenhancer.wasm', import.meta.url) : undefined;

// The module imports nothing but a notice that its memory grew; views onto
// the memory are renewed whenever its buffer changes.
const IMPORTS = Object.freeze({ env: Object.freeze({ emscripten_notify_memory_growth() {} }) });

function formatOf(name) {
  const f = FORMATS[name];
  if (!f) throw new RangeError(`format must be one of ${Object.keys(FORMATS).join(', ')}, not ${name}`);
  return f;
}

// The bytes of a .wasm from a URL (http(s), or a file: URL in node), a
// Response, or bytes already at hand.
export async function wasmBytes(source = defaultWasmUrl) {
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return source;
  if (typeof Response !== 'undefined' && source instanceof Response) return source.arrayBuffer();
  const url = new URL(String(source), import.meta.url);
  if (url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
}

export async function compile(source = defaultWasmUrl) {
  if (source instanceof WebAssembly.Module) return source;
  return WebAssembly.compile(await wasmBytes(source));
}

// The library from a compiled module or a .wasm's URL or bytes.
export async function load(source = defaultWasmUrl) {
  return new Library(await WebAssembly.instantiate(await compile(source), IMPORTS));
}

// The same at once, from a module or bytes: for workers and audio worklets,
// where compiling synchronously is allowed.
export function loadSync(source) {
  const module = source instanceof WebAssembly.Module ? source : new WebAssembly.Module(source);
  return new Library(new WebAssembly.Instance(module, IMPORTS));
}

export class Library {
  constructor(instance) {
    this.exports = instance.exports;
    this.exports._initialize?.();
    this._buffer = null;
  }

  // A byte view of the module's memory, valid until the next allocation.
  get heap() {
    const buffer = this.exports.memory.buffer;
    if (buffer !== this._buffer) {
      this._buffer = buffer;
      this._u8 = new Uint8Array(buffer);
      this._i32 = new Int32Array(buffer);
    }
    return this._u8;
  }

  get heap32() {
    this.heap;
    return this._i32;
  }

  malloc(bytes) {
    const p = this.exports.malloc(bytes);
    if (!p) throw new RangeError('out of memory');
    return p;
  }

  createEffect(options = {}) {
    return new Effect(this, options);
  }
}

export class Effect {
  // format: 'float', 's16' or 's24'; layout: 'interleaved' or 'planar';
  // sampleRate in Hz.
  constructor(library, { format = 'float', layout = 'interleaved', sampleRate = 48000 } = {}) {
    this.library = library;
    const f = formatOf(format);
    this._handle = library.exports.InitEffect(f.bits, 2, layout === 'planar' ? 0 : 1, sampleRate >>> 0);
    if (!this._handle) throw new RangeError(`the effect takes no ${format} ${layout} stream at ${sampleRate} Hz`);
    this._scratch = 0;
    this._configure(format, layout, 2, sampleRate);
  }

  _configure(format, layout, channels, sampleRate) {
    if (layout !== 'interleaved' && layout !== 'planar') throw new RangeError(`layout must be interleaved or planar`);
    this.format = format;
    this.layout = layout;
    this.channels = layout === 'planar' ? 2 : channels;
    this.sampleRate = sampleRate;
    const lib = this.library;
    if (this._scratch) lib.exports.free(this._scratch);
    // One frame buffer (or two channel buffers), then the two channel
    // pointers of the planar layout, then the int32 that SetParam reads.
    this._bytes = CHUNK_FRAMES * this.channels * FORMATS[format].bytes;
    this._scratch = lib.malloc(this._bytes + 12);
    this._pointers = this._scratch + this._bytes;
    this._value = this._pointers + 8;
  }

  // Changes format, layout, rate and (interleaved) frame width in place;
  // keeps the preset and the strength.
  reinit({ format = this.format, layout = this.layout, sampleRate = this.sampleRate, channels = 2 } = {}) {
    const f = formatOf(format);
    const result = this.library.exports.ReinitEffect(this._live(), f.bits, channels, layout === 'planar' ? 0 : 1, sampleRate >>> 0);
    if (result !== RESULT_OK) throw new RangeError(`the effect takes no ${format} stream of ${channels} channels`);
    this._configure(format, layout, channels, sampleRate);
  }

  _live() {
    if (!this._handle) throw new Error('the effect has been disposed of');
    return this._handle;
  }

  // Interleaved: one typed array of frames; planar: [left, right]. Writes
  // into `output` (the same shape, which may be the input itself) or into
  // new arrays, and returns it.
  process(input, output) {
    const handle = this._live();
    const f = FORMATS[this.format];
    const per = f.bytes / f.array.BYTES_PER_ELEMENT;  // elements per sample
    const planar = this.layout === 'planar';
    const planes = planar ? input : [input];
    if (planar && (!Array.isArray(input) || input.length !== 2)) throw new TypeError('planar input is [left, right]');
    for (const p of planes)
      if (!(p instanceof f.array)) throw new TypeError(`${this.format} samples come in a ${f.array.name}`);
    const width = planar ? 1 : this.channels;
    const frames = planes[0].length / (per * width);
    if (!Number.isInteger(frames) || planes.some((p) => p.length !== planes[0].length))
      throw new RangeError('the input holds no whole number of frames');
    if (!output) output = planar ? input.map((p) => new f.array(p.length)) : new f.array(input.length);
    const outPlanes = planar ? output : [output];
    if (outPlanes.some((p) => !(p instanceof f.array) || p.length !== planes[0].length))
      throw new TypeError('the output must have the shape of the input');

    const lib = this.library;
    const planeBytes = CHUNK_FRAMES * width * f.bytes;
    for (let done = 0; done < frames; done += CHUNK_FRAMES) {
      const n = Math.min(CHUNK_FRAMES, frames - done);
      const heap = lib.heap;
      const heap32 = lib.heap32;
      for (let c = 0; c < planes.length; ++c) {
        const p = planes[c];
        const from = done * width * per, count = n * width * per;
        heap.set(new Uint8Array(p.buffer, p.byteOffset + from * p.BYTES_PER_ELEMENT, count * p.BYTES_PER_ELEMENT),
          this._scratch + c * planeBytes);
        heap32[(this._pointers >> 2) + c] = this._scratch + c * planeBytes;
      }
      const at = planar ? this._pointers : this._scratch;
      lib.exports.Process(at, at, handle, n);
      const after = lib.heap;
      for (let c = 0; c < outPlanes.length; ++c) {
        const p = outPlanes[c];
        const from = done * width * per, count = n * width * per;
        new Uint8Array(p.buffer, p.byteOffset + from * p.BYTES_PER_ELEMENT, count * p.BYTES_PER_ELEMENT)
          .set(after.subarray(this._scratch + c * planeBytes, this._scratch + c * planeBytes + count * p.BYTES_PER_ELEMENT));
      }
    }
    return output;
  }

  getParam(id) {
    return this.library.exports.GetParam(this._live(), id);
  }

  // Returns RESULT_OK or RESULT_UNSUPPORTED.
  setParam(id, value = 0) {
    const handle = this._live();
    this.library.heap32[this._value >> 2] = value;
    return this.library.exports.SetParam(handle, id, this._value);
  }

  get preset() { return this.getParam(PARAM_PRESET); }
  // Restarts the filters and restores the preset's own strength.
  set preset(index) { this.setParam(PARAM_PRESET, index); }
  get strength() { return this.getParam(PARAM_STRENGTH); }
  set strength(percent) { this.setParam(PARAM_STRENGTH, percent); }
  get fadeTimeMs() { return this.getParam(PARAM_FADE_TIME); }
  set fadeTimeMs(ms) { this.setParam(PARAM_FADE_TIME, ms); }
  // Whether the next block passes through untouched.
  get bypassed() { return this.getParam(PARAM_BYPASS) !== 0; }

  // Switches the bypass, under a fade down to silence and back up unless
  // fade is false.
  setBypass(on, { fade = true } = {}) {
    this.setParam(PARAM_BYPASS, (on ? 1 : 0) | (fade ? BYPASS_WITH_FADE : 0));
  }

  // Restarts the filters.
  refresh() { this.setParam(PARAM_REFRESH); }

  dispose() {
    if (!this._handle) return;
    this.library.exports.Deallocate(this._handle);
    this.library.exports.free(this._scratch);
    this._handle = 0;
    this._scratch = 0;
  }
}

// An AudioWorkletNode running the effect (worklet.js) on `context`, stereo
// in and out. Its AudioParams: enabled (0 or 1; switching fades), preset
// (0 to 4), strength (percent; 0: the preset's own), inputGain (dB before
// the effect, not applied while bypassed) and fadeTime (ms).
export async function createEnhancerNode(context, { wasm = defaultWasmUrl, parameterData, ...options } = {}) {
  const bytes = wasm instanceof WebAssembly.Module ? wasm : await wasmBytes(wasm);
  await context.audioWorklet.addModule(new URL('./worklet.js', import.meta.url));
  return new AudioWorkletNode(context, 'msenhancer', {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    channelCount: 2,
    channelCountMode: 'explicit',
    channelInterpretation: 'speakers',
    ...options,
    parameterData,
    processorOptions: { wasm: bytes },
  });
}
