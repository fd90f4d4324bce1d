// What a MySQL server's greeting says about TLS, read from the bytes the server sent first, so
// that a login that requires TLS without verifying the server can refuse one without it before
// the client library answers the greeting. Private to db/.
#pragma once

#include <cstddef>

namespace db {

enum class GreetingTls {
  Incomplete,  // the bytes end before the capability flags
  Offered,
  NotOffered,
  NotAGreeting,  // an error packet or another protocol: the client library reports it
};

// Reads the server's first `size` bytes at `bytes`, its packet header included.
GreetingTls greetingTls(const unsigned char* bytes, size_t size);

}  // namespace db
