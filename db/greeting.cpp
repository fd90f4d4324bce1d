#include "internal/greeting.h"

#include <cstdint>
#include <cstring>

namespace db {
namespace {

// The server's first packet, as far as it is read here:
//   header: payload length (3 bytes, little-endian), sequence number (1 byte)
//   a greeting: protocol version 10, server version (NUL-terminated), connection id (4 bytes),
//     first part of the scramble (8 bytes), filler (1 byte), capability flags (low 2 bytes), ...
constexpr size_t kHeaderSize = 4;
constexpr unsigned char kProtocolVersion = 10;
constexpr size_t kConnectionIDSize = 4;
constexpr size_t kScrambleStartSize = 8;
constexpr size_t kFillerSize = 1;
constexpr size_t kCapabilityLowSize = 2;
constexpr uint32_t kClientSsl = 0x0800;

}  // namespace

GreetingTls greetingTls(const unsigned char* bytes, size_t size) {
  if (size <= kHeaderSize) return GreetingTls::Incomplete;
  const size_t length = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16);
  const unsigned char* payload = bytes + kHeaderSize;
  const size_t have = size - kHeaderSize;
  if (payload[0] != kProtocolVersion) return GreetingTls::NotAGreeting;
  const auto* end = static_cast<const unsigned char*>(std::memchr(payload + 1, 0, have - 1));
  if (end == nullptr) return have < length ? GreetingTls::Incomplete : GreetingTls::NotAGreeting;
  const size_t at =
      static_cast<size_t>(end - payload) + 1 + kConnectionIDSize + kScrambleStartSize + kFillerSize;
  if (at + kCapabilityLowSize > length) return GreetingTls::NotAGreeting;
  if (at + kCapabilityLowSize > have) return GreetingTls::Incomplete;
  const uint32_t capabilities = payload[at] | (payload[at + 1] << 8);
  return (capabilities & kClientSsl) != 0 ? GreetingTls::Offered : GreetingTls::NotOffered;
}

}  // namespace db
