#include "internal/greeting.h"

#include <gtest/gtest.h>

#include <string>

namespace db {
namespace {

using namespace std::string_literals;

// `payload` behind its packet header.
std::string packet(const std::string& payload) {
  return std::string{static_cast<char>(payload.size()), '\0', '\0', '\0'} + payload;
}

// A greeting's first bytes as a MariaDB server sends them, up to and past its capability flags.
std::string greeting(unsigned char capabilitiesLow, unsigned char capabilitiesHigh) {
  std::string payload = "\x0a"s + "10.11.19-MariaDB" + '\0';
  payload += "\x07\x00\x00\x00"s;  // connection id
  payload += "abcdefgh";           // scramble, first part
  payload += '\0';                 // filler
  payload += static_cast<char>(capabilitiesLow);
  payload += static_cast<char>(capabilitiesHigh);
  payload += "\x2d\x02\x00"s;  // collation, status
  return packet(payload);
}

GreetingTls judge(const std::string& bytes) {
  return greetingTls(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The TLS flag is bit 11 of the capabilities: the high byte's 0x08. A greeting cut before both
// capability bytes are in tells nothing yet; what is not a greeting is left to the client library.
TEST(GreetingTls, ReadsTheTlsFlagOnlyOnceTheCapabilitiesAreIn) {
  const std::string offered = greeting(0xff, 0x08);
  const std::string notOffered = greeting(0xff, 0xf7);
  const size_t flagsEnd = offered.size() - 3;
  struct Case {
    const char* Name;
    std::string Bytes;
    GreetingTls Want;
  };
  const Case cases[] = {
      {"TLS offered", offered, GreetingTls::Offered},
      {"every other flag, no TLS", notOffered, GreetingTls::NotOffered},
      {"TLS alone", greeting(0x00, 0x08), GreetingTls::Offered},
      {"up to the flags", offered.substr(0, flagsEnd), GreetingTls::Offered},
      {"cut inside the flags", offered.substr(0, flagsEnd - 1), GreetingTls::Incomplete},
      {"cut inside the version", offered.substr(0, 9), GreetingTls::Incomplete},
      {"header only", offered.substr(0, 4), GreetingTls::Incomplete},
      {"nothing", "", GreetingTls::Incomplete},
      {"an error packet", packet("\xff\x10\x04"s + "Too many connections"),
       GreetingTls::NotAGreeting},
      {"another protocol", packet("\x09"s + "5.0" + '\0'), GreetingTls::NotAGreeting},
      {"version never ends", packet("\x0a"s + "5.0."), GreetingTls::NotAGreeting},
      {"packet ends right after the flags", packet(offered.substr(4, flagsEnd - 4)),
       GreetingTls::Offered},
      {"packet ends before the flags", packet("\x0a"s + "5.0" + '\0' + "\x01"),
       GreetingTls::NotAGreeting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(judge(c.Bytes), c.Want);
  }
}

}  // namespace
}  // namespace db
