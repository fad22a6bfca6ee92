// The page: a file decoded by the browser, played live through the effect's
// AudioWorklet, its loudness matched, its response and stereo image shown,
// and the render saved as WAV.
import { load, compile, createEnhancerNode, PRESETS } from '../msenhancer.js';
import { sniff, fileIntegers } from './audio-file.js';
import { drawResponse, measureResponse } from './response.js';
import { stereoImage } from './meters.js';

const $ = (id) => document.getElementById(id);
const ui = {
  file: $('file'), drop: $('drop'), fileInfo: $('file-info'), play: $('play'), position: $('position'), time: $('time'),
  effect: $('effect'), effectState: $('effect-state'), preset: $('preset'), strength: $('strength'),
  strengthValue: $('strength-value'), fade: $('fade'), match: $('match'), matchInfo: $('match-info'),
  response: $('response'), level: $('level'), save: $('save-wav'), saveInfo: $('save-info'),
};

const wasm = compile();
const library = wasm.then(load);
const worker = new Worker(new URL('./render-worker.js', import.meta.url), { type: 'module' });

// Requests to the worker, answered in order by id.
let asked = 0;
const waiting = new Map();
worker.onmessage = ({ data }) => {
  const done = waiting.get(data.id);
  waiting.delete(data.id);
  if (data.error) done.reject(new Error(data.error));
  else done.resolve(data);
};
function ask(message, transfer = []) {
  const id = ++asked;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    worker.postMessage({ id, ...message }, transfer);
  });
}

const state = {
  buffer: null,   // the decoded AudioBuffer
  name: '',
  format: 'float',
  context: null,  // the AudioContext at the file's rate, with its graph
  graph: null,
  source: null,   // the playing AudioBufferSourceNode
  startedAt: 0,   // context time at which position 0 would have played
  offset: 0,      // seconds into the file while stopped
  trimDb: null,   // the loudness match the live effect takes
  figures: null,  // what the worker measured, and for which preset and strength
  generation: 0,  // of requests to measure
};

const settings = () => ({ preset: Number(ui.preset.value), strength: Number(ui.strength.value) });

function formatTime(s) {
  const m = Math.floor(s / 60);
  return `${m}:${String(Math.floor(s - 60 * m)).padStart(2, '0')}`;
}

function describe(buffer, header, format) {
  const what = { s16: '16-bit', s24: '24-bit', float: header?.kind === 'float' ? '32-bit float' : 'decoded to float' }[format];
  const layout = buffer.numberOfChannels === 1 ? 'mono' : buffer.numberOfChannels === 2 ? 'stereo' : `${buffer.numberOfChannels} channels`;
  return `${state.name}: ${formatTime(buffer.duration)}, ${buffer.sampleRate} Hz, ${layout}, ${what}`;
}

async function open(file) {
  stop();
  ui.fileInfo.textContent = `Decoding ${file.name}…`;
  try {
    const bytes = await file.arrayBuffer();
    const header = sniff(bytes);
    // Decoded at the file's own rate, the samples stay as the file holds them.
    const rate = header?.rate >= 3000 && header.rate <= 768000 ? header.rate : 48000;
    const buffer = await new OfflineAudioContext(1, 1, rate).decodeAudioData(bytes);
    const channels = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
    state.buffer = buffer;
    state.name = file.name;
    const exact = fileIntegers(header, channels);
    state.format = exact?.format ?? 'float';
    state.offset = 0;
    state.figures = null;
    state.trimDb = null;
    const planes = exact ? exact.ints : channels.map((c) => c.slice());
    await ask({ type: 'file', rate: buffer.sampleRate, format: state.format, [exact ? 'ints' : 'channels']: planes },
      planes.map((p) => p.buffer));
    await makeGraph(buffer.sampleRate);
    ui.fileInfo.textContent = describe(buffer, header, state.format);
    ui.play.disabled = ui.position.disabled = ui.save.disabled = false;
    ui.position.max = Math.floor(buffer.duration);
    ui.position.value = 0;
    document.title = `${file.name} · msenhancer`;
    updateTime();
    settingsChanged();
  } catch (error) {
    ui.fileInfo.textContent = `${file.name}: the browser cannot decode it (${error.message}).`;
  }
}

async function makeGraph(rate) {
  if (state.context?.sampleRate === rate) return;
  await state.context?.close();
  let context;
  try {
    context = new AudioContext({ sampleRate: rate, latencyHint: 'playback' });
  } catch {
    context = new AudioContext({ latencyHint: 'playback' });
  }
  const node = await createEnhancerNode(context, { wasm: await wasm, parameterData: parameterData() });
  const analysers = (from) => {
    const split = context.createChannelSplitter(2);
    from.connect(split);
    return [0, 1].map((c) => {
      const a = context.createAnalyser();
      a.fftSize = 4096;
      split.connect(a, c);
      return a;
    });
  };
  const input = context.createGain();
  input.channelCount = 2;
  input.channelCountMode = 'explicit';
  input.connect(node);
  node.connect(context.destination);
  state.context = context;
  state.graph = { node, input, inMeter: analysers(input), outMeter: analysers(node) };
}

function parameterData() {
  return {
    enabled: ui.effect.checked ? 1 : 0,
    preset: Number(ui.preset.value),
    strength: Number(ui.strength.value),
    fadeTime: Number(ui.fade.value) || 0,
    inputGain: ui.match.checked && state.trimDb !== null ? state.trimDb : 0,
  };
}

function pushParameters() {
  if (!state.graph) return;
  const now = state.context.currentTime;
  for (const [name, value] of Object.entries(parameterData())) state.graph.node.parameters.get(name).setValueAtTime(value, now);
}

function position() {
  if (!state.source) return state.offset;
  return Math.min(state.buffer.duration, state.context.currentTime - state.startedAt);
}

async function play() {
  const { context, buffer } = state;
  await context.resume();
  const source = new AudioBufferSourceNode(context, { buffer });
  source.connect(state.graph.input);
  const from = state.offset >= buffer.duration ? 0 : state.offset;
  source.start(0, from);
  state.startedAt = context.currentTime - from;
  source.onended = () => {
    if (state.source !== source) return;
    state.source = null;
    state.offset = 0;
    ui.play.textContent = 'Play';
    updateTime();
  };
  state.source = source;
  ui.play.textContent = 'Pause';
  animate();
}

function stop() {
  if (!state.source) return;
  state.offset = position();
  const source = state.source;
  state.source = null;
  source.stop();
  source.disconnect();
  ui.play.textContent = 'Play';
}

function updateTime() {
  const t = position();
  ui.time.value = `${formatTime(t)} / ${formatTime(state.buffer?.duration ?? 0)}`;
  if (document.activeElement !== ui.position) ui.position.value = Math.floor(t);
}

function animate() {
  if (!state.source) return;
  updateTime();
  const { inMeter, outMeter } = state.graph;
  showImage('in', stereoImage(inMeter));
  showImage('out', stereoImage(outMeter));
  requestAnimationFrame(animate);
}

// Correlation -1..+1 and width -30..+10 dB as bars.
function showImage(which, { correlation, widthDb }) {
  const bar = (id, share, text) => {
    $(id).firstElementChild.style.width = `${(100 * Math.min(1, Math.max(0, share))).toFixed(1)}%`;
    $(`${id}-value`).value = text;
  };
  if (correlation === null) {
    $(`corr-${which}`).firstElementChild.style.width = '0';
    $(`corr-${which}-value`).value = '–';
    bar(`width-${which}`, 0, '–');
    return;
  }
  // Correlation grows from the middle, 0, towards +1 or -1.
  const corr = $(`corr-${which}`).firstElementChild;
  corr.style.marginLeft = `${(50 * (1 + Math.min(0, correlation))).toFixed(1)}%`;
  corr.style.width = `${(50 * Math.abs(correlation)).toFixed(1)}%`;
  $(`corr-${which}-value`).value = correlation.toFixed(2);
  bar(`width-${which}`, (widthDb + 30) / 40, Number.isFinite(widthDb) ? `${widthDb.toFixed(1)} dB` : '−∞');
}

// Settings changed: the live node at once, the response, and the loudness
// match once measuring has caught up.
let responseTimer = 0;
function settingsChanged() {
  ui.strengthValue.value = `${ui.strength.value} %`;
  ui.effectState.textContent = ui.effect.checked ? 'on' : 'bypassed';
  pushParameters();
  clearTimeout(responseTimer);
  responseTimer = setTimeout(showResponse, 30);
  measureMatch();
}

async function showResponse() {
  const rate = state.buffer?.sampleRate ?? 48000;
  drawResponse(ui.response, measureResponse(await library, { ...settings(), rate }), rate);
  ui.response.dataset.drawn = `${settings().preset} ${settings().strength} ${rate}`;
}

// The loudness match and the output's peak for the current preset and
// strength, measured on the whole file in the worker; a later request
// supersedes one still waiting.
let measuring = null;
async function measureMatch() {
  if (!state.buffer) return;
  const wanted = settings(), key = `${wanted.preset} ${wanted.strength}`;
  const generation = ++state.generation;
  if (state.figures?.key === key) return showFigures();
  ui.matchInfo.textContent = 'measuring…';
  if (measuring) await measuring.catch(() => {});
  if (generation !== state.generation) return;
  measuring = ask({ type: 'measure', settings: wanted });
  try {
    const m = await measuring;
    if (generation !== state.generation) return;
    const trimDb = Number.isFinite(m.inLufs) && Number.isFinite(m.outLufs) ? m.inLufs - m.outLufs : null;
    state.figures = { key, ...wanted, ...m, trimDb };
    showFigures();
  } catch (error) {
    ui.matchInfo.textContent = error.message;
  }
}

function showFigures() {
  const f = state.figures;
  state.trimDb = f.trimDb;
  ui.matchInfo.textContent = f.trimDb === null ? 'too quiet to measure'
    : `file ${f.inLufs.toFixed(1)} LUFS, effect trimmed ${f.trimDb >= 0 ? '+' : '−'}${Math.abs(f.trimDb).toFixed(2)} dB`;
  // The figures and what they were measured for, for scripts that drive the page.
  Object.assign(document.body.dataset, {
    measuredPreset: f.preset, measuredStrength: f.strength, trimDb: f.trimDb ?? '', inLufs: f.inLufs, outLufs: f.outLufs,
  });
  pushParameters();
}

async function save() {
  ui.save.disabled = true;
  try {
    const { preset, strength } = settings();
    if (state.figures?.key !== `${preset} ${strength}`) await measureMatch();
    const { trimDb, peak } = state.figures;
    const level = ui.level.value;
    let gainDb = 0;
    if (level === 'match') {
      if (trimDb === null) throw new Error('the file is too quiet to match its loudness');
      gainDb = trimDb;
    } else if (level === 'headroom' && peak > 0) {
      gainDb = -1 - 20 * Math.log10(peak);
    }
    ui.saveInfo.textContent = 'Rendering…';
    const { wav } = await ask({ type: 'render', settings: { ...settings(), gainDb } });
    const a = document.createElement('a');
    a.href = URL.createObjectURL(wav);
    a.download = `${state.name.replace(/\.[^.]*$/, '')}-enhanced.wav`;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 60000);
    const trim = gainDb === 0 ? 'no trim' : `trim ${gainDb > 0 ? '+' : '−'}${Math.abs(gainDb).toFixed(2)} dB`;
    ui.saveInfo.textContent = `Saved ${a.download}: preset ${settings().preset}, strength ${settings().strength} %, ${trim}.`;
  } catch (error) {
    ui.saveInfo.textContent = `Not saved: ${error.message}`;
  } finally {
    ui.save.disabled = false;
  }
}

ui.file.addEventListener('change', () => ui.file.files[0] && open(ui.file.files[0]));
for (const type of ['dragenter', 'dragover']) {
  ui.drop.addEventListener(type, (e) => {
    e.preventDefault();
    ui.drop.classList.add('over');
  });
}
ui.drop.addEventListener('dragleave', () => ui.drop.classList.remove('over'));
ui.drop.addEventListener('drop', (e) => {
  e.preventDefault();
  ui.drop.classList.remove('over');
  const file = e.dataTransfer.files[0];
  if (file) open(file);
});
ui.play.addEventListener('click', () => (state.source ? stop() : play()));
ui.position.addEventListener('change', () => {
  const playing = !!state.source;
  stop();
  state.offset = Number(ui.position.value);
  if (playing) play();
  updateTime();
});
ui.preset.addEventListener('change', () => {
  // A preset brings its own strength.
  ui.strength.value = PRESETS[Number(ui.preset.value)].strength;
  settingsChanged();
});
for (const control of [ui.strength, ui.effect, ui.fade, ui.match]) control.addEventListener('input', settingsChanged);
ui.save.addEventListener('click', save);
document.addEventListener('keydown', (e) => {
  if (e.target.closest?.('input, select, textarea, button') || e.ctrlKey || e.metaKey || e.altKey) return;
  if (e.key === ' ' && !ui.play.disabled) {
    e.preventDefault();
    ui.play.click();
  } else if (e.key === 'b' || e.key === 'B') {
    ui.effect.checked = !ui.effect.checked;
    settingsChanged();
  }
});
showResponse();
