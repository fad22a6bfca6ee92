// Types of msenhancer.js: the stereo enhancer in WebAssembly.

export const MAX_BLOCK_FRAMES: 1024;
export const RESULT_OK: 0;
export const RESULT_UNSUPPORTED: 2;
export const PARAM_BYPASS: number;
export const PARAM_FADE_TIME: number;
export const PARAM_STRENGTH: number;
export const PARAM_PRESET: number;
export const PARAM_REFRESH: number;
export const BYPASS_WITH_FADE: number;

export interface Preset {
  readonly index: number;
  /** The strength in percent that selecting the preset restores. */
  readonly strength: number;
}
export const PRESETS: readonly Preset[];
export const DEFAULT_PRESET: 2;

/** 32-bit float, signed 16-bit, or packed signed 24-bit (three bytes a sample, least significant first). */
export type SampleFormat = 'float' | 's16' | 's24';
export type Layout = 'interleaved' | 'planar';
export type Samples<F extends SampleFormat> = F extends 'float' ? Float32Array : F extends 's16' ? Int16Array : Uint8Array;
export const FORMATS: {
  readonly [F in SampleFormat]: { readonly bits: 16 | 24 | 32; readonly bytes: 2 | 3 | 4; readonly array: Function };
};

export type WasmSource = URL | string | Response | ArrayBuffer | ArrayBufferView | WebAssembly.Module;
/** Undefined in audio worklets, which have no URL. */
export const defaultWasmUrl: URL | undefined;
/** The .wasm's bytes: http(s) through fetch, file: URLs (node) from disk. */
export function wasmBytes(source?: URL | string | Response | ArrayBuffer | ArrayBufferView): Promise<ArrayBuffer | ArrayBufferView>;
export function compile(source?: WasmSource): Promise<WebAssembly.Module>;
export function load(source?: WasmSource): Promise<Library>;
/** Synchronous, for workers and audio worklets. */
export function loadSync(source: ArrayBuffer | ArrayBufferView | WebAssembly.Module): Library;

export interface EffectOptions<F extends SampleFormat = SampleFormat> {
  format?: F;
  layout?: Layout;
  /** Hz; 32000, 44100 and 48000 have designs of their own, other rates use 48000's. */
  sampleRate?: number;
}

export class Library {
  readonly exports: WebAssembly.Exports;
  createEffect<F extends SampleFormat = 'float'>(options?: EffectOptions<F>): Effect<F>;
}

export class Effect<F extends SampleFormat = SampleFormat> {
  readonly format: F;
  readonly layout: Layout;
  readonly channels: number;
  readonly sampleRate: number;
  /** Interleaved frames, or [left, right]; into `output` (may be the input) or new arrays. */
  process(input: Samples<F>, output?: Samples<F>): Samples<F>;
  process(input: [Samples<F>, Samples<F>], output?: [Samples<F>, Samples<F>]): [Samples<F>, Samples<F>];
  /** Interleaved frames may be wider than two channels: the others pass untouched. Throws RangeError. */
  reinit(options?: EffectOptions<F> & { channels?: number }): void;
  getParam(id: number): number;
  /** RESULT_OK or RESULT_UNSUPPORTED. */
  setParam(id: number, value?: number): number;
  /** 0 to 4; selecting one restarts the filters and restores its own strength. */
  preset: number;
  /** Percent; 0 or below is taken as 1. */
  strength: number;
  /** Milliseconds for the whole fade, down and up. */
  fadeTimeMs: number;
  /** Whether the next block passes through untouched. */
  readonly bypassed: boolean;
  setBypass(on: boolean, options?: { fade?: boolean }): void;
  refresh(): void;
  dispose(): void;
}

export interface EnhancerParameters {
  enabled?: number;
  preset?: number;
  /** 0: the preset's own. */
  strength?: number;
  /** dB before the effect; blocks passed through bypassed take the input untrimmed. */
  inputGain?: number;
  fadeTime?: number;
}

/**
 * An AudioWorkletNode ('msenhancer') with the AudioParams enabled, preset,
 * strength, inputGain and fadeTime (k-rate). Its port takes
 * {type: 'refresh'}, {type: 'dispose'} and {type: 'state'}, which is
 * answered with {type: 'state', preset, strength, fadeTimeMs, bypassed}.
 */
export function createEnhancerNode(
  context: BaseAudioContext,
  options?: Omit<AudioWorkletNodeOptions, 'parameterData' | 'processorOptions'> & {
    wasm?: WasmSource;
    parameterData?: EnhancerParameters;
  },
): Promise<AudioWorkletNode>;
