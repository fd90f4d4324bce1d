// parseConnectionString on arbitrary bytes, plus the promise that findPassword
// and maskPassword cut the password where the parser found it.
#include <string>

#include "dsn/connection_string.h"
#include "fuzz/driver.h"

void fuzz::checkInput(std::string_view dsn) {
  auto settings = dsn::parseConnectionString(dsn);
  auto range = dsn::findPassword(dsn);
  if (range) {
    require(range->first <= dsn.size() && range->second <= dsn.size() - range->first,
            "findPassword returned a range outside the string", dsn);
    require(range->second > 0, "findPassword returned an empty password", dsn);
  }
  std::string masked = dsn::maskPassword(dsn);
  if (range) {
    std::string expected(dsn);
    expected.replace(range->first, range->second, "****");
    require(masked == expected, "maskPassword replaced something other than the password", dsn);
  } else {
    require(masked == dsn, "maskPassword changed a string without a password", dsn);
  }

  if (!settings) {
    require(!settings.error().message().empty(), "a failure without a message", dsn);
    return;
  }
  // The password the parser took is exactly the bytes findPassword points at.
  if (settings->Password.empty()) {
    require(!range, "findPassword found a password the parser did not", dsn);
  } else {
    require(range && dsn.substr(range->first, range->second) == settings->Password,
            "findPassword and the parser disagree on the password", dsn);
  }
  require(!settings->Network.empty() && !settings->Address.empty(),
          "an accepted string left the network or address empty", dsn);
}
