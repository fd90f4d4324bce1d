// parseOptions on an argument vector cut from the input at NUL bytes, then the
// help listing with whatever connection strings the parse ended with.
#include <string>
#include <vector>

#include "cli/options.h"
#include "fuzz/driver.h"

namespace {

constexpr std::string_view kDefaultSource = "src:secret@tcp(db.example:3306)/app?parseTime=true";
constexpr std::string_view kDefaultTarget = "root:pw@tcp(127.0.0.1:3306)/test";

// A text option's recorded position must point at its value, since main
// overwrites the password through it.
void checkPosition(const cli::ArgPosition& position, const std::vector<std::string>& args,
                   const std::string& value, std::string_view input) {
  if (position.Index < 0) return;
  fuzz::require(static_cast<size_t>(position.Index) < args.size(), "position past the arguments",
                input);
  const std::string& arg = args[static_cast<size_t>(position.Index)];
  fuzz::require(position.Offset <= arg.size() && arg.substr(position.Offset) == value,
                "position does not point at the value", input);
}

}  // namespace

void fuzz::checkInput(std::string_view data) {
  std::vector<std::string> args{"migrate-messages"};
  for (size_t start = 0;;) {
    size_t end = data.find('\0', start);
    args.emplace_back(data.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);

  cli::ParseResult result =
      cli::parseOptions(static_cast<int>(args.size()), argv.data(), kDefaultSource, kDefaultTarget);
  if (result.Outcome == cli::ParseOutcome::Error) {
    const std::string& message = result.ErrorMessage;
    require(message.starts_with("bad flag syntax: ") ||
                message.starts_with("flag provided but not defined: -") ||
                message.starts_with("flag needs an argument: -") ||
                message.starts_with("invalid value \""),
            "an error message of no known kind", data);
  }
  if (result.Outcome == cli::ParseOutcome::Run) {
    checkPosition(result.Opts.SourcePosition, args, result.Opts.SourceDSN, data);
    checkPosition(result.Opts.TargetPosition, args, result.Opts.TargetDSN, data);
  }
  std::string help = cli::helpListing(args.back(), result.Opts.SourceDSN, result.Opts.TargetDSN);
  require(help.starts_with("Usage of " + args.back() + ":\n"), "help listing header", data);
}
