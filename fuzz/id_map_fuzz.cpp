// The id map against std::unordered_map: after any sequence of sets, every key
// set finds its latest value, keys never set are absent, the size agrees, and
// the table stays within its promised density. Keys come clustered (a run of
// ids, as a table's rows have), from both ends of the 64-bit range, and as
// multiples of powers of two, which a weak mix would pile onto few homes.
#include <algorithm>
#include <unordered_map>

#include "fuzz/bytes.h"
#include "fuzz/driver.h"
#include "internal/id_map.h"

namespace {

uint64_t keyOf(fuzz::Bytes& in, uint64_t& cursor) {
  switch (in.pick(6)) {
    case 0:
      return cursor++;  // the next id of a run
    case 1:
      cursor = in.number(8);  // a new run anywhere
      return cursor++;
    case 2:
      return UINT64_MAX - in.number(1);
    case 3:
      return in.number(1);
    case 4:
      return in.number(2) << (in.pick(64) % 48);
    default:
      return in.number(8);
  }
}

}  // namespace

void fuzz::checkInput(std::string_view data) {
  fuzz::Bytes in(data);
  migration::IDMap map;
  std::unordered_map<uint64_t, uint64_t> reference;
  uint64_t cursor = in.number(8);
  // A run may repeat, so that short inputs reach the sizes where the table has grown often.
  const size_t rounds = 1 + in.pick(64) * in.pick(64);
  const size_t repeat = std::min(rounds, 1 + 200000 / (1 + in.rest().size()));
  const fuzz::Bytes start = in;
  for (size_t round = 0; round < repeat; ++round) {
    in = start;
    while (!in.rest().empty()) {
      const uint64_t key = keyOf(in, cursor);
      const uint64_t value = in.number(2) * (round + 1);
      map.set(key, value);
      reference[key] = value;
      const uint64_t* found = map.find(key);
      require(found != nullptr && *found == value, "a key just set does not find its value", data);
    }
  }
  require(map.size() == reference.size(), "size differs from the reference", data);
  for (const auto& [key, value] : reference) {
    const uint64_t* found = map.find(key);
    require(found != nullptr && *found == value, "a key set earlier lost its latest value", data);
    for (uint64_t probe : {key + 1, key - 1, ~key}) {
      if (!reference.contains(probe)) {
        require(map.find(probe) == nullptr, "a key never set is found", data);
      }
    }
  }
  // About 20 bytes an entry, as the header promises, once the table is past its first size.
  if (map.size() > 1000) {
    require(map.memoryBytes() <= map.size() * 25, "the table is far sparser than promised", data);
  }
}
