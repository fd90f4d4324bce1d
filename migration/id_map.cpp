#include "internal/id_map.h"

#include <utility>

namespace migration {
namespace {

uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

constexpr size_t kMinCapacity = 16;
// Distances are kept in a byte; a table that would need more grows instead.
constexpr uint8_t kMaxDistance = 250;

}  // namespace

size_t IDMap::home(uint64_t key) const {
  // Maps the hash onto [0, capacity) without needing a power-of-two capacity,
  // so the table can grow by a quarter at a time.
  __extension__ using u128 = unsigned __int128;
  return static_cast<size_t>((static_cast<u128>(mix(key)) * capacity_) >> 64);
}

const uint64_t* IDMap::find(uint64_t key) const {
  if (capacity_ == 0) return nullptr;
  size_t i = home(key);
  for (uint8_t d = 1;; ++d) {
    // Robin Hood order: once a slot is closer to its home than we are, the key is absent.
    if (distances_[i] < d) return nullptr;
    if (distances_[i] == d && slots_[i].Key == key) return &slots_[i].Value;
    if (++i == capacity_) i = 0;
  }
}

void IDMap::set(uint64_t key, uint64_t value) {
  if (const uint64_t* existing = find(key)) {
    *const_cast<uint64_t*>(existing) = value;
    return;
  }
  if (capacity_ == 0 || (size_ + 1) * 10 > capacity_ * 9) grow();
  for (;;) {
    Slot slot{key, value};
    size_t i = home(key);
    uint8_t d = 1;
    bool placed = false;
    while (d < kMaxDistance) {
      if (distances_[i] == 0) {
        slots_[i] = slot;
        distances_[i] = d;
        placed = true;
        break;
      }
      if (distances_[i] < d) {
        std::swap(slots_[i], slot);
        std::swap(distances_[i], d);
      }
      ++d;
      if (++i == capacity_) i = 0;
    }
    if (placed) {
      ++size_;
      return;
    }
    // Pathological clustering: grow and place the entry still in hand.
    key = slot.Key;
    value = slot.Value;
    grow();
    if (const uint64_t* existing = find(key)) {
      *const_cast<uint64_t*>(existing) = value;
      return;
    }
  }
}

void IDMap::grow() {
  size_t oldCapacity = capacity_;
  std::unique_ptr<Slot[]> oldSlots = std::move(slots_);
  std::unique_ptr<uint8_t[]> oldDistances = std::move(distances_);
  capacity_ = oldCapacity == 0 ? kMinCapacity : oldCapacity + oldCapacity / 4;
  slots_ = std::make_unique_for_overwrite<Slot[]>(capacity_);
  distances_ = std::make_unique<uint8_t[]>(capacity_);
  size_ = 0;
  for (size_t i = 0; i < oldCapacity; ++i) {
    if (oldDistances[i] != 0) set(oldSlots[i].Key, oldSlots[i].Value);
  }
}

}  // namespace migration
