#pragma once
// Text put together in a buffer of fixed size, without allocating: for
// reports written where a failed counter library may have left the C
// runtime's heap locked or broken. Text that does not fit is cut; the buffer
// always holds a NUL-terminated string.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace guard {

class FixedText {
 public:
  FixedText(char* buffer, std::size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }

  FixedText& operator<<(std::string_view text) {
    for (const char c : text) {
      if (length_ + 1 >= size_) break;
      buffer_[length_++] = c;
    }
    buffer_[length_] = '\0';
    return *this;
  }

  FixedText& Decimal(std::uint32_t value) {
    char digits[10];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) *this << std::string_view(&digits[--count], 1);
    return *this;
  }

  // "0x" and eight upper-case hex digits, as Windows writes exception codes.
  FixedText& Hex(std::uint32_t value) {
    *this << "0x";
    for (int shift = 28; shift >= 0; shift -= 4) {
      *this << std::string_view(&"0123456789ABCDEF"[(value >> shift) & 0xF], 1);
    }
    return *this;
  }

  std::string_view view() const { return {buffer_, length_}; }
  // Always NUL-terminated: the watchdog hands it to a dialog as it is.
  const char* c_str() const { return buffer_; }

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t length_ = 0;
};

template <std::size_t N>
struct FixedTextStorage {
  char storage[N];
};

// A FixedText with its own buffer (the storage base is made first).
template <std::size_t N>
class FixedTextBuffer : private FixedTextStorage<N>, public FixedText {
 public:
  FixedTextBuffer() : FixedText(this->storage, N) {}
  FixedTextBuffer(const FixedTextBuffer&) = delete;
  FixedTextBuffer& operator=(const FixedTextBuffer&) = delete;
};

}  // namespace guard
