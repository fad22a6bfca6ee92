#include "test_signal.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "failure.h"
#include "pending_file.h"

namespace enhance {

namespace {

// Reproducible noise, uniform in [-1, 1).
struct Noise {
  std::uint32_t state = 0x9e3779b9u;
  double Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  }
};

}  // namespace

void WriteTestSignal(const std::string& path, double seconds, int rate) {
  const double pi = 3.14159265358979323846;
  const long frames = std::lround(seconds * rate);
  std::vector<short> samples(2 * static_cast<std::size_t>(frames));
  // An arpeggio of A major, half a second a note, in the middle.
  const double notes[] = {220.0, 277.18, 329.63, 440.0, 329.63, 277.18};
  const double note = 0.5;
  Noise noise;
  double room = 0.0, roomLow = 0.0, tick = 0.0;
  for (long j = 0; j < frames; ++j) {
    const double t = static_cast<double>(j) / rate;
    const int n = static_cast<int>(t / note);
    const double since = t - n * note;
    const double envelope = std::min(1.0, since * 50.0) * std::exp(-3.0 * since);
    double centre = 0.0;
    for (int h = 1; h <= 6; ++h) centre += std::sin(2 * pi * h * notes[n % 6] * t) / h;
    centre *= 0.12 * envelope;
    // Room: noise band-limited to a few hundred hertz to a few kilohertz,
    // entering the channels with opposite signs.
    room += 0.25 * (noise.Next() - room);
    roomLow += 0.02 * (room - roomLow);
    const double side = 0.06 * (room - roomLow);
    // Percussion: a short noise burst every quarter second, alternating
    // hard left and hard right.
    const int beat = static_cast<int>(t / 0.25);
    const double sinceBeat = t - beat * 0.25;
    tick = noise.Next() * 0.12 * std::exp(-60.0 * sinceBeat);
    const double left = centre + side + (beat % 2 == 0 ? tick : 0.0);
    const double right = centre - side + (beat % 2 == 1 ? tick : 0.0);
    // Full scale 32767; the levels stay far below it.
    samples[2 * j] = static_cast<short>(std::lround(left * 32767.0));
    samples[2 * j + 1] = static_cast<short>(std::lround(right * 32767.0));
  }
  PendingFile pending(path);
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open_fd(pending.fd(), SFM_WRITE, &info, SF_FALSE);
  if (!f) throw Failure(path, std::string("cannot write: ") + sf_strerror(nullptr));
  const sf_count_t written = sf_writef_short(f, samples.data(), frames);
  if (sf_close(f) != 0 || written != frames) throw Failure(path, "cannot write");
  pending.Commit();
}

}  // namespace enhance
