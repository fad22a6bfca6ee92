// Types of loudness.js: integrated loudness (ITU-R BS.1770-4, EBU R 128).

export class LoudnessMeter {
  /** Each channel weighted 1: pass a mono file's channel twice. */
  constructor(channels: number, sampleRate: number);
  /** Planar channels of one block. */
  add(planes: ArrayLike<number>[]): void;
  /** LUFS; -Infinity when no 400 ms block passes the absolute gate (-70 LUFS). */
  integrated(): number;
}
export function integratedLoudness(planes: ArrayLike<number>[], sampleRate: number): number;
