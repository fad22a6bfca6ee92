// The magnitude response of the effect, measured through the library: the
// impulse response of a fresh float instance, for centred input (L = R) and
// for opposite input (L = -R), from the left input to the left output.
const FRAMES = 16384;

export function measureResponse(library, { preset, strength, rate }) {
  const curves = {};
  for (const [name, sign] of [['mid', 1], ['side', -1]]) {
    const fx = library.createEffect({ format: 'float', layout: 'planar', sampleRate: rate });
    fx.preset = preset;
    if (strength !== fx.strength) fx.strength = strength;
    const left = new Float32Array(FRAMES), right = new Float32Array(FRAMES);
    left[0] = 1;
    right[0] = sign;
    const [out] = fx.process([left, right]);
    fx.dispose();
    curves[name] = magnitudeDb(out);
  }
  return curves;
}

// |FFT| in dB of bins 0 to N/2, by an in-place radix-2 transform.
function magnitudeDb(signal) {
  const n = signal.length, re = Float64Array.from(signal), im = new Float64Array(n);
  for (let i = 1, j = 0; i < n; ++i) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) [re[i], re[j]] = [re[j], re[i]];
  }
  for (let size = 2; size <= n; size *= 2) {
    const step = (-2 * Math.PI) / size;
    for (let start = 0; start < n; start += size)
      for (let k = 0; k < size / 2; ++k) {
        const c = Math.cos(step * k), s = Math.sin(step * k);
        const a = start + k, b = a + size / 2;
        const tr = re[b] * c - im[b] * s, ti = re[b] * s + im[b] * c;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
  }
  return Float64Array.from({ length: n / 2 + 1 }, (_, k) => 10 * Math.log10(re[k] * re[k] + im[k] * im[k] + 1e-30));
}

const F_LOW = 20, F_HIGH = 20000, DB_LOW = -24, DB_HIGH = 30;

export function drawResponse(canvas, curves, rate) {
  const scale = window.devicePixelRatio || 1;
  const width = canvas.clientWidth || canvas.width, height = canvas.clientHeight || canvas.height;
  canvas.width = Math.round(width * scale);
  canvas.height = Math.round(height * scale);
  const g = canvas.getContext('2d');
  g.setTransform(scale, 0, 0, scale, 0, 0);
  const css = getComputedStyle(canvas);
  const colour = (name) => css.getPropertyValue(name).trim();
  const pad = { left: 44, right: 12, top: 12, bottom: 28 };
  const plotW = width - pad.left - pad.right, plotH = height - pad.top - pad.bottom;
  const x = (f) => pad.left + (plotW * Math.log(f / F_LOW)) / Math.log(F_HIGH / F_LOW);
  const y = (db) => pad.top + (plotH * (DB_HIGH - db)) / (DB_HIGH - DB_LOW);
  g.clearRect(0, 0, width, height);
  g.font = '11px system-ui, sans-serif';
  g.lineWidth = 1;
  g.fillStyle = colour('--muted');
  g.textAlign = 'center';
  for (const f of [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000]) {
    g.strokeStyle = colour('--grid');
    g.beginPath();
    g.moveTo(x(f), pad.top);
    g.lineTo(x(f), pad.top + plotH);
    g.stroke();
    g.fillText(f >= 1000 ? `${f / 1000}k` : String(f), x(f), height - 10);
  }
  g.textAlign = 'right';
  for (let db = DB_LOW; db <= DB_HIGH; db += 6) {
    g.strokeStyle = db === 0 ? colour('--axis') : colour('--grid');
    g.beginPath();
    g.moveTo(pad.left, y(db));
    g.lineTo(pad.left + plotW, y(db));
    g.stroke();
    g.fillText(`${db > 0 ? '+' : ''}${db}`, pad.left - 6, y(db) + 4);
  }
  g.save();
  g.translate(12, pad.top + plotH / 2);
  g.rotate(-Math.PI / 2);
  g.textAlign = 'center';
  g.fillText('dB', 0, 0);
  g.restore();
  g.rect(pad.left, pad.top, plotW, plotH);
  g.save();
  g.clip();
  for (const [name, db] of Object.entries(curves)) {
    const bins = db.length - 1;
    g.strokeStyle = colour(`--${name}`);
    g.lineWidth = 2.5;
    g.beginPath();
    for (let px = 0; px <= plotW; ++px) {
      const f = F_LOW * (F_HIGH / F_LOW) ** (px / plotW);
      if (f >= rate / 2) break;
      const bin = (f / (rate / 2)) * bins, k = Math.floor(bin), t = bin - k;
      const v = db[k] * (1 - t) + db[Math.min(bins, k + 1)] * t;
      if (px === 0) g.moveTo(pad.left + px, y(v));
      else g.lineTo(pad.left + px, y(v));
    }
    g.stroke();
  }
  g.restore();
}
