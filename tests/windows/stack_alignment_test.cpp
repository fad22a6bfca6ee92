// 32-bit Windows callers keep the stack 4-byte aligned only; the compiler
// assumes 16 inside the library. Each entry point must realign on entry, so
// the same calls made at every stack offset give the same results.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "tests/windows/loaded_library.h"
#include "tests/support/noise.h"

// uint32_t CallAtStackOffset(fn, args, count, pad, popped): aligns the stack
// down to 16 bytes, lowers it by pad, pushes args[count - 1] .. args[0] and
// calls fn; stores in *popped how many bytes of arguments fn took off the
// stack (4 * count for stdcall, 0 for cdecl). The stack is restored from the
// frame pointer either way.
extern "C" uint32_t CallAtStackOffset(const void* fn, const uint32_t* args, uint32_t count,
                                      uint32_t pad, uint32_t* popped)
    __asm__("mse_call_at_stack_offset");
// Returns the stack pointer as it was at the call instruction.
extern "C" uint32_t StackAtCall() __asm__("mse_stack_at_call");

asm(R"(
    .text
    .p2align 4
mse_call_at_stack_offset:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    andl $-16, %esp
    subl 20(%ebp), %esp
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl %esp, %edi
    call *8(%ebp)
    movl %esp, %ecx
    subl %edi, %ecx
    movl 24(%ebp), %edx
    movl %ecx, (%edx)
    leal -8(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebp
    ret

    .p2align 4
mse_stack_at_call:
    leal 4(%esp), %eax
    ret
)");

namespace {

uint32_t Word(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
uint32_t Word(uint32_t v) { return v; }
uint32_t Word(int32_t v) { return static_cast<uint32_t>(v); }

// fn(args...) with the stack pointer at offset (mod 16) at the call; plain
// call through the typed pointer when no offset is given. A stdcall fn must
// take its own arguments off the stack; a cdecl one (the test's own probe)
// leaves them.
template <typename F, typename... A>
uint32_t Call(std::optional<uint32_t> offset, F fn, A... args) {
  if (!offset) return Word(fn(args...));
  const uint32_t words[] = {Word(args)..., 0};
  const uint32_t count = sizeof...(A);
  const uint32_t pad = (16 - (*offset + 4 * count) % 16) % 16;
  uint32_t popped = ~0u;
  const uint32_t result =
      CallAtStackOffset(reinterpret_cast<const void*>(fn), words, count, pad, &popped);
  EXPECT_EQ(popped, 4 * count) << "arguments left on the stack by the callee";
  return result;
}

using msetest::Noise;

// Every entry point, each format path, a fade: all output bytes and every
// value returned.
std::vector<uint32_t> Script(const LoadedLibrary& dll, std::optional<uint32_t> offset) {
  std::vector<uint32_t> record;
  auto keep = [&record](const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    record.insert(record.end(), p, p + bytes);
  };

  const uint32_t address = Call(offset, dll.initEffect, 32u, 2u, 1u, 48000u);
  auto* instance = reinterpret_cast<EffectInstance*>(static_cast<uintptr_t>(address));
  if (instance == nullptr) return {};
  const int32_t strength = 90, preset = 4, fade = BYPASS_WITH_FADE | 1, fadeMs = 10;
  record.push_back(Call(offset, dll.setParam, instance, PARAM_STRENGTH, &strength));
  record.push_back(Call(offset, dll.setParam, instance, PARAM_PRESET, &preset));
  record.push_back(Call(offset, dll.setParam, instance, PARAM_FADE_TIME, &fadeMs));

  // Float samples from bytes of noise with the exponent held in range.
  std::vector<float> in(2 * 512), out(2 * 512);
  std::vector<unsigned char> bits = Noise(in.size() * 4, 3);
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t u;
    std::memcpy(&u, &bits[4 * i], 4);
    u = (u & 0x807fffffu) | 0x3e800000u;
    std::memcpy(&in[i], &u, 4);
  }
  record.push_back(Call(offset, dll.process, in.data(), out.data(), instance, 512u));
  keep(out.data(), out.size() * sizeof(float));
  record.push_back(Call(offset, dll.setParam, instance, PARAM_BYPASS, &fade));
  record.push_back(Call(offset, dll.process, in.data(), out.data(), instance, 512u));
  keep(out.data(), out.size() * sizeof(float));
  record.push_back(Call(offset, dll.getParam, instance, PARAM_BYPASS));

  record.push_back(Call(offset, dll.reinitEffect, instance, 24u, 2u, 0u, 96000u));
  std::vector<unsigned char> left = Noise(3 * 300, 5), right = Noise(3 * 300, 6);
  std::vector<unsigned char> outLeft(left.size()), outRight(right.size());
  const void* planarIn[2] = {left.data(), right.data()};
  void* planarOut[2] = {outLeft.data(), outRight.data()};
  record.push_back(Call(offset, dll.process, planarIn, planarOut, instance, 300u));
  keep(outLeft.data(), outLeft.size());
  keep(outRight.data(), outRight.size());

  record.push_back(Call(offset, dll.reinitEffect, instance, 16u, 3u, 1u, 44100u));
  std::vector<unsigned char> frames = Noise(2 * 3 * 257, 8);
  record.push_back(Call(offset, dll.process, frames.data(), frames.data(), instance, 257u));
  keep(frames.data(), frames.size());

  for (uint32_t id : {PARAM_BYPASS, PARAM_FADE_TIME, PARAM_STRENGTH, PARAM_PRESET}) {
    record.push_back(Call(offset, dll.getParam, instance, id));
  }
  record.push_back(Call(offset, dll.deallocate, instance));
  return record;
}

class StackOffset : public testing::TestWithParam<uint32_t> {};

TEST_P(StackOffset, CallsLandAtTheRequestedOffset) {
  EXPECT_EQ(Call(GetParam(), StackAtCall) % 16, GetParam());
}

TEST_P(StackOffset, EntryPointsGiveTheResultsOfAlignedCalls) {
  LoadedLibrary dll;
  ASSERT_TRUE(dll.Complete());
  const std::vector<uint32_t> reference = Script(dll, std::nullopt);
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(Script(dll, GetParam()), reference);
}

INSTANTIATE_TEST_SUITE_P(Offsets, StackOffset, testing::Values(0u, 4u, 8u, 12u));

}  // namespace
