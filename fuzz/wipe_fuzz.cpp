// wipePasswords on an argument vector cut from the input at NUL bytes: every password of a
// value that follows -source or -target, in any of the option's forms, turns into "x", and no
// other byte changes.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dsn/connection_string.h"
#include "fuzz/bytes.h"
#include "fuzz/driver.h"
#include "internal/options.h"

namespace {

constexpr std::array<std::string_view, 4> kOptionWords = {"-source", "--source", "-target",
                                                          "--target"};

// Overwrites the password of the connection string that starts at `offset` in `arg`.
void expectWiped(std::string& arg, size_t offset) {
  if (auto span = dsn::findPassword(std::string_view(arg).substr(offset))) {
    arg.replace(offset + span->first, span->second, span->second, 'x');
  }
}

}  // namespace

void fuzz::checkInput(std::string_view data) {
  std::vector<std::string> args = fuzz::argumentsOf(data);

  std::vector<std::string> expected = args;
  for (size_t i = 1; i < args.size(); ++i) {
    for (std::string_view word : kOptionWords) {
      if (args[i] == word && i + 1 < args.size()) expectWiped(expected[i + 1], 0);
      if (args[i].starts_with(std::string(word) + "=")) expectWiped(expected[i], word.size() + 1);
    }
  }

  std::vector<std::string> wiped = args;
  std::vector<char*> argv;
  for (std::string& arg : wiped) argv.push_back(arg.data());
  argv.push_back(nullptr);
  cli::wipePasswords(static_cast<int>(wiped.size()), argv.data());

  for (size_t i = 0; i < args.size(); ++i) {
    require(std::strlen(argv[i]) == args[i].size(), "an argument changed its length", data);
    require(wiped[i] == expected[i],
            wiped[i] == args[i] ? "a password was left in place"
                                : "a byte other than a password's changed",
            data);
  }
}
