// The library's memory through its allocation seam: which blocks InitEffect
// takes, what happens when each of them is refused, that nothing else ever
// allocates, and that no output depends on what fresh memory held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "host/instance.h"
#include "msenhancer.h"
#include "tests/support/noise.h"

namespace {

enum class Fill { kNone, kZero, kOnes, kNaN };

// Every block the library takes and gives back, and the switches a test sets.
struct Ledger {
  int made = 0;     // successful allocations since Reset
  int asked = 0;    // allocation requests since Reset
  int failAt = -1;  // request index to refuse, -1 for none
  Fill fill = Fill::kNone;
  std::set<void*> live;
  std::vector<void*> allocated;  // in order
  std::vector<void*> released;   // in order, non-null only
  bool foreignRelease = false;   // a block released that was not live

  void Reset() { *this = Ledger(); }
};

Ledger g_ledger;

void Poison(void* block, size_t bytes, Fill fill) {
  unsigned char* p = static_cast<unsigned char*>(block);
  // A quiet NaN with a payload, least significant byte first.
  static const unsigned char kNaNBytes[4] = {0x01, 0x00, 0xC0, 0x7F};
  for (size_t i = 0; i < bytes; ++i) {
    switch (fill) {
      case Fill::kZero:
        p[i] = 0x00;
        break;
      case Fill::kOnes:
        p[i] = 0xFF;
        break;
      case Fill::kNaN:
        p[i] = kNaNBytes[i % 4];
        break;
      case Fill::kNone:
        return;
    }
  }
}

}  // namespace

namespace mse {

void* EffectAllocate(size_t bytes) {
  const int request = g_ledger.asked++;
  if (request == g_ledger.failAt) return nullptr;
  void* block = std::malloc(bytes);
  if (block == nullptr) return nullptr;
  Poison(block, bytes, g_ledger.fill);
  ++g_ledger.made;
  g_ledger.live.insert(block);
  g_ledger.allocated.push_back(block);
  return block;
}

void EffectRelease(void* block) {
  if (block == nullptr) return;
  if (g_ledger.live.erase(block) == 0) g_ledger.foreignRelease = true;
  g_ledger.released.push_back(block);
  std::free(block);
}

}  // namespace mse

namespace {

// The instance record, two pointer arrays, four scratch buffers.
const int kInitAllocations = 7;

struct Format {
  uint8_t bits;
  uint8_t interleaved;
};

const Format kFormats[] = {{16, 1}, {16, 0}, {24, 1}, {24, 0}, {32, 1}, {32, 0}};

using msetest::Noise;

// Float noise in [-1, 1): integer noise would make most float patterns huge
// or NaN, which hides the values that pass through the filters.
std::vector<unsigned char> FloatNoise(size_t floats, uint32_t seed) {
  std::vector<unsigned char> v(floats * 4);
  for (size_t i = 0; i < floats; ++i) {
    seed = seed * 1664525u + 1013904223u;
    float x = static_cast<float>(static_cast<int32_t>(seed)) * 0x1p-31f;
    std::memcpy(&v[i * 4], &x, 4);
  }
  return v;
}

// One block through Process on separate buffers; appends the output bytes
// (the first two samples of every frame) to trace.
void RunBlock(EffectInstance* e, uint8_t bits, uint8_t channels, bool interleaved, int frames,
              uint32_t seed, std::vector<unsigned char>* trace) {
  const size_t b = bits / 8;
  const size_t width = interleaved ? channels : 1;
  const size_t bytes = frames * width * b;
  std::vector<unsigned char> in[2], out[2];
  for (int c = 0; c < (interleaved ? 1 : 2); ++c) {
    in[c] = bits == 32 ? FloatNoise(bytes / 4, seed + c) : Noise(bytes, seed + c);
    out[c].assign(bytes + 1, 0x77);
  }
  if (interleaved) {
    ASSERT_EQ(Process(in[0].data(), out[0].data(), e, static_cast<uint16_t>(frames)), RESULT_OK);
    trace->insert(trace->end(), out[0].begin(), out[0].end());
  } else {
    const void* inPtrs[2] = {in[0].data(), in[1].data()};
    void* outPtrs[2] = {out[0].data(), out[1].data()};
    ASSERT_EQ(Process(inPtrs, outPtrs, e, static_cast<uint16_t>(frames)), RESULT_OK);
    for (auto& o : out) trace->insert(trace->end(), o.begin(), o.end());
  }
}

void Record(std::vector<unsigned char>* trace, int32_t v) {
  unsigned char b[4];
  std::memcpy(b, &v, 4);
  trace->insert(trace->end(), b, b + 4);
}

// A session touching every field an instance holds: each format, presets,
// strength, fades through their bottom, bypass, refresh, re-initialisation
// to wide frames and other rates, blocks longer than one scratch buffer.
std::vector<unsigned char> Session(const Format& f) {
  std::vector<unsigned char> trace;
  EffectInstance* e = InitEffect(f.bits, 2, f.interleaved, 48000);
  if (e == nullptr) return trace;
  const uint32_t ids[] = {PARAM_BYPASS, PARAM_FADE_TIME, PARAM_STRENGTH, PARAM_PRESET};
  auto params = [&] {
    for (uint32_t id : ids) Record(&trace, GetParam(e, id));
  };
  const bool il = f.interleaved != 0;
  params();
  RunBlock(e, f.bits, 2, il, 700, 1, &trace);
  int32_t v = 130;
  SetParam(e, PARAM_STRENGTH, &v);
  RunBlock(e, f.bits, 2, il, 1024, 2, &trace);
  v = 20;
  SetParam(e, PARAM_FADE_TIME, &v);
  v = BYPASS_WITH_FADE | 1;
  SetParam(e, PARAM_BYPASS, &v);
  RunBlock(e, f.bits, 2, il, 1500, 3, &trace);  // falls, switches, rises
  params();
  RunBlock(e, f.bits, 2, il, 300, 4, &trace);  // bypassed
  v = 0;
  SetParam(e, PARAM_BYPASS, &v);
  v = 3;
  SetParam(e, PARAM_PRESET, &v);
  RunBlock(e, f.bits, 2, il, 512, 5, &trace);
  SetParam(e, PARAM_REFRESH, nullptr);
  RunBlock(e, f.bits, 2, il, 64, 6, &trace);
  EXPECT_EQ(ReinitEffect(e, f.bits, 4, f.interleaved, 44100), RESULT_OK);
  params();
  RunBlock(e, f.bits, 4, il, 900, 7, &trace);
  EXPECT_EQ(ReinitEffect(e, f.bits, 2, f.interleaved, 32000), RESULT_OK);
  RunBlock(e, f.bits, 2, il, 2100, 8, &trace);
  EXPECT_EQ(ReinitEffect(e, f.bits, 2, f.interleaved, 96000), RESULT_OK);
  RunBlock(e, f.bits, 2, il, 200, 9, &trace);
  params();
  Deallocate(e);
  return trace;
}

TEST(AllocationSeam, InitEffectTakesSevenBlocksAndDeallocateGivesBackExactlyThose) {
  for (const Format& f : kFormats) {
    g_ledger.Reset();
    EffectInstance* e = InitEffect(f.bits, 2, f.interleaved, 48000);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(g_ledger.made, kInitAllocations) << int(f.bits);
    std::vector<void*> taken = g_ledger.allocated;
    EXPECT_EQ(taken.front(), static_cast<void*>(e)) << "the instance record comes first";
    EXPECT_EQ(Deallocate(e), RESULT_OK);
    EXPECT_TRUE(g_ledger.live.empty());
    EXPECT_FALSE(g_ledger.foreignRelease);
    std::vector<void*> given = g_ledger.released;
    std::sort(taken.begin(), taken.end());
    std::sort(given.begin(), given.end());
    EXPECT_EQ(taken, given) << "each block released once, nothing else";
  }
}

TEST(AllocationSeam, EachRefusedAllocationGivesNullWithNothingOutstanding) {
  for (const Format& f : kFormats) {
    for (int fail = 0; fail < kInitAllocations; ++fail) {
      g_ledger.Reset();
      g_ledger.failAt = fail;
      g_ledger.fill = Fill::kOnes;  // stale pointers would look non-null
      EXPECT_EQ(InitEffect(f.bits, 2, f.interleaved, 48000), nullptr) << "refused " << fail;
      EXPECT_EQ(g_ledger.made, fail) << "stops at the first refusal";
      EXPECT_TRUE(g_ledger.live.empty()) << "refused " << fail;
      EXPECT_FALSE(g_ledger.foreignRelease) << "refused " << fail;
    }
  }
  g_ledger.Reset();
}

TEST(AllocationSeam, RefusedFormatsAllocateNothing) {
  const struct {
    uint8_t bits, channels;
  } refused[] = {{8, 2}, {20, 2}, {0, 2}, {255, 2}, {33, 2}, {16, 1}, {24, 6}, {32, 0}, {32, 255}};
  for (auto r : refused) {
    for (uint8_t il : {0, 1}) {
      g_ledger.Reset();
      EXPECT_EQ(InitEffect(r.bits, r.channels, il, 48000), nullptr);
      EXPECT_EQ(g_ledger.asked, 0) << int(r.bits) << "/" << int(r.channels);
    }
  }
}

TEST(AllocationSeam, NothingButInitEffectAllocatesOrReleases) {
  for (const Format& f : kFormats) {
    g_ledger.Reset();
    EffectInstance* e = InitEffect(f.bits, 2, f.interleaved, 48000);
    ASSERT_NE(e, nullptr);
    const int asked = g_ledger.asked;
    g_ledger.failAt = asked;  // any further request would also be refused
    std::vector<unsigned char> trace;
    RunBlock(e, f.bits, 2, f.interleaved != 0, 1024, 1, &trace);
    for (int32_t v : {1, 0x10001, 0x10000, 0, 5, 200, 0, -7, 1000000}) {
      for (uint32_t id : {PARAM_BYPASS, PARAM_FADE_TIME, PARAM_STRENGTH, PARAM_PRESET,
                          PARAM_REFRESH, 0u, 0xFFFFFFFFu}) {
        SetParam(e, id, &v);
        GetParam(e, id);
        RunBlock(e, f.bits, 2, f.interleaved != 0, 333, v, &trace);
      }
    }
    EXPECT_EQ(ReinitEffect(e, f.bits, 6, 1, 0), RESULT_OK);
    RunBlock(e, f.bits, 6, true, 2000, 9, &trace);
    EXPECT_EQ(ReinitEffect(e, 8, 2, 1, 48000), RESULT_UNSUPPORTED);
    EXPECT_EQ(ReinitEffect(e, f.bits, 1, f.interleaved, 48000), RESULT_UNSUPPORTED);
    EXPECT_EQ(g_ledger.asked, asked) << int(f.bits);
    EXPECT_TRUE(g_ledger.released.empty());
    Deallocate(e);
  }
}

TEST(PoisonedMemory, OutputsDoNotDependOnWhatFreshBlocksHeld) {
  for (const Format& f : kFormats) {
    std::vector<unsigned char> traces[3];
    const Fill fills[3] = {Fill::kZero, Fill::kOnes, Fill::kNaN};
    for (int i = 0; i < 3; ++i) {
      g_ledger.Reset();
      g_ledger.fill = fills[i];
      traces[i] = Session(f);
      EXPECT_TRUE(g_ledger.live.empty());
    }
    ASSERT_FALSE(traces[0].empty());
    EXPECT_TRUE(traces[0] == traces[1]) << "0x00 against 0xFF, " << int(f.bits) << "-bit";
    EXPECT_TRUE(traces[0] == traces[2]) << "0x00 against NaN, " << int(f.bits) << "-bit";
  }
  g_ledger.Reset();
}

}  // namespace
