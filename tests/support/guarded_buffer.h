// Byte buffers for handing to the library: guard bytes on both sides that
// must come back intact, and an optional offset that misaligns the data.
#ifndef MSE_TESTS_SUPPORT_GUARDED_BUFFER_H
#define MSE_TESTS_SUPPORT_GUARDED_BUFFER_H

#include <cstddef>
#include <vector>

namespace msetest {

class GuardedBytes {
 public:
  static constexpr size_t kGuard = 32;
  static constexpr unsigned char kPattern = 0xA5;

  // `size` bytes of data, `misalign` bytes off the allocation's alignment,
  // `guard` pattern bytes before and after. With no guard and no offset
  // the data is the whole allocation, so that AddressSanitizer watches its
  // edges (an empty buffer still gets a byte, so that data() is a real
  // address).
  explicit GuardedBytes(size_t size, size_t misalign = 0, size_t guard = kGuard)
      : size_(size), offset_(guard + misalign),
        bytes_(size + 2 * guard + misalign + (size + guard + misalign == 0), kPattern) {}

  unsigned char* data() { return bytes_.data() + offset_; }
  const unsigned char* data() const { return bytes_.data() + offset_; }
  size_t size() const { return size_; }

  // True when nothing before or after the data was written.
  bool GuardsIntact() const {
    for (size_t i = 0; i < offset_; ++i) {
      if (bytes_[i] != kPattern) return false;
    }
    for (size_t i = offset_ + size_; i < bytes_.size(); ++i) {
      if (bytes_[i] != kPattern) return false;
    }
    return true;
  }

 private:
  size_t size_;
  size_t offset_;
  std::vector<unsigned char> bytes_;
};

}  // namespace msetest

#endif
