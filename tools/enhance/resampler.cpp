#include "resampler.h"

#include <soxr.h>

#include <cstdlib>
#include <string>

#include "failure.h"

namespace enhance {

namespace {

constexpr std::size_t kChunk = 4096;  // output frames per libsoxr call

void Check(soxr_error_t error) {
  if (error) throw Failure("resampler", error);
}

}  // namespace

Resampler::Resampler(double fromRate, double toRate) {
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // no threads of its own
  soxr_error_t error = nullptr;
  soxr_ = soxr_create(fromRate, toRate, 2, &error, &io, &quality, &runtime);
  Check(error);
}

Resampler::~Resampler() { soxr_delete(soxr_); }

void Resampler::Push(const float* frames, std::size_t count, std::vector<float>& out) {
  float chunk[2 * kChunk];
  for (;;) {
    std::size_t used = 0, made = 0;
    Check(soxr_process(soxr_, frames, count, &used, chunk, kChunk, &made));
    out.insert(out.end(), chunk, chunk + 2 * made);
    frames += 2 * used;
    count -= used;
    if (count == 0 && made < kChunk) return;
  }
}

void Resampler::Finish(std::vector<float>& out) {
  float chunk[2 * kChunk];
  for (;;) {
    std::size_t made = 0;
    Check(soxr_process(soxr_, nullptr, 0, nullptr, chunk, kChunk, &made));
    if (made == 0) return;
    out.insert(out.end(), chunk, chunk + 2 * made);
  }
}

bool IsDesignedRate(unsigned rate) { return rate == 32000 || rate == 44100 || rate == 48000; }

unsigned DesignedRateNear(unsigned rate) {
  unsigned best = 48000;
  for (unsigned designed : {32000u, 44100u, 48000u})
    if (std::labs(static_cast<long>(rate) - static_cast<long>(designed)) <
        std::labs(static_cast<long>(rate) - static_cast<long>(best)))
      best = designed;
  return best;
}

}  // namespace enhance
