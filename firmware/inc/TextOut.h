// Builds a short text into a fixed buffer, cut at the buffer's end and always
// terminated, as snprintf would: the few formats the screens need without
// pulling the printf family into the image.
#pragma once
#include <cstddef>
#include <cstdint>

class TextOut {
 public:
  TextOut(char* buffer, size_t size) : p_(buffer), end_(buffer + (size ? size - 1 : 0)) {
    if (size) *p_ = '\0';
  }
  TextOut& str(const char* s) {
    while (*s != '\0') put(*s++);
    return *this;
  }
  TextOut& dec(uint32_t v) {
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) put(digits[--n]);
    return *this;
  }
  // Two upper-case hex digits.
  TextOut& hex2(uint8_t v) {
    constexpr char kHex[] = "0123456789ABCDEF";
    put(kHex[v >> 4]);
    return put(kHex[v & 0xF]);
  }

 private:
  TextOut& put(char c) {
    if (p_ < end_) {
      *p_++ = c;
      *p_ = '\0';
    }
    return *this;
  }
  char* p_;
  char* const end_;
};
