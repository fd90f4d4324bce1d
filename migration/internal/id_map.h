// The id map from a parent's id in the source to the id its copy got in the
// target. Flat Robin Hood open addressing over 64-bit pairs, kept above 72%
// load, so a million entries take about 20 bytes each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace migration {

class IDMap {
 public:
  IDMap() = default;
  IDMap(IDMap&&) noexcept = default;
  IDMap& operator=(IDMap&&) noexcept = default;

  // Sets the entry for `key`, replacing an earlier value.
  void set(uint64_t key, uint64_t value);
  // Returns a pointer to the value for `key`, or nullptr when absent.
  const uint64_t* find(uint64_t key) const;
  size_t size() const { return size_; }
  // Bytes held by the table itself.
  size_t memoryBytes() const { return capacity_ * (sizeof(Slot) + 1); }

 private:
  struct Slot {
    uint64_t Key;
    uint64_t Value;
  };
  void grow();
  size_t home(uint64_t key) const;

  std::unique_ptr<Slot[]> slots_;
  // Distance from the home slot plus one; 0 marks an empty slot.
  std::unique_ptr<uint8_t[]> distances_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

}  // namespace migration
