// parseOptions on an argument vector cut from the input at NUL bytes, then the
// help listing with whatever connection strings the parse ended with.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/bytes.h"
#include "fuzz/driver.h"
#include "internal/options.h"

namespace {

// Runs the command-line parser on arguments cut from the input and checks what it reports. An
// error must have one of the known wordings; a run must have recorded positions that lie inside
// the arguments, and a connection string that differs from its default must be found at one of
// them. The help listing is then built from the same result, whatever the outcome.
constexpr std::string_view kDefaultSource = "src:secret@tcp(db.example:3306)/app?parseTime=true";
constexpr std::string_view kDefaultTarget = "root:pw@tcp(127.0.0.1:3306)/test";

// What a recorded position points at: main overwrites the password through it.
std::string_view valueAt(const cli::ArgPosition& position, const std::vector<std::string>& args,
                         std::string_view input) {
  // The sign is tested first, since a negative index would turn into a huge size_t in the cast.
  fuzz::require(position.Index >= 0 && static_cast<size_t>(position.Index) < args.size(),
                "position outside the arguments", input);
  const std::string& arg = args[static_cast<size_t>(position.Index)];
  // An offset equal to the size is allowed and yields an empty value.
  fuzz::require(position.Offset <= arg.size(), "position past its argument", input);
  // The view points into the argument's own storage, so args must outlive it unchanged.
  return std::string_view(arg).substr(position.Offset);
}

}  // namespace

void fuzz::checkInput(std::string_view data) {
  std::vector<std::string> args = fuzz::argumentsOf(data);
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // The terminating null is not counted: the parser gets args.size(), one less than argv.size().
  // The pointers stay good only while args is left alone.
  argv.push_back(nullptr);

  cli::ParseResult result =
      cli::parseOptions(static_cast<int>(args.size()), argv.data(), kDefaultSource, kDefaultTarget);
  if (result.Outcome == cli::ParseOutcome::Error) {
    const std::string& message = result.ErrorMessage;
    // The fixed parts of each message are compared; the flag names and values in between come from
    // the input.
    require(message.starts_with("bad flag syntax: ") ||
                message.starts_with("flag provided but not defined: -") ||
                message.starts_with("flag needs an argument: -") ||
                message.starts_with("invalid value \"") ||
                (message.starts_with("-") && message.contains(" would be ignored: ")) ||
                ((message.starts_with("the options end at \"") ||
                  message.starts_with("\"--\" ends the options")) &&
                 message.contains(", so the run would use the built-in default -")),
            "an error message of no known kind", data);
  }
  if (result.Outcome == cli::ParseOutcome::Run) {
    std::vector<std::string_view> values;
    for (const cli::ArgPosition& position : result.Opts.DsnPositions) {
      values.push_back(valueAt(position, args, data));
    }
    // A connection string that did not come from a default was given, so it has a position.
    for (const auto& [value, fallback] : {std::pair{&result.Opts.SourceDSN, kDefaultSource},
                                          std::pair{&result.Opts.TargetDSN, kDefaultTarget}}) {
      // A default passed explicitly looks the same as one not given, so neither case demands a
      // position.
      if (*value == fallback) continue;
      // Searches by content among all positions, without checking which of the two strings a
      // position belongs to.
      require(std::ranges::find(values, std::string_view(*value)) != values.end(),
              "a connection string without its position", data);
    }
  }
  // The last argument serves as the program name, which puts arbitrary input text into the header.
  std::string help = cli::helpListing(args.back(), result.Opts.SourceDSN, result.Opts.TargetDSN);
  require(help.starts_with("Usage of " + args.back() + ":\n"), "help listing header", data);
}
