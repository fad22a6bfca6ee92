// The effect as an AudioWorkletProcessor, registered as 'msenhancer':
// createEnhancerNode in msenhancer.js makes its node. One planar float
// instance at the context's rate takes each 128-frame render quantum.
import { loadSync, DEFAULT_PRESET, PRESETS } from './msenhancer.js';

// Every parameter is read once per quantum (k-rate) and handed to the
// library only when it changes.
const PARAMETERS = [
  { name: 'enabled', defaultValue: 1, minValue: 0, maxValue: 1 },
  { name: 'preset', defaultValue: DEFAULT_PRESET, minValue: 0, maxValue: PRESETS.length - 1 },
  { name: 'strength', defaultValue: 0, minValue: 0, maxValue: 1000 },  // 0: the preset's own
  { name: 'inputGain', defaultValue: 0, minValue: -100, maxValue: 100 },  // dB
  { name: 'fadeTime', defaultValue: 200, minValue: 0, maxValue: 60000 },  // ms, down and up
].map((p) => ({ ...p, automationRate: 'k-rate' }));

// One module instance for every node of the context: they all run on its
// rendering thread, one after another, so their effects share its memory.
let library = null;

class EnhancerProcessor extends AudioWorkletProcessor {
  static get parameterDescriptors() {
    return PARAMETERS;
  }

  constructor(options) {
    super();
    library ??= loadSync(options.processorOptions.wasm);
    this.effect = library.createEffect({ format: 'float', layout: 'planar', sampleRate });
    this.planes = [new Float32Array(128), new Float32Array(128)];
    this.applied = { enabled: null, preset: DEFAULT_PRESET, strength: 0, fadeTime: 200, inputGain: 0 };
    this.gain = 1;
    this.alive = true;
    this.port.onmessage = ({ data }) => {
      if (!this.alive) return;
      if (data?.type === 'refresh') this.effect.refresh();
      if (data?.type === 'state') this.port.postMessage({ type: 'state', ...this.state() });
      if (data?.type === 'dispose') {
        this.alive = false;
        this.effect.dispose();
      }
    };
  }

  state() {
    const e = this.effect;
    return { preset: e.preset, strength: e.strength, fadeTimeMs: e.fadeTimeMs, bypassed: e.bypassed };
  }

  apply(parameters) {
    const e = this.effect, a = this.applied;
    const value = (name) => parameters[name][0];
    const preset = Math.round(value('preset'));
    if (preset !== a.preset) {
      e.preset = a.preset = preset;
      a.strength = 0;  // the preset brought its own
    }
    const strength = Math.round(value('strength'));
    if (strength !== a.strength) {
      a.strength = strength;
      // Set only where it moves the instance's: a preset's own strength is
      // its table entry, which the strength's formula need not reproduce.
      const wanted = strength > 0 ? strength : PRESETS[preset].strength;
      if (wanted !== e.strength) e.strength = wanted;
    }
    const fadeTime = Math.round(value('fadeTime'));
    if (fadeTime !== a.fadeTime) e.fadeTimeMs = a.fadeTime = fadeTime;
    const enabled = value('enabled') >= 0.5;
    if (enabled !== a.enabled) {
      // Created disabled, it starts bypassed at once; later switches fade.
      if (a.enabled !== null || !enabled) e.setBypass(!enabled, { fade: a.enabled !== null });
      a.enabled = enabled;
    }
    const inputGain = value('inputGain');
    if (inputGain !== a.inputGain) {
      a.inputGain = inputGain;
      this.gain = inputGain === 0 ? 1 : 10 ** (inputGain / 20);
    }
  }

  process(inputs, outputs, parameters) {
    if (!this.alive) return false;
    this.apply(parameters);
    const input = inputs[0], output = outputs[0];
    const frames = output[0].length;
    if (this.planes[0].length !== frames) this.planes = [new Float32Array(frames), new Float32Array(frames)];
    // The trim: each sample times the gain in double, rounded to float;
    // a block the library passes through bypassed is the input as it is.
    const gain = this.effect.bypassed ? 1 : this.gain;
    for (let c = 0; c < 2; ++c) {
      const from = input[Math.min(c, input.length - 1)], to = this.planes[c];
      if (!from) to.fill(0);
      else if (gain === 1) to.set(from);
      else for (let j = 0; j < frames; ++j) to[j] = Math.fround(from[j] * gain);
    }
    this.effect.process(this.planes, this.planes);
    output[0].set(this.planes[0]);
    output[1].set(this.planes[1]);
    return true;
  }
}

registerProcessor('msenhancer', EnhancerProcessor);
