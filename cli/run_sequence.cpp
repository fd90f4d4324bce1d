#include "cli/run_sequence.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "cli/options.h"
#include "db/client.h"
#include "migration/migrate_project.h"
#include "support/interruption.h"
#include "support/log.h"
#include "support/quote.h"

namespace cli {
namespace {

void writeAll(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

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

}  // namespace

int runApp(int argc, char** argv) {
  if (!fillClosedStandardStreams()) return 1;
  const std::string defaultSource = defaultSourceDSN();
  const std::string defaultTarget = defaultTargetDSN();
  ParseResult parsed = parseOptions(argc, argv, defaultSource, defaultTarget);
  // As other MySQL clients do; the parse holds copies of the values.
  wipePasswords(argc, argv);
  const char* programName = argc > 0 ? argv[0] : "migrate-messages";
  switch (parsed.Outcome) {
    case ParseOutcome::Help:
      writeAll(stderr, helpListing(programName, defaultSource, defaultTarget));
      return 0;
    case ParseOutcome::Error:
      writeAll(stderr,
               parsed.ErrorMessage + "\n" + helpListing(programName, defaultSource, defaultTarget));
      return 2;
    case ParseOutcome::Run:
      break;
  }
  Options& options = parsed.Opts;

  if (options.ProjectID == 0) {
    writeAll(stdout, usageText());
    return 1;
  }

  auto sourceDB = db::Handle::open(options.SourceDSN);
  if (!sourceDB)
    support::fatal("Failed to connect to source database: " + sourceDB.error().message());
  auto targetDB = db::Handle::open(options.TargetDSN);
  if (!targetDB)
    support::fatal("Failed to connect to target database: " + targetDB.error().message());
  // The parsed settings hold the passwords from here on; the texts are no longer needed.
  std::fill(options.SourceDSN.begin(), options.SourceDSN.end(), '\0');
  std::fill(options.TargetDSN.begin(), options.TargetDSN.end(), '\0');

  if (auto st = (*sourceDB)->ping(); !st) {
    support::fatal("Failed to ping source database: " + st.error().message());
  }
  if (auto st = (*targetDB)->ping(); !st) {
    support::fatal("Failed to ping target database: " + st.error().message());
  }

  // Run onto itself, the clean-up would delete what the copy then reads.
  auto shared = db::sameDatabase(**sourceDB, **targetDB);
  if (!shared) {
    support::fatal("Failed to compare source and target databases: " + shared.error().message());
  }
  if (*shared) {
    support::fatal("Source and target reach the same database " + support::quote(**shared) +
                   " on one server; refusing to copy it onto itself");
  }

  migration::MigrationConfig config;
  config.ProjectID = options.ProjectID;
  if (options.NewUID != 0) config.NewUID = options.NewUID;
  config.SourceDB = sourceDB->get();
  config.TargetDB = targetDB->get();

  support::logf("Starting migration for project_id={}", config.ProjectID);
  if (config.NewUID) support::logf("Will replace UID with: {}", *config.NewUID);

  support::armInterruptionLine();
  if (auto st = migration::migrateProject(config); !st) {
    support::fatal("Migration failed: " + st.error().message());
  }
  support::logLine("Migration completed successfully!");
  (*targetDB)->close();
  (*sourceDB)->close();
  return 0;
}

}  // namespace cli
