#!/usr/bin/env bash
# The dev build's enhance (build/dev) on files as encoders make them, each
# made here: MP3 without the header that gives its length (lame -t, CBR and
# VBR), Ogg Vorbis whose first audio page has a negative granule position,
# AAC and ALAC in .m4a, WavPack, TTA, WMA, DSD, and an .m4a under another
# container's name. Each must be analysed, and every render must hold
# every frame the format's own decoder gives (oggdec for Ogg, ffmpeg for
# the rest), and a lossless input rendered bypassed must come out sample
# for sample as ffmpeg decodes it (both read as 32-bit integers). Then what is written through
# FFmpeg: ALAC and AAC in .m4a and WavPack, lossless ones sample for
# sample, and a batch that keeps each .m4a's codec. Outside CI it skips
# when a tool is missing; in CI it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/require-tools.sh
require_tools ffmpeg ffprobe lame oggenc oggdec wavpack sox python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --preset dev >/dev/null
cmake --build --preset dev -j 4 --target enhance >/dev/null
enhance=$PWD/build/dev/tools/enhance
cd "$work"

# Stereo sources, 4.01 s: not a whole number of any codec's frames.
sox -n -r 44100 -c 2 -b 16 src16.wav synth 4.01 sine 440 sine 661 gain -6
sox -n -r 44100 -c 2 -b 24 src24.wav synth 4.01 pinknoise gain -12

# Sets the granule position of an Ogg file's first page that has one
# (the first audio page) to $3, with the page's checksum made again.
negative_granule() {
  python3 - "$@" <<'EOF'
import struct, sys
def crc(data):
    c = 0
    for b in data:
        c ^= b << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7 if c & 0x80000000 else c << 1) & 0xFFFFFFFF
    return c
d = bytearray(open(sys.argv[1], 'rb').read())
i = 0
while i < len(d):
    assert d[i:i + 4] == b'OggS'
    end = i + 27 + d[i + 26] + sum(d[i + 27:i + 27 + d[i + 26]])
    if struct.unpack('<q', d[i + 6:i + 14])[0] > 0:
        d[i + 6:i + 14] = struct.pack('<q', int(sys.argv[3]))
        d[i + 22:i + 26] = bytes(4)
        d[i + 22:i + 26] = struct.pack('<I', crc(d[i:end]))
        break
    i = end
open(sys.argv[2], 'wb').write(d)
EOF
}

# A DSD file (DSF): a tone of 1-bit samples at 2822400 Hz, from a first-order
# delta-sigma modulator, that FFmpeg decodes to PCM at 352800 Hz.
python3 - dsd.dsf <<'EOF'
import math, struct, sys
rate, seconds, block = 2822400, 0.25, 4096
n = int(rate * seconds)
chans = []
for ch in range(2):
    bits = bytearray()
    acc, byte = 0.0, 0
    for i in range(n):
        x = 0.5 * math.sin(2 * math.pi * (1000 + 500 * ch) * i / rate)
        bit = 1 if acc < x else 0
        acc += (1.0 if bit else -1.0) - x
        byte |= bit << (i % 8)          # DSF: least significant bit first
        if i % 8 == 7:
            bits.append(byte)
            byte = 0
    blocks = (len(bits) + block - 1) // block
    bits += bytes(blocks * block - len(bits))
    chans.append(bits)
data = bytearray()
for b in range(len(chans[0]) // block):
    for ch in chans:
        data += ch[b * block:(b + 1) * block]
fmt = b'fmt ' + struct.pack('<QIIIIIIQII', 52, 1, 0, 2, 2, rate, 1, n, block, 0)
dat = b'data' + struct.pack('<Q', 12 + len(data)) + data
total = 28 + len(fmt) + len(dat)
dsd = b'DSD ' + struct.pack('<QQQ', 28, total, 0)
open(sys.argv[1], 'wb').write(dsd + fmt + dat)
EOF

lame --quiet -t src16.wav cbr-no-header.mp3
lame --quiet -V 2 -t src16.wav vbr-no-header.mp3
oggenc -Q src16.wav -o plain.ogg
negative_granule plain.ogg negative-granule.ogg -1000
ffmpeg -nostdin -v error -i src16.wav -c:a aac aac.m4a
ffmpeg -nostdin -v error -i src24.wav -c:a alac alac.m4a
ffmpeg -nostdin -v error -i src16.wav -c:a wmav2 wma.wma
ffmpeg -nostdin -v error -i src24.wav -c:a tta tta.tta
wavpack -q src24.wav -o wavpack24.wv
wavpack -q src16.wav -o wavpack16.wv
cp alac.m4a alac-named.flac

# The frames a decoder gives: 32-bit stereo on its standard output.
frames() { echo $(($(wc -c) / 8)); }
reference() {
  case $1 in
    *.ogg) oggdec -Q -R -b 16 -o - "$1" | echo $(($(wc -c) / 4)) ;;
    *) ffmpeg -nostdin -v error -i "$1" -f s32le - | frames ;;
  esac
}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# file                 lossless: compared sample for sample
while read -r file exact; do
  want=$(reference "$file")
  rm -f out.wav
  if ! err=$("$enhance" "$file" out.wav -q --gain 0 --bypass 2>&1); then
    fail "$file: $err"
    continue
  fi
  have=$(ffmpeg -nostdin -v error -i out.wav -f s32le - | frames)
  if ! err=$("$enhance" analyze "$file" 2>&1 >/dev/null); then
    fail "enhance analyze $file: $err"
  elif [ "$have" != "$want" ]; then
    fail "$file: $have frames rendered of the $want its decoder gives"
  elif [ "$exact" = yes ] && ! cmp -s <(ffmpeg -nostdin -v error -i "$file" -f s32le -) <(ffmpeg -nostdin -v error -i out.wav -f s32le -); then
    fail "$file: the bypassed render differs from ffmpeg's decoding"
  else
    echo "ok:   $file: $have frames$([ "$exact" = yes ] && echo ", sample for sample")"
  fi
done <<'EOF'
cbr-no-header.mp3     no
vbr-no-header.mp3     no
negative-granule.ogg  no
aac.m4a               no
wma.wma               no
dsd.dsf               no
alac.m4a              yes
alac-named.flac       yes
tta.tta               yes
wavpack24.wv          yes
wavpack16.wv          yes
EOF
# From standard input, which is copied first: the same decoders.
for file in alac.m4a wavpack24.wv; do
  rm -f out.wav
  if ! err=$("$enhance" - out.wav -q --gain 0 --bypass <"$file" 2>&1); then
    fail "$file on standard input: $err"
  elif ! cmp -s <(ffmpeg -nostdin -v error -i "$file" -f s32le -) <(ffmpeg -nostdin -v error -i out.wav -f s32le -); then
    fail "$file on standard input: the bypassed render differs from ffmpeg's decoding"
  else
    echo "ok:   $file on standard input, sample for sample"
  fi
done

# Written through FFmpeg's libraries: ALAC and WavPack sample for sample,
# AAC whole (its last frame padded: up to 1023 frames more); an OUT
# without an extension takes IN's container and codec.
codec() { ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$1"; }
# IN               OUT           --type  codec    lossless
while read -r in out type want exact; do
  rm -f "$out"
  args=("$in" "$out" -q --gain 0 --bypass)
  [ "$type" = - ] || args+=(--type "$type")
  if ! err=$("$enhance" "${args[@]}" 2>&1); then
    fail "$in to $out: $err"
    continue
  fi
  have=$(codec "$out") frames_in=$(reference "$in") frames_out=$(reference "$out")
  if [ "$have" != "$want" ]; then
    fail "$in to $out: $have, not $want"
  elif [ "$exact" = yes ] && ! cmp -s <(ffmpeg -nostdin -v error -i "$in" -f s32le -) <(ffmpeg -nostdin -v error -i "$out" -f s32le -); then
    fail "$in to $out: not sample for sample"
  elif [ "$exact" = no ] && ! { [ "$frames_out" -ge "$frames_in" ] && [ "$frames_out" -lt $((frames_in + 1024)) ]; }; then
    fail "$in to $out: $frames_out frames for $frames_in"
  else
    echo "ok:   $in to $out: $have, $frames_out frames$([ "$exact" = yes ] && echo ", sample for sample")"
  fi
done <<'EOF'
src24.wav          alac24.m4a    -       alac     yes
src16.wav          alac16.m4a    -       alac     yes
alac.m4a           again.m4a     -       alac     yes
src16.wav          w16.wv        -       wavpack  yes
src24.wav          w24.wv        -       wavpack  yes
aac.m4a            aac-out.m4a   -       aac      no
cbr-no-header.mp3  from-mp3.m4a  -       aac      no
src16.wav          typed.out     aac     aac      no
src24.wav          typed2.out    alac    alac     yes
alac.m4a           kept-alac     -       alac     yes
aac.m4a            kept-aac      -       aac      no
wavpack16.wv       kept-wv       -       wavpack  yes
EOF

# A batch keeps each .m4a's codec and names what it left out, -q too.
mkdir lib
cp alac.m4a aac.m4a wavpack16.wv lib/
echo "not sound" >lib/cover.jpg
if ! err=$("$enhance" batch -q -o batch lib 2>&1); then
  fail "batch: $err"
else
  for f in alac.m4a:alac aac.m4a:aac wavpack16.wv:wavpack; do
    have=$(codec "batch/${f%%:*}" 2>/dev/null || true)
    [ "$have" = "${f#*:}" ] || fail "batch: batch/${f%%:*} holds '$have', not ${f#*:}"
  done
  grep -qF "1 not sound file left out (by its name): lib/cover.jpg" <<<"$err" ||
    fail "batch -q does not name what it left out: $err"
  echo "ok:   batch keeps .m4a as .m4a, ALAC as ALAC and AAC as AAC, and names what it left out"
fi
exit "$failures"
