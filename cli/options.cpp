#include "internal/options.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dsn/connection_string.h"
#include "support/error.h"
#include "support/integers.h"
#include "support/quote.h"

namespace cli {
namespace {

enum class OptionID { Project, Source, Target, Uid };

struct OptionSpec {
  OptionID ID;
  std::string_view Name;
  bool IsNumber;
  std::string_view Help;
};

// In ascending order of the names, which is the order of the help listing.
constexpr OptionSpec optionTable[] = {
    {OptionID::Project, "project", true, "Project ID to migrate (required)"},
    {OptionID::Source, "source", false, "Source database DSN"},
    {OptionID::Target, "target", false, "Target database DSN"},
    {OptionID::Uid, "uid", true, "New UID for migrated data (optional, use 0 to keep original)"},
};

const OptionSpec* findOption(std::string_view name) {
  for (const OptionSpec& option : optionTable) {
    if (option.Name == name) return &option;
  }
  return nullptr;
}

// Returns the base a number's text is written in and where its digits start: 0x, 0o and 0b
// prefixes, or C-style octal where a leading 0 is itself a digit.
std::pair<unsigned, size_t> numberBase(std::string_view text) {
  if (text.size() < 2 || text[0] != '0') return {10, 0};
  switch (text[1]) {
    case 'x':
    case 'X':
      return {16, 2};
    case 'o':
    case 'O':
      return {8, 2};
    case 'b':
    case 'B':
      return {2, 2};
    default:
      return {8, 0};
  }
}

// Parses an unsigned 64-bit number in decimal, 0x/0o/0b notation or C-style
// leading-zero octal, with single underscores allowed as digit separators.
// A malformed text is a syntax error even when its digits would also overflow.
std::expected<uint64_t, support::IntegerFault> parseUnsigned(std::string_view text) {
  auto [base, pos] = numberBase(text);
  const size_t digitsStart = pos;
  support::Magnitude magnitude;
  bool sawDigit = false;
  for (;;) {
    size_t count = support::readDigitRun(text.substr(pos), base, magnitude);
    sawDigit = sawDigit || count > 0;
    pos += count;
    if (pos == text.size()) break;
    // An underscore must follow a digit, or a prefix right before it.
    bool afterPrefix = pos == digitsStart && digitsStart > 0;
    if (text[pos] != '_' || (count == 0 && !afterPrefix)) {
      return std::unexpected(support::IntegerFault::Syntax);
    }
    ++pos;
  }
  if (!sawDigit || text.ends_with('_')) return std::unexpected(support::IntegerFault::Syntax);
  if (magnitude.Overflow) return std::unexpected(support::IntegerFault::Range);
  return magnitude.Value;
}

// One argument read as "-name", "--name", "-name=value" or "--name=value".
struct Flag {
  std::string_view Name;
  std::optional<std::string_view> Value;  // when written after "="
  ArgPosition Position;                   // of Value
};

support::Result<Flag> readFlag(std::string_view arg, int index) {
  size_t nameStart = arg[1] == '-' ? 2 : 1;
  Flag flag;
  flag.Name = arg.substr(nameStart);
  if (flag.Name.empty() || flag.Name[0] == '-' || flag.Name[0] == '=') {
    return support::Error(fmt::format("bad flag syntax: {}", arg));
  }
  if (size_t eq = flag.Name.find('='); eq != std::string_view::npos) {
    flag.Value = flag.Name.substr(eq + 1);
    flag.Position = {index, nameStart + eq + 1};
    flag.Name = flag.Name.substr(0, eq);
  }
  return flag;
}

// Stores the value of `flag`, an instance of `option`, in `opts`; fails with the message.
support::Status setOption(Options& opts, const OptionSpec& option, const Flag& flag) {
  std::string_view value = *flag.Value;
  if (!option.IsNumber) {
    (option.ID == OptionID::Source ? opts.SourceDSN : opts.TargetDSN) = value;
    (option.ID == OptionID::Source ? opts.SourceGiven : opts.TargetGiven) = true;
    opts.DsnPositions.push_back(flag.Position);
    return support::ok();
  }
  auto number = parseUnsigned(value);
  if (!number) {
    std::string_view cause =
        number.error() == support::IntegerFault::Range ? "value out of range" : "parse error";
    return support::Error(
        fmt::format("invalid value {} for flag -{}: {}", support::quote(value), flag.Name, cause));
  }
  (option.ID == OptionID::Project ? opts.ProjectID : opts.NewUID) = *number;
  return support::ok();
}

// Returns the argument as written up to its "=" when it reads as one of the tool's options.
std::optional<std::string_view> optionForm(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return std::nullopt;
  std::string_view written = arg.substr(0, arg.find('='));
  std::string_view name = written.substr(arg[1] == '-' ? 2 : 1);
  if (findOption(name) == nullptr) return std::nullopt;
  return written;
}

// Why parsing ended at `word`. The word itself is masked: a connection string whose option was
// forgotten may be it.
std::string endReason(std::string_view word) {
  if (word == "--") return "\"--\" ends the options";
  return fmt::format("the options end at {}, which is not an option",
                     support::quote(dsn::maskPassword(word)));
}

// Fails naming, once each, the options among argv[stop..] that parsing, ended at argv[stop], would
// ignore.
support::Status refuseIgnoredOptions(int argc, const char* const* argv, int stop) {
  std::string ignored;
  std::vector<std::string_view> named;
  for (int i = stop + 1; i < argc; ++i) {
    auto written = optionForm(argv[i]);
    if (!written) continue;
    std::string_view name = written->substr(written->starts_with("--") ? 2 : 1);
    if (std::find(named.begin(), named.end(), name) != named.end()) continue;
    named.push_back(name);
    if (!ignored.empty()) ignored += ", ";
    ignored += *written;
  }
  if (ignored.empty()) return support::ok();
  return support::Error(fmt::format("{} would be ignored: {}", ignored, endReason(argv[stop])));
}

// Fails when the options ended at a stray word while a built-in default connection string is
// still in use: a mistyped "-target" (an em dash, "- target") would otherwise leave the run
// cleaning and writing the default target.
support::Status refuseDefaultsAfterStrayWord(const Options& opts, std::string_view word) {
  if (opts.ProjectID == 0 || (opts.SourceGiven && opts.TargetGiven)) return support::ok();
  std::string_view defaults = !opts.SourceGiven && !opts.TargetGiven ? "-source and -target"
                              : !opts.SourceGiven                    ? "-source"
                                                                     : "-target";
  return support::Error(
      fmt::format("{}, so the run would use the built-in default {}", endReason(word), defaults));
}

// Reads argv[1..argc-1] into `result`, whose Outcome becomes Help at a request for help.
support::Status readOptions(int argc, const char* const* argv, ParseResult& result) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") {
      RETURN_IF_ERROR(refuseIgnoredOptions(argc, argv, i));
      return refuseDefaultsAfterStrayWord(result.Opts, arg);
    }
    ASSIGN_OR_RETURN(Flag flag, readFlag(arg, i));

    // The name decides before any value is taken, so "-h=1" and "-help x" still ask for help.
    const OptionSpec* option = findOption(flag.Name);
    if (option == nullptr) {
      if (flag.Name == "h" || flag.Name == "help") {
        result.Outcome = ParseOutcome::Help;
        return support::ok();
      }
      return support::Error(fmt::format("flag provided but not defined: -{}", flag.Name));
    }

    if (!flag.Value) {
      if (i + 1 >= argc) {
        return support::Error(fmt::format("flag needs an argument: -{}", flag.Name));
      }
      ++i;
      flag.Value = argv[i];
      flag.Position = {i, 0};
    }
    RETURN_IF_ERROR(setOption(result.Opts, *option, flag));
  }
  return support::ok();
}

}  // namespace

ParseResult parseOptions(int argc, const char* const* argv, std::string_view defaultSource,
                         std::string_view defaultTarget) {
  ParseResult result;
  result.Opts.SourceDSN = defaultSource;
  result.Opts.TargetDSN = defaultTarget;
  if (auto st = readOptions(argc, argv, result); !st) {
    result.Outcome = ParseOutcome::Error;
    result.ErrorMessage = st.error().message();
  }
  return result;
}

void wipePasswords(int argc, char** argv) {
  auto wipe = [](char* value) {
    if (auto span = dsn::findPassword(value)) std::memset(value + span->first, 'x', span->second);
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    size_t nameStart = arg.starts_with("--") ? 2 : arg.starts_with('-') ? 1 : 0;
    if (nameStart == 0) continue;
    for (std::string_view name : {"source", "target"}) {
      std::string_view rest = arg.substr(nameStart);
      if (!rest.starts_with(name)) continue;
      rest.remove_prefix(name.size());
      if (rest.empty() && i + 1 < argc) wipe(argv[i + 1]);
      if (rest.starts_with('=')) wipe(argv[i] + (arg.size() - rest.size() + 1));
    }
  }
}

std::string helpListing(std::string_view programName, std::string_view defaultSource,
                        std::string_view defaultTarget) {
  std::string out = fmt::format("Usage of {}:\n", programName);
  for (const OptionSpec& option : optionTable) {
    out += fmt::format("  -{} {}\n    \t{}", option.Name, option.IsNumber ? "uint" : "string",
                       option.Help);
    if (option.ID == OptionID::Source || option.ID == OptionID::Target) {
      std::string_view dsn = option.ID == OptionID::Source ? defaultSource : defaultTarget;
      out += fmt::format(" (default {})", support::quote(dsn::maskPassword(dsn)));
    }
    out += '\n';
  }
  return out;
}

std::string usageText() {
  return "Usage: migrate-messages -project <project_id> [-uid <new_uid>] [-source <dsn>] "
         "[-target <dsn>]\n"
         "\n"
         "Example:\n"
         "  migrate-messages -project 123\n"
         "  migrate-messages -project 123 -uid 456\n";
}

}  // namespace cli
