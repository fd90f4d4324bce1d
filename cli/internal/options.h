// The command line: four options, parsed into a plain struct before anything
// acts on them, with the help listing and the usage text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Where a text option's value sits in the argument vector, so that main can
// overwrite the password in place once it is parsed.
struct ArgPosition {
  int Index = -1;     // argv index
  size_t Offset = 0;  // first byte of the value within argv[Index]
};

struct Options {
  uint64_t ProjectID = 0;
  uint64_t NewUID = 0;  // as typed; 0, as when absent, keeps each row's uid
  std::string SourceDSN;
  std::string TargetDSN;
  // Every -source and -target value in argv, in order, the overridden ones
  // included: each may carry a password.
  std::vector<ArgPosition> DsnPositions;
  // False while the built-in default is in use.
  bool SourceGiven = false;
  bool TargetGiven = false;

  // The uid every copied row gets instead of its own, if any.
  std::optional<uint64_t> uidReplacement() const {
    if (NewUID == 0) return std::nullopt;
    return NewUID;
  }
};

enum class ParseOutcome { Run, Help, Error };

struct ParseResult {
  ParseOutcome Outcome = ParseOutcome::Run;
  Options Opts;
  std::string ErrorMessage;  // without line feed; set when Outcome is Error
};

// Parses argv[1..argc-1]; SourceDSN and TargetDSN start as the given defaults. Where the options
// end at a stray word or "--", an option of the tool behind it is refused: nobody means it to
// be ignored.
ParseResult parseOptions(int argc, const char* const* argv, std::string_view defaultSource,
                         std::string_view defaultTarget);

// Overwrites with "x" the password of every value that follows a -source or -target in any of
// its forms (-source X, --source X, -source=X, --source=X) anywhere in argv[1..argc-1], used or
// not, after a stray word or "--" too, so that the process list does not show it. Only the bytes
// of passwords change.
void wipePasswords(int argc, char** argv);

// Returns the help listing; the defaults are shown with their passwords masked.
std::string helpListing(std::string_view programName, std::string_view defaultSource,
                        std::string_view defaultTarget);

// Returns the five lines of the usage text.
std::string usageText();

}  // namespace cli
