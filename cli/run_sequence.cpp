#include "cli/run_sequence.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "build_settings.h"
#include "db/client.h"
#include "db/idle.h"
#include "internal/options.h"
#include "migration/migrate_project.h"
#include "migration/newest_rows.h"
#include "migration/schema_checks.h"
#include "support/quote.h"
#include "support/write_all.h"
#include "terminal/interruption.h"
#include "terminal/log.h"
#include "terminal/progress.h"

namespace cli {
namespace {

// A descriptor 0 to 2 left closed by the caller would be taken by the first
// socket, and the log would then be written into a database connection.
bool fillClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, as the lower ones are open.
    if (::open("/dev/null", O_RDWR) != fd) return false;
  }
  return true;
}

std::string defaultSourceDSN() {
  return std::string("corvelta_prod:") + MIGRATE_DEFAULT_SOURCE_PASSWORD + "@tcp(" +
         MIGRATE_DEFAULT_SOURCE_HOST +
         ":3306)/corvelta_prod?charset=utf8mb4&parseTime=True&loc=UTC";
}

std::string defaultTargetDSN() {
  return std::string("root:") + MIGRATE_DEFAULT_TARGET_PASSWORD +
         "@tcp(127.0.0.1:3306)/test?charset=utf8mb4&parseTime=True&loc=Local";
}

std::string sameDatabaseRefusal(const std::string& database) {
  return "Source and target reach the same database " + support::quote(database) +
         " on one server; refusing to copy it onto itself";
}

// Returns the exit status when the command line asks for no run (help, a
// refused command line, no project), after writing what it calls for.
std::optional<int> answerWithoutRun(const ParseResult& parsed, std::string_view programName,
                                    std::string_view defaultSource,
                                    std::string_view defaultTarget) {
  switch (parsed.Outcome) {
    case ParseOutcome::Help:
      support::writeAll(STDERR_FILENO, helpListing(programName, defaultSource, defaultTarget));
      return 0;
    case ParseOutcome::Error:
      support::writeAll(STDERR_FILENO, parsed.ErrorMessage + "\n" +
                                           helpListing(programName, defaultSource, defaultTarget));
      return 2;
    case ParseOutcome::Run:
      break;
  }
  if (parsed.Opts.ProjectID == 0) {
    support::writeAll(STDOUT_FILENO, usageText());
    return 1;
  }
  return std::nullopt;
}

struct Servers {
  std::unique_ptr<db::Handle> Source;
  std::unique_ptr<db::Handle> Target;
};

// A side whose option was not given runs on the built-in default, which the operator may not
// know reaches a server at all; its connection failure says so.
std::string defaultNote(bool given, std::string_view option) {
  if (given) return "";
  return fmt::format(" (no {} was given: this is the built-in default)", option);
}

// `message` ending with the side and address of the server it came from, as a lost connection's
// error already does: both servers may be on one host, and only the port tells them apart.
std::string endingWithSide(const std::string& message, const db::Handle& handle) {
  const std::string suffix = " (" + handle.side() + ")";
  return message.ends_with(suffix) ? message : message + suffix;
}

// A check's failure names the side it came from first ("source: ..."); it ends with that
// server's address.
std::string checkFailure(const support::Error& error, const db::Handle& source,
                         const db::Handle& target) {
  const std::string& message = error.message();
  if (message.starts_with("source: ")) return endingWithSide(message, source);
  if (message.starts_with("target: ")) return endingWithSide(message, target);
  return message;
}

// Returns the value of `result`; its failure ends the run with the line "`context`: " and what
// `cause` makes of the error.
template <class T, class Cause>
T orFatal(support::Result<T> result, std::string_view context, Cause&& cause) {
  if (!result) terminal::fatal(fmt::format("{}: {}", context, cause(result.error())));
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The same, the line ending with the error's own message.
template <class T>
T orFatal(support::Result<T> result, std::string_view context) {
  return orFatal(std::move(result), context,
                 [](const support::Error& error) { return error.message(); });
}

// Connects to both servers and pings them; a failure ends the run.
Servers connectAndPing(Options& options) {
  const std::string sourceNote = defaultNote(options.SourceGiven, "-source");
  const std::string targetNote = defaultNote(options.TargetGiven, "-target");
  const auto noted = [](const std::string& note) {
    return [&note](const support::Error& error) { return error.message() + note; };
  };
  Servers servers{orFatal(db::Handle::fromConnectionString(options.SourceDSN),
                          "Failed to connect to source database", noted(sourceNote)),
                  orFatal(db::Handle::fromConnectionString(options.TargetDSN),
                          "Failed to connect to target database", noted(targetNote))};
  // The parsed settings hold the passwords from here on; the texts are no longer needed.
  std::fill(options.SourceDSN.begin(), options.SourceDSN.end(), '\0');
  std::fill(options.TargetDSN.begin(), options.TargetDSN.end(), '\0');

  servers.Source->nameSide("source");
  servers.Target->nameSide("target");
  const auto fromSide = [](const db::Handle& handle, const std::string& note) {
    return [&handle, &note](const support::Error& error) {
      return endingWithSide(error.message(), handle) + note;
    };
  };
  orFatal(servers.Source->ping(), "Failed to ping source database",
          fromSide(*servers.Source, sourceNote));
  orFatal(servers.Target->ping(), "Failed to ping target database",
          fromSide(*servers.Target, targetNote));
  return servers;
}

// The read-only checks before anything is deleted; a refusal ends the run. Returns the plan of
// the run they found.
migration::CopyPlan checkSourceAndTarget(db::Handle& source, db::Handle& target, uint64_t projectID,
                                         std::optional<uint64_t> newUID) {
  const auto named = [&](const support::Error& error) {
    return checkFailure(error, source, target);
  };
  // Run onto itself, the clean-up would delete what the copy then reads.
  const auto shared = orFatal(db::sameDatabase(source, target),
                              "Failed to compare source and target databases", named);
  if (shared) terminal::fatal(sameDatabaseRefusal(*shared));

  migration::Checked checked = orFatal(migration::checkSchemas(source, target, newUID),
                                       "Failed to check the source and target tables", named);
  if (const auto* refusal = std::get_if<migration::Refusal>(&checked)) {
    if (refusal->SameDatabase) terminal::fatal(sameDatabaseRefusal(*refusal->SameDatabase));
    terminal::fatal(refusal->Line);
  }

  const auto newer = orFatal(migration::newerTargetRefusal(source, target, projectID),
                             "Failed to compare the newest messages of source and target", named);
  if (newer) terminal::fatal(*newer);
  return std::get<migration::CopyPlan>(std::move(checked));
}

}  // namespace

int runApp(int argc, char** argv) {
  if (!fillClosedStandardStreams()) return 1;
  const std::string defaultSource = defaultSourceDSN();
  const std::string defaultTarget = defaultTargetDSN();
  ParseResult parsed = parseOptions(argc, argv, defaultSource, defaultTarget);
  // As other MySQL clients do; the parse holds copies of the values.
  wipePasswords(argc, argv);
  const char* programName = argc > 0 ? argv[0] : "migrate-messages";
  if (auto status = answerWithoutRun(parsed, programName, defaultSource, defaultTarget)) {
    return *status;
  }
  // Used in place, so that the password texts are never copied.
  Options& options = parsed.Opts;

  // The waits on the network keep the status line moving while a statement blocks.
  db::installIdleWork({terminal::redrawDue, terminal::redraw});
  Servers servers = connectAndPing(options);
  migration::MigrationConfig config;
  config.ProjectID = options.ProjectID;
  config.NewUID = options.uidReplacement();
  config.SourceDB = servers.Source.get();
  config.TargetDB = servers.Target.get();
  config.Plan =
      checkSourceAndTarget(*servers.Source, *servers.Target, config.ProjectID, config.NewUID);

  terminal::logf("Starting migration for project_id={}", config.ProjectID);
  // So that every log shows which way the run went.
  terminal::logf("Copying from source {} to target {}", servers.Source->describe(),
                 servers.Target->describe());
  if (config.NewUID) terminal::logf("Will replace UID with: {}", *config.NewUID);
  for (const std::string& line : config.Plan.warnings()) terminal::logLine(line);

  terminal::armInterruptionLine();
  orFatal(migration::migrateProject(config), "Migration failed");
  terminal::logLine("Migration completed successfully!");
  servers.Target->close();
  servers.Source->close();
  return 0;
}

}  // namespace cli
