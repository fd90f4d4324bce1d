// What an operator meets at the edges of a run: a mistyped option, a connection string written
// as a URL, a failure before the run, a tiny run's summary, and a target that lacks a table or a
// column the copy needs.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/fault_proxy.h"
#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

class Operator : public ServerTest {
 protected:
  std::string side(const char* name, uint16_t port) const {
    return std::string(" (") + name + " " + server(Side::Source)->Host + ":" +
           std::to_string(port) + ")";
  }
};

// A stray word while a built-in default would be used: the run would clean and write the
// default target (or read the default source), so it is refused before any connection.
TEST_F(Operator, AStrayWordWithABuiltInDefaultInUseIsRefusedBeforeConnecting) {
  FaultProxy sourceProxy(server(Side::Source)->Host, server(Side::Source)->Port);
  const std::string sourceDsn = dsn(Side::Source, kDefaultParams, sourceProxy.port());
  const std::string targetDsn = dsn(Side::Target);
  struct Case {
    std::vector<std::string> Args;
    std::string Message;
  };
  for (const Case& c : std::vector<Case>{
           // An em dash pasted from a chat.
           {{"-project", "501", "-source", sourceDsn, "\u2014target", targetDsn},
            "the options end at \"\u2014target\", which is not an option, so the run would use "
            "the built-in default -target"},
           {{"-project", "501", "-source", sourceDsn, "-", "target", targetDsn},
            "the options end at \"-\", which is not an option, so the run would use the built-in "
            "default -target"},
           // A word before -source: the options behind it are named, each once.
           {{"-project", "501", "x", "-source", sourceDsn, "-target", targetDsn, "-source",
             sourceDsn},
            "-source, -target would be ignored: the options end at \"x\", which is not an "
            "option"},
       }) {
    SCOPED_TRACE(c.Message);
    RunResult r = runTool(c.Args);
    EXPECT_EQ(r.ExitCode, 2) << r.Stderr;
    EXPECT_EQ(r.Stdout, "");
    EXPECT_TRUE(r.Stderr.starts_with(c.Message + "\nUsage of ")) << r.Stderr;
    EXPECT_EQ(r.Stderr.find(server(Side::Source)->Password), std::string::npos) << r.Stderr;
  }
  EXPECT_EQ(sourceProxy.commandLog(), std::vector<std::string>{});

  // With both strings given, no default is in use: the stray word is ignored, as it always was.
  source().exec(insertRow("m_stream_messages", {{"id", "7"}, {"project_id", "501"}}));
  RunResult r = runTool({"-project", "501", "-source", sourceDsn, "-target", targetDsn, "\u2014x"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 501"), 1u);
}

// Both test servers are on one host: every line before the run names the side and its port.
TEST_F(Operator, PreRunFailuresNameTheSideAndItsAddress) {
  RunResult r =
      runTool({"-project", "5", "-source", "u:p@tcp(127.0.0.1:1)/d", "-target", dsn(Side::Target)});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Lines, std::vector<std::string>{"Failed to ping source database: Can't connect to "
                                              "server on '127.0.0.1' (111) (source 127.0.0.1:1)"});

  target().exec(insertRow("m_stream_messages", {{"id", "9"}, {"project_id", "5"}}));
  FaultProxy targetProxy(server(Side::Target)->Host, server(Side::Target)->Port);
  targetProxy.addRule({.Match = FaultRule::Command::Query,
                       .Sql = "SELECT MAX(CAST(message_timestamp",
                       .Prefix = true,
                       .Do = FaultRule::Action::Error});
  r = runTool({"-project", "5", "-source", dsn(Side::Source), "-target",
               dsn(Side::Target, kDefaultParams, targetProxy.port())});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Lines, std::vector<std::string>{
                         "Failed to compare the newest messages of source and target: target: "
                         "Error 1105 (HY000): injected fault" +
                         side("target", targetProxy.port())});
}

// The log names a side over a unix socket as its string writes it: the path would otherwise run
// into the database's name.
TEST_F(Operator, ASocketSideIsNamedAsItsStringWritesIt) {
  const ServerInfo t = *server(Side::Target);
  REQUIRE_SERVERS_FOR(!t.Socket.empty(), "the target's socket");
  const std::string socketDsn =
      t.User + ":" + t.Password + "@unix(" + t.Socket + ")/" + Database + "?" + kDefaultParams;
  RunResult r = runTool({"-project", "5", "-source", dsn(Side::Source), "-target", socketDsn});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  ASSERT_GE(r.Lines.size(), 2u);
  EXPECT_EQ(r.Lines[1], "Copying from source " + server(Side::Source)->User + "@" +
                            server(Side::Source)->Host + ":" +
                            std::to_string(server(Side::Source)->Port) + "/" + Database +
                            " to target " + t.User + "@unix(" + t.Socket + ")/" + Database);
}

// A connection string written as a URL, or with its address outside "tcp(...)": the line says
// how to write it, shows the port and never the password.
TEST_F(Operator, AUrlStyleStringSaysHowToWriteIt) {
  struct Case {
    std::string Source;
    std::string Line;
  };
  for (const Case& c : std::vector<Case>{
           {"mysql://acc:Secret9@127.0.0.1:34131/prod",
            "Failed to connect to source database: default addr for network '127.0.0.1:34131' "
            "unknown: a URL is not a connection string; write "
            "user:password@tcp(127.0.0.1:34131)/database"},
           {"acc:Secret9@127.0.0.1:34131/prod",
            "Failed to connect to source database: default addr for network '127.0.0.1:34131' "
            "unknown: write the address as tcp(127.0.0.1:34131)"},
       }) {
    RunResult r = runTool({"-project", "5", "-source", c.Source, "-target", dsn(Side::Target)});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Lines, std::vector<std::string>{c.Line});
    EXPECT_EQ(r.Stderr.find("Secret9"), std::string::npos) << r.Stderr;
  }
}

// A run under a second: its time in milliseconds, no rate, and one row is a row.
TEST_F(Operator, ATinyRunsSummaryShowsMillisecondsAndNoRate) {
  source().exec(insertRow("m_stream_messages", {{"id", "7"}, {"project_id", "42"}}));
  RunResult r = migrate(42);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  ASSERT_GE(r.Lines.size(), 2u);
  static const std::regex tiny(
      "Copied 1 stream messages, 0 stream contents, 0 context messages and 0 task messages: 1 "
      "row in ([0-9]|[1-9][0-9]{1,2})ms");
  EXPECT_TRUE(std::regex_match(r.Lines[r.Lines.size() - 2], tiny)) << r.Stderr;
}

// A target without a table, or without a column the insert names, is refused before anything
// is deleted, as long as the source holds rows of the project for that table; a table with
// nothing of the project to copy needs no column.
TEST_F(Operator, AMissingTargetTableOrColumnIsRefusedBeforeAnythingIsDeleted) {
  source().exec(kProjectSourceRows);
  struct Case {
    const char* Name;
    std::string TargetSql;
    std::string SourceSql;  // what the source holds of the project beyond the seed
    std::string Line;       // the last line; empty: the run copies
  };
  const std::string schema = "message_tables.sql (shipped with the tool) defines it";
  for (const Case& c : std::vector<Case>{
           {"dropped task metadata", "ALTER TABLE m_task_messages DROP COLUMN metadata", "",
            "Migration failed: target table m_task_messages has no column metadata, which the "
            "copy of the project's 2 rows of m_task_messages inserts into; add it as " +
                schema},
           {"dropped content type", "ALTER TABLE m_stream_contents DROP COLUMN type", "",
            "Migration failed: target table m_stream_contents has no column type, which the copy "
            "of the project's 3 rows of m_stream_contents inserts into; add it as " +
                schema},
           {"dropped task metadata, no task rows of the project",
            "ALTER TABLE m_task_messages DROP COLUMN metadata",
            "DELETE FROM m_task_messages WHERE project_id = 42", ""},
           {"no context table", "DROP TABLE m_context_messages", "",
            "Target database has no table m_context_messages, which the clean-up deletes from and "
            "the copy inserts into; create it as " +
                std::string("message_tables.sql (shipped with the tool) defines it")},
       }) {
    SCOPED_TRACE(c.Name);
    source().resetTables();
    source().exec(kProjectSourceRows);
    if (!c.SourceSql.empty()) source().exec(c.SourceSql);
    target().resetTables();
    // An old copy of the project, which a refused run must leave in place.
    target().exec(insertRow("m_stream_messages", {{"id", "500"}, {"project_id", "42"}}) + ";" +
                  insertRow("m_task_messages",
                            {{"id", "600"}, {"main_message_id", "500"}, {"project_id", "42"}}));
    target().exec(c.TargetSql);
    const std::string sourceBefore = source().dumpTables();
    const std::string targetBefore = target().dumpTables();
    RunResult r = migrate(42);
    if (c.Line.empty()) {
      EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
      EXPECT_EQ(r.Lines.back(), "Migration completed successfully!");
      EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages WHERE id = 500"), 0u);
      EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 42"),
                source().count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 42"));
      EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_task_messages"), 0u);
    } else {
      EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
      ASSERT_FALSE(r.Lines.empty());
      EXPECT_EQ(r.Lines.back(), c.Line);
      // No step began: nothing was deleted.
      for (const std::string& line : r.Lines) EXPECT_FALSE(line.starts_with("Step ")) << line;
      EXPECT_EQ(target().dumpTables(), targetBefore);
    }
    EXPECT_EQ(source().dumpTables(), sourceBefore);
  }
}

}  // namespace
}  // namespace testsupport
