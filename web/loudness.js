// Integrated loudness of a programme (ITU-R BS.1770-4, EBU R 128), in
// double precision: K-weighting (a high shelf near 1.7 kHz and a high-pass
// near 38 Hz, designed for the rate by the bilinear transform), mean square
// over blocks of 400 ms every 100 ms, an absolute gate at -70 LUFS and a
// relative gate 10 LU below the loudness of the blocks that pass it.

const ABSOLUTE_GATE_LUFS = -70;
const RELATIVE_GATE_LU = -10;

function lufs(energy) {
  return -0.691 + 10 * Math.log10(energy);
}

function energyOf(loudness) {
  return 10 ** ((loudness + 0.691) / 10);
}

// The two K-weighting sections as one fourth-order filter: b[0..4], a[0..4].
function kWeighting(rate) {
  let f0 = 1681.974450955533, q = 0.7071752369554196;
  const g = 3.999843853973347;
  let k = Math.tan((Math.PI * f0) / rate);
  const vh = 10 ** (g / 20), vb = vh ** 0.4996667741545416;
  const a0 = 1 + k / q + k * k;
  const pb = [(vh + (vb * k) / q + k * k) / a0, (2 * (k * k - vh)) / a0, (vh - (vb * k) / q + k * k) / a0];
  const pa = [1, (2 * (k * k - 1)) / a0, (1 - k / q + k * k) / a0];
  f0 = 38.13547087602444;
  q = 0.5003270373238773;
  k = Math.tan((Math.PI * f0) / rate);
  const d = 1 + k / q + k * k;
  const rb = [1, -2, 1], ra = [1, (2 * (k * k - 1)) / d, (1 - k / q + k * k) / d];
  const conv = (x, y) => [0, 1, 2, 3, 4].map((n) => {
    let s = 0;
    for (let i = 0; i <= 2; ++i) if (n - i >= 0 && n - i <= 2) s += x[i] * y[n - i];
    return s;
  });
  return { b: conv(pb, rb), a: conv(pa, ra) };
}

// Feeds blocks of planar channels (each weighted 1: left and right, or one
// channel of a mono file counted on both speakers by passing it twice).
export class LoudnessMeter {
  constructor(channels, sampleRate) {
    this.channels = channels;
    const { b, a } = kWeighting(sampleRate);
    this.b = b;
    this.a = a;
    this.state = Array.from({ length: channels }, () => new Float64Array(4));
    this.step = Math.floor((sampleRate + 5) / 10);  // frames in 100 ms
    this.quarters = [];  // the energy of each complete 100 ms, summed over channels
    this.sum = 0;
    this.filled = 0;
    this.blocks = [];  // mean square of each 400 ms block
  }

  add(planes) {
    const frames = planes[0].length;
    const [b0, b1, b2, b3, b4] = this.b, [, a1, a2, a3, a4] = this.a;
    let at = 0;
    while (at < frames) {
      const n = Math.min(this.step - this.filled, frames - at);
      for (let c = 0; c < this.channels; ++c) {
        const x = planes[c], v = this.state[c];
        let v1 = v[0], v2 = v[1], v3 = v[2], v4 = v[3], sum = 0;
        for (let j = at; j < at + n; ++j) {
          const v0 = x[j] - a1 * v1 - a2 * v2 - a3 * v3 - a4 * v4;
          const y = b0 * v0 + b1 * v1 + b2 * v2 + b3 * v3 + b4 * v4;
          sum += y * y;
          v4 = v3;
          v3 = v2;
          v2 = v1;
          v1 = v0;
        }
        v[0] = v1;
        v[1] = v2;
        v[2] = v3;
        v[3] = v4;
        this.sum += sum;
      }
      at += n;
      this.filled += n;
      if (this.filled === this.step) {
        this.quarters.push(this.sum);
        this.sum = 0;
        this.filled = 0;
        const q = this.quarters;
        if (q.length >= 4) {
          const k = q.length;
          this.blocks.push((q[k - 1] + q[k - 2] + q[k - 3] + q[k - 4]) / (4 * this.step));
        }
      }
    }
  }

  // LUFS; -Infinity when no block passes the absolute gate.
  integrated() {
    const passing = (gate) => this.blocks.filter((z) => z >= gate);
    const loud = passing(energyOf(ABSOLUTE_GATE_LUFS));
    if (!loud.length) return -Infinity;
    const mean = (list) => list.reduce((s, z) => s + z, 0) / list.length;
    const gated = passing(Math.max(energyOf(ABSOLUTE_GATE_LUFS), mean(loud) * 10 ** (RELATIVE_GATE_LU / 10)));
    return gated.length ? lufs(mean(gated)) : -Infinity;
  }
}

export function integratedLoudness(planes, sampleRate) {
  const meter = new LoudnessMeter(planes.length, sampleRate);
  meter.add(planes);
  return meter.integrated();
}
