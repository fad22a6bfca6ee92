// The package and the page in Debian's headless Chromium, driven through
// its DevTools protocol: the worklet and the module against the native
// tool's renders, then the page as a listener uses it, by keyboard, with
// screenshots.
//
// Runs in a scratch project with the tarball installed (scripts/test-web.sh).
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { integratedLoudness } from 'msenhancer/loudness';
import { launch, serve } from './browser.mjs';
import { int16Samples, readWav } from './wav.mjs';

const fixtures = process.env.MSE_WEB_FIXTURES;
const shots = process.env.MSE_WEB_SCREENSHOTS;
const wav = (name) => readWav(readFileSync(join(fixtures, `${name}.wav`)));
const downloads = mkdtempSync(join(tmpdir(), 'msenhancer-downloads-'));
let server, browser;

before(async () => {
  server = await serve(process.cwd());
  browser = await launch();
  await browser.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
});

after(async () => {
  await browser?.close();
  server?.close();
  rmSync(downloads, { recursive: true, force: true });
});

// The fixture's bytes go to the page as base64, the renders come back so.
const fixture64 = (name) => readFileSync(join(fixtures, `${name}.wav`)).toString('base64');
const bytes64 = (text) => new Uint8Array(Buffer.from(text, 'base64'));

test('in the browser: the worklet in an OfflineAudioContext and the module render as the tool does; a live node reports its state', async () => {
  const page = await browser.newPage();
  await page.goto(`${server.url}/blank.html`);
  // The fixture as floats over 32768, through a node whose AudioParams
  // carry the settings; then the same with `enabled` switched off and on
  // again at the start of two render quanta; then the module alone, packed
  // 24-bit and planar.
  const result = await page.evaluate(`(async () => {
    const mse = await import('/node_modules/msenhancer/msenhancer.js');
    const { readWav, int16Samples } = await import('/wav.mjs');
    const from64 = (t) => Uint8Array.from(atob(t), (c) => c.charCodeAt(0));
    const to64 = (b) => { let s = ''; for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000)); return btoa(s); };
    const ints = int16Samples(readWav(from64(${JSON.stringify(fixture64('signal'))})));
    const frames = ints.length / 2, rate = 44100;
    async function worklet(parameterData, automate) {
      const context = new OfflineAudioContext(2, frames, rate);
      const buffer = context.createBuffer(2, frames, rate);
      for (let c = 0; c < 2; ++c) buffer.copyToChannel(Float32Array.from({ length: frames }, (_, j) => ints[2 * j + c] / 32768), c);
      const node = await mse.createEnhancerNode(context, { parameterData });
      automate?.(node.parameters);
      const source = new AudioBufferSourceNode(context, { buffer });
      source.connect(node).connect(context.destination);
      source.start(0);
      const out = await context.startRendering();
      const frame = new Float32Array(2 * frames);
      const [l, r] = [out.getChannelData(0), out.getChannelData(1)];
      for (let j = 0; j < frames; ++j) { frame[2 * j] = l[j]; frame[2 * j + 1] = r[j]; }
      return to64(new Uint8Array(frame.buffer));
    }
    const trimmed = await worklet({ preset: 3, strength: 120, inputGain: -6 });
    const switched = await worklet({ fadeTime: 50 }, (p) => {
      p.get('enabled').setValueAtTime(0, 44159.5 / rate);
      p.get('enabled').setValueAtTime(1, 88319.5 / rate);
    });
    const library = await mse.load();
    const effect = library.createEffect({ format: 's24', layout: 'planar', sampleRate: rate });
    effect.preset = 1;
    effect.strength = 50;
    const planes = [0, 1].map((c) => {
      const b = new Uint8Array(3 * frames);
      for (let j = 0; j < frames; ++j) { const s = ints[2 * j + c] << 8; b.set([s & 0xff, (s >> 8) & 0xff, (s >> 16) & 0xff], 3 * j); }
      return b;
    });
    const [l, r] = effect.process(planes);
    const packed = new Uint8Array(6 * frames);
    for (let j = 0; j < frames; ++j) { packed.set(l.subarray(3 * j, 3 * j + 3), 6 * j); packed.set(r.subarray(3 * j, 3 * j + 3), 6 * j + 3); }
    // A live node answers on its port with the instance's state: created
    // disabled it starts bypassed; a new preset keeps a strength set as a
    // parameter.
    const live = new AudioContext({ sampleRate: rate });
    const node = await mse.createEnhancerNode(live, { parameterData: { preset: 3, strength: 120, enabled: 0, fadeTime: 500 } });
    node.connect(live.destination);
    await live.resume();
    const state = async () => {
      await new Promise((r) => setTimeout(r, 150));
      return new Promise((r) => {
        node.port.onmessage = ({ data }) => r(data);
        node.port.postMessage({ type: 'state' });
      });
    };
    const first = await state();
    node.parameters.get('preset').value = 0;
    const second = await state();
    await live.close();
    return { trimmed, switched, packed: to64(packed), states: [first, second] };
  })()`);
  assert.deepEqual(result.states, [
    { type: 'state', preset: 3, strength: 120, fadeTimeMs: 500, bypassed: true },
    { type: 'state', preset: 0, strength: 120, fadeTimeMs: 500, bypassed: true },
  ]);
  assert.deepEqual(page.errors, []);
  assert.ok(Buffer.from(bytes64(result.trimmed)).equals(Buffer.from(wav('float-trim').data)), 'worklet: preset, strength and input gain');
  assert.ok(Buffer.from(bytes64(result.switched)).equals(Buffer.from(wav('float-bypass').data)), 'worklet: enabled under the fade');
  assert.ok(Buffer.from(bytes64(result.packed)).equals(Buffer.from(wav('s24-planar').data)), 'module: packed 24-bit, planar');
});

// The next file Chromium saves: its bytes.
async function download(page, start) {
  const begun = browser.event('Browser.downloadWillBegin');
  await start();
  const { guid } = await begun;
  await browser.event('Browser.downloadProgress', { match: (p) => p.guid === guid && p.state === 'completed' });
  return readWav(readFileSync(join(downloads, guid)));
}

test('the page: labelled keyboard controls, the file rendered as the tool does, matched loudness, live meters', async () => {
  const page = await browser.newPage({ width: 1200, height: 1000 });
  await page.goto(`${server.url}/node_modules/msenhancer/page/index.html`);
  await page.waitFor(`document.querySelector('#response').dataset.drawn`, { what: 'the response plot' });
  // Every control has a label and is reached by Tab.
  const unlabelled = await page.evaluate(`[...document.querySelectorAll('input, select, button')]
    .filter((e) => !(e.labels?.length || e.getAttribute('aria-label') || (e.tagName === 'BUTTON' && e.textContent.trim())) || e.tabIndex < 0)
    .map((e) => e.id)`);
  assert.deepEqual(unlabelled, []);
  await page.screenshot(join(shots, 'page-start.png'));

  await page.setFiles('#file', [join(fixtures, 'signal.wav')]);
  await page.waitFor(`document.body.dataset.trimDb`, { what: 'the loudness match' });
  assert.match(await page.evaluate(`document.getElementById('file-info').textContent`), /44100 Hz, stereo, 16-bit/);
  const text = readFileSync(join(fixtures, 'match-loudness.txt'), 'utf8');
  const toolIn = Number(/loudness in (-?[\d.]+) LUFS/.exec(text)[1]);
  const toolTrim = Number(/trim ([-+][\d.]+) dB/.exec(text)[1]);
  const shown = await page.evaluate(`({ ...document.body.dataset })`);
  assert.ok(Math.abs(shown.inLufs - toolIn) < 0.1, `the file's loudness ${shown.inLufs}, the tool's ${toolIn}`);
  assert.ok(Math.abs(shown.trimDb - toolTrim) < 0.1, `the match ${shown.trimDb}, the tool's ${toolTrim}`);

  const focus = (id) => page.evaluate(`document.getElementById('${id}').focus()`);
  const value = (id) => page.evaluate(`document.getElementById('${id}').value`);
  const save = () => download(page, async () => {
    await focus('save-wav');
    await page.press('Enter');
  });
  // Level "as the effect gives it" (two steps down the list): the tool's
  // render with --gain 0, byte for byte.
  await focus('level');
  await page.press('ArrowDown');
  await page.press('ArrowDown');
  assert.equal(await value('level'), 'raw');
  let saved = await save();
  assert.deepEqual([saved.tag, saved.channels, saved.rate, saved.bits], [1, 2, 44100, 16]);
  assert.ok(Buffer.from(saved.data).equals(Buffer.from(wav('default').data)), 'the default render');

  // Preset 0 (two steps up), whose own strength the slider then shows, and
  // nine steps less strength.
  await focus('preset');
  await page.press('ArrowUp');
  await page.press('ArrowUp');
  assert.equal(await value('preset'), '0');
  assert.equal(await value('strength'), '89');
  await focus('strength');
  for (let i = 0; i < 9; ++i) await page.press('ArrowLeft');
  assert.equal(await value('strength'), '80');
  saved = await save();
  assert.ok(Buffer.from(saved.data).equals(Buffer.from(wav('preset0').data)), 'preset 0 at 80 %');

  // At the file's loudness, and peaking at -1 dBFS.
  const planes = (w) => {
    const s = int16Samples(w);
    return [0, 1].map((c) => Float32Array.from({ length: s.length / 2 }, (_, j) => s[2 * j + c] / 32768));
  };
  await page.waitFor(`document.body.dataset.measuredStrength === '80'`, { what: 'the match at 80 %' });
  await focus('level');
  await page.press('ArrowUp');
  saved = await save();
  const matched = integratedLoudness(planes(saved), 44100);
  assert.ok(Math.abs(matched - toolIn) < 0.1, `matched render at ${matched} LUFS, the file at ${toolIn}`);
  await focus('level');
  await page.press('ArrowUp');
  assert.equal(await value('level'), 'headroom');
  saved = await save();
  const peak = int16Samples(saved).reduce((m, s) => Math.max(m, Math.abs(s)), 0) / 32768;
  assert.ok(Math.abs(20 * Math.log10(peak) + 1) < 0.05, `peak ${20 * Math.log10(peak)} dBFS`);
  await page.screenshot(join(shots, 'page-loaded.png'));

  // Live: Space plays; the effect widens the output beyond the input; B
  // bypasses under the fade, after which the output is the input.
  await page.evaluate(`document.activeElement.blur()`);
  await page.press(' ');
  const wider = `(() => {
    const [i, o] = ['width-in-value', 'width-out-value'].map((id) => parseFloat(document.getElementById(id).value));
    return o > i + 3;
  })()`;
  await page.waitFor(wider, { what: 'the output wider than the input while playing' });
  await page.screenshot(join(shots, 'page-playing.png'));
  await page.press('b');
  assert.equal(await page.evaluate(`document.getElementById('effect').checked`), false);
  // Once the fade is through, the meters see the same samples on both sides.
  await page.waitFor(`['corr', 'width'].every((m) => {
    const v = (side) => document.getElementById(m + '-' + side + '-value').value;
    return v('in') !== '–' && v('in') === v('out');
  })`, { what: 'the output equal to the input, bypassed' });
  assert.equal(await page.evaluate(wider), false);
  await page.screenshot(join(shots, 'page-bypassed.png'));

  // A mono 24-bit file dropped on the page, which keeps the settings:
  // rendered through the 24-bit path, its one channel saved as the tool
  // saves it.
  await page.evaluate(`(async () => {
    const bytes = await (await fetch('/mono24.wav')).arrayBuffer();
    const data = new DataTransfer();
    data.items.add(new File([bytes], 'mono24.wav', { type: 'audio/wav' }));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  })()`);
  await page.waitFor(`/mono24.wav: .*mono, 24-bit/.test(document.getElementById('file-info').textContent)`, { what: 'the dropped file' });
  await focus('level');
  await page.press('ArrowDown');
  await page.press('ArrowDown');
  saved = await save();
  assert.deepEqual([saved.channels, saved.bits], [1, 24]);
  assert.ok(Buffer.from(saved.data).equals(Buffer.from(wav('mono24-preset0').data)), 'the mono 24-bit render');
  assert.deepEqual(page.errors, []);
  assert.ok(readdirSync(shots).length >= 4);
});
