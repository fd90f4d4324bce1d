// Reads a harness's structured choices (numbers, picks from tables) off the
// front of an input, leaving the rest as text; an input that runs out reads zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}

  // Takes the next `width` bytes (at most 8) as a little-endian number.
  uint64_t number(size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
      if (!data_.empty()) {
        v |= uint64_t{static_cast<unsigned char>(data_.front())} << (8 * i);
        data_.remove_prefix(1);
      }
    }
    return v;
  }
  // Takes a number in [lo, hi], from as few bytes as the span needs.
  int64_t inRange(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo);
    size_t width = 1;
    while (width < 8 && (span >> (8 * width)) != 0) ++width;
    const uint64_t v = number(width);
    return lo + static_cast<int64_t>(span == UINT64_MAX ? v : v % (span + 1));
  }
  // Takes one byte as an index below `count`.
  size_t pick(size_t count) { return static_cast<size_t>(number(1) % count); }
  // Takes the next `count` bytes, or as many as are left.
  std::string_view take(size_t count) {
    const std::string_view taken = data_.substr(0, count);
    data_.remove_prefix(taken.size());
    return taken;
  }
  std::string_view rest() const { return data_; }

 private:
  std::string_view data_;
};

// Returns a command line: the tool's name, then the input's NUL-separated pieces.
inline std::vector<std::string> argumentsOf(std::string_view data) {
  std::vector<std::string> args{"migrate-messages"};
  for (size_t start = 0;;) {
    size_t end = data.find('\0', start);
    args.emplace_back(data.substr(start, end - start));
    if (end == std::string_view::npos) return args;
    start = end + 1;
  }
}

}  // namespace fuzz
