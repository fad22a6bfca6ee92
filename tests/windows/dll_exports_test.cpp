// The DLL as a host sees it: found by name, entered through stdcall pointers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <xmmintrin.h>

#include "tests/windows/loaded_library.h"

namespace {

// Noise in [-0.5, 0.5), the same on every run.
std::vector<float> Noise(size_t count, uint32_t seed) {
  std::vector<float> v(count);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int32_t>(seed) >> 8) * 0x1p-24f;
  }
  return v;
}

TEST(LoadedDll, FindsEachEntryPointUnderItsPlainNameOnly) {
  LoadedLibrary dll;
  ASSERT_NE(dll.module, nullptr) << "LoadLibrary failed: " << GetLastError();
  for (const char* name :
       {"InitEffect", "ReinitEffect", "Deallocate", "Process", "GetParam", "SetParam"}) {
    EXPECT_NE(dll.Address(name), nullptr) << name;
  }
  // A host looks the names up as they are written; stdcall decorations
  // must not leak into the export table.
  for (const char* name : {"_InitEffect@16", "InitEffect@16", "_Process@16", "Process@16"}) {
    EXPECT_EQ(dll.Address(name), nullptr) << name;
  }
}

// The export directory of the mapped image, read as the loader reads it.
TEST(LoadedDll, ExportDirectoryHoldsExactlyTheSixPlainNames) {
  LoadedLibrary dll;
  ASSERT_NE(dll.module, nullptr) << "LoadLibrary failed: " << GetLastError();
  const auto* base = reinterpret_cast<const unsigned char*>(dll.module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  // The headers of this process's own kind: a DLL of the other architecture
  // would not have loaded.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
#if defined(_WIN64)
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
#else
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
#endif
  ASSERT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR_MAGIC);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(entry.VirtualAddress, 0u);
  const auto* dir = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);

  EXPECT_STREQ(reinterpret_cast<const char*>(base + dir->Name), "msenhancer.dll");
  // Every function has a name: no ordinal-only entries.
  EXPECT_EQ(dir->NumberOfFunctions, 6u);
  ASSERT_EQ(dir->NumberOfNames, 6u);

  const auto* names = reinterpret_cast<const DWORD*>(base + dir->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + dir->AddressOfNameOrdinals);
  const auto* functions = reinterpret_cast<const DWORD*>(base + dir->AddressOfFunctions);
  std::vector<std::string> found;
  for (DWORD i = 0; i < dir->NumberOfNames; ++i) {
    const char* name = reinterpret_cast<const char*>(base + names[i]);
    found.emplace_back(name);
    ASSERT_LT(ordinals[i], dir->NumberOfFunctions) << name;
    const DWORD rva = functions[ordinals[i]];
    // An address inside the directory would be a forwarder string, not code.
    EXPECT_FALSE(rva >= entry.VirtualAddress && rva < entry.VirtualAddress + entry.Size) << name;
    EXPECT_EQ(reinterpret_cast<const void*>(dll.Address(name)),
              reinterpret_cast<const void*>(base + rva))
        << name;
  }
  std::sort(found.begin(), found.end());
  const std::vector<std::string> expected = {"Deallocate", "GetParam", "InitEffect",
                                             "Process",    "ReinitEffect", "SetParam"};
  EXPECT_EQ(found, expected);
}

TEST(LoadedDll, RunsAnInstanceThroughThePointers) {
  LoadedLibrary dll;
  ASSERT_TRUE(dll.Complete());

  EffectInstance* instance = dll.initEffect(32, 2, 1, 48000);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(dll.getParam(instance, PARAM_PRESET), 2);
  EXPECT_EQ(dll.getParam(instance, PARAM_STRENGTH), 72);
  EXPECT_EQ(dll.getParam(instance, PARAM_FADE_TIME), 200);
  EXPECT_EQ(dll.getParam(instance, PARAM_BYPASS), 0);
  EXPECT_EQ(dll.getParam(instance, 0x12345678u), RESULT_UNSUPPORTED);

  const int32_t strength = 40;
  EXPECT_EQ(dll.setParam(instance, PARAM_STRENGTH, &strength), RESULT_OK);
  EXPECT_EQ(dll.getParam(instance, PARAM_STRENGTH), 40);
  EXPECT_EQ(dll.setParam(instance, PARAM_STRENGTH, nullptr), RESULT_UNSUPPORTED);
  EXPECT_EQ(dll.setParam(instance, PARAM_REFRESH, nullptr), RESULT_OK);

  // Interleaved float, with guard values after the block.
  const uint16_t frames = 700;
  const float guard = 1234.5f;
  std::vector<float> in = Noise(2 * frames, 7);
  std::vector<float> out(2 * frames + 8, guard);
  EXPECT_EQ(dll.process(in.data(), out.data(), instance, frames), RESULT_OK);
  bool changed = false;
  for (size_t i = 0; i < 2u * frames; ++i) {
    ASSERT_TRUE(std::isfinite(out[i])) << i;
    changed = changed || out[i] != in[i];
  }
  EXPECT_TRUE(changed);
  for (size_t i = 2u * frames; i < out.size(); ++i) EXPECT_EQ(out[i], guard) << i;

  const int32_t bypass = 1;
  EXPECT_EQ(dll.setParam(instance, PARAM_BYPASS, &bypass), RESULT_OK);
  EXPECT_EQ(dll.getParam(instance, PARAM_BYPASS), 1);
  EXPECT_EQ(dll.process(in.data(), out.data(), instance, frames), RESULT_OK);
  EXPECT_EQ(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)), 0);

  // Planar 16-bit at another rate; preset and strength survive.
  EXPECT_EQ(dll.reinitEffect(instance, 8, 2, 0, 44100), RESULT_UNSUPPORTED);
  EXPECT_EQ(dll.reinitEffect(instance, 16, 2, 0, 44100), RESULT_OK);
  EXPECT_EQ(dll.getParam(instance, PARAM_BYPASS), 0);
  EXPECT_EQ(dll.getParam(instance, PARAM_STRENGTH), 40);
  std::vector<int16_t> left(frames), right(frames), outLeft(frames + 4, 0x5a5a),
      outRight(frames + 4, 0x5a5a);
  for (uint16_t i = 0; i < frames; ++i) {
    left[i] = static_cast<int16_t>(in[2 * i] * 32768.0f);
    right[i] = static_cast<int16_t>(in[2 * i + 1] * 32768.0f);
  }
  const void* planarIn[2] = {left.data(), right.data()};
  void* planarOut[2] = {outLeft.data(), outRight.data()};
  EXPECT_EQ(dll.process(planarIn, planarOut, instance, frames), RESULT_OK);
  EXPECT_NE(std::memcmp(left.data(), outLeft.data(), frames * sizeof(int16_t)), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(outLeft[frames + i], 0x5a5a);
    EXPECT_EQ(outRight[frames + i], 0x5a5a);
  }

  EXPECT_EQ(dll.deallocate(instance), RESULT_OK);
}

// The host's floating-point environment: SSE control and status (rounding,
// flush-to-zero, denormals-are-zero, exception masks) and the x87 control
// word. The library runs inside the host's thread and must leave them as it
// found them.
struct FpState {
  uint32_t mxcsrControl;
  uint16_t x87Control;
  bool operator==(const FpState&) const = default;
};

FpState CurrentFpState() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  // Exception flags (bits 0-5) are sticky results, not settings.
  return {_mm_getcsr() & ~0x3Fu, cw};
}

TEST(LoadedDll, LeavesTheHostsFloatingPointStateAlone) {
  LoadedLibrary dll;
  ASSERT_TRUE(dll.Complete());
  const uint32_t saved = _mm_getcsr();
  // The default state, then one a host might run with: rounding toward zero,
  // flush-to-zero and denormals-are-zero, exceptions masked.
  for (uint32_t mxcsr : {saved, saved | 0x6000u | 0x8000u | 0x0040u}) {
    _mm_setcsr(mxcsr);
    const FpState before = CurrentFpState();

    EffectInstance* instance = dll.initEffect(32, 2, 0, 44100);
    ASSERT_NE(instance, nullptr);
    std::vector<float> left = Noise(512, 11), right = Noise(512, 12);
    std::vector<float> outLeft(512), outRight(512);
    const void* in[2] = {left.data(), right.data()};
    void* out[2] = {outLeft.data(), outRight.data()};
    dll.process(in, out, instance, 512);
    const int32_t fade = BYPASS_WITH_FADE | 1, preset = 0;
    dll.setParam(instance, PARAM_BYPASS, &fade);
    dll.setParam(instance, PARAM_PRESET, &preset);
    dll.process(in, out, instance, 512);
    dll.reinitEffect(instance, 24, 2, 1, 96000);
    std::vector<unsigned char> frames(6 * 300, 0x40);
    dll.process(frames.data(), frames.data(), instance, 300);
    dll.getParam(instance, PARAM_FADE_TIME);
    dll.deallocate(instance);

    const FpState after = CurrentFpState();
    _mm_setcsr(saved);
    EXPECT_EQ(after.mxcsrControl, before.mxcsrControl) << std::hex << mxcsr;
    EXPECT_EQ(after.x87Control, before.x87Control) << std::hex << mxcsr;
  }
}

}  // namespace
