// The stereo image of what an analyser pair holds: the correlation of left
// and right (+1 mono, 0 unrelated, -1 opposite) and the width, the side's
// energy against the mid's in dB. Null for silence.
const scratch = new WeakMap();

export function stereoImage([left, right]) {
  let buffers = scratch.get(left);
  if (!buffers) scratch.set(left, (buffers = [new Float32Array(left.fftSize), new Float32Array(right.fftSize)]));
  const [l, r] = buffers;
  left.getFloatTimeDomainData(l);
  right.getFloatTimeDomainData(r);
  let ll = 0, rr = 0, lr = 0;
  for (let j = 0; j < l.length; ++j) {
    ll += l[j] * l[j];
    rr += r[j] * r[j];
    lr += l[j] * r[j];
  }
  if (!(ll > 1e-12 && rr > 1e-12)) return { correlation: null, widthDb: null };
  // Mid (L + R) / 2 and side (L - R) / 2 from the same sums.
  const mid = ll + rr + 2 * lr, side = ll + rr - 2 * lr;
  return { correlation: lr / Math.sqrt(ll * rr), widthDb: 10 * Math.log10(Math.max(side, 1e-30) / Math.max(mid, 1e-30)) };
}
