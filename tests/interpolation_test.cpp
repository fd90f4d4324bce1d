// With interpolateParams the tool writes values into the statement text, escaped for the client's
// character set. A session that reads the text in a character set whose multi-byte characters
// can swallow the escaping backslash would end the literal inside a value and run the rest of it
// as SQL on the target: such sessions are refused, before anything is deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/fault_proxy.h"
#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

const std::string kText = kDefaultParams + "&interpolateParams=true";

// U+0183 ends in byte 0x83, which sjis reads together with the backslash that escapes the quote
// after it; the rest closes the row and adds one holding every account's password hash.
const std::string kPayload =
    "\xC6\x83"
    "', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), (NULL, 42, NULL, NULL, "
    "NULL, NULL, NULL, (SELECT GROUP_CONCAT(User, authentication_string) FROM mysql.user), NULL, "
    "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL) -- ";

// The payload as a SQL literal of the tests' own utf8mb4 connection.
std::string payloadLiteral() {
  std::string literal = "'";
  for (char c : kPayload) literal += c == '\'' ? std::string("''") : std::string(1, c);
  return literal + "'";
}

const std::string kEarlierCopy =
    insertRow("m_stream_messages",
              {{"id", "100"}, {"uid", "501"}, {"project_id", "42"}, {"content", "'old'"}});

const std::string kRefusedCharset =
    "Failed to connect to target database: invalid DSN: interpolateParams can not be used with "
    "unsafe character sets";

// The line ends with the side and the address of the target server of `side`.
std::string refusedSession(const std::string& charset, Side side = Side::Target) {
  return "Failed to ping target database: interpolateParams can not be used with unsafe "
         "character sets: the session's character_set_client is \"" +
         charset + "\" (target " + server(side)->Host + ":" + std::to_string(server(side)->Port) +
         ")";
}

// Every character set whose multi-byte characters can hold a backslash or quote byte.
const std::vector<std::string> kUnsafeCharsets = {"big5", "cp932", "gb18030", "gbk",  "sjis",
                                                  "ucs2", "utf16", "utf16le", "utf32"};

class Interpolation : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    source().exec(insertRow(
        "m_stream_messages",
        {{"id", "7"}, {"uid", "501"}, {"project_id", "42"}, {"content", payloadLiteral()}}));
  }
};

TEST_F(Interpolation, TheInjectionPayloadArrivesAsDataInASafeSession) {
  target().exec(kEarlierCopy);
  RunResult r = migrate(42, {}, kDefaultParams, kText);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(target().rows("SELECT content FROM m_stream_messages"),
            std::vector<Row>{Row{kPayload}});
}

TEST_F(Interpolation, TheInjectionPayloadNeverRunsThroughAnUnsafeCharsetOrSession) {
  target().exec(kEarlierCopy);
  const std::string before = target().dumpTables();
  struct Case {
    const char* Name;
    std::string Params;
    std::string Line;
  };
  const std::vector<Case> cases = {
      {"charset", "charset=sjis&parseTime=True&loc=UTC&interpolateParams=true", kRefusedCharset},
      {"session variable", kText + "&character_set_client=sjis", refusedSession("sjis")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RunResult r = migrate(42, {}, kDefaultParams, c.Params);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Lines, std::vector<std::string>{c.Line});
    EXPECT_EQ(target().dumpTables(), before);
  }
}

TEST_F(Interpolation, EveryUnsafeCharsetIsRefusedByCharsetAndBySessionVariable) {
  const std::string before = target().dumpTables();
  for (const std::string& charset : kUnsafeCharsets) {
    SCOPED_TRACE(charset);
    RunResult named =
        migrate(42, {}, kDefaultParams,
                "charset=" + charset + "&parseTime=True&loc=UTC&interpolateParams=true");
    EXPECT_EQ(named.ExitCode, 1);
    EXPECT_EQ(named.Lines, std::vector<std::string>{kRefusedCharset});

    // Sets the server does not take for a client (ucs2, utf16, utf32, or one it lacks) fail
    // the connection with its own error; every other one is read back and refused.
    bool serverTakesIt =
        mysql_query(target().raw(), ("SET character_set_client = " + charset).c_str()) == 0;
    target().exec("SET character_set_client = utf8mb4");
    RunResult session = migrate(42, {}, kDefaultParams, kText + "&character_set_client=" + charset);
    EXPECT_EQ(session.ExitCode, 1);
    ASSERT_EQ(session.Lines.size(), 1u) << session.Stderr;
    if (serverTakesIt) {
      EXPECT_EQ(session.Lines[0], refusedSession(charset));
    } else {
      EXPECT_TRUE(session.Lines[0].starts_with("Failed to ping target database: Error "))
          << session.Lines[0];
    }
  }
  EXPECT_EQ(target().dumpTables(), before);
}

// A server that ignores the character set of the login starts every session in its own.
TEST_F(Interpolation, AServerDefaultIsReadBackAfterTheSessionIsSettled) {
  REQUIRE_SERVERS_FOR(server(Side::Sjis), "the sjis test server");
  {
    Db admin(Side::Sjis);
    admin.exec("DROP DATABASE IF EXISTS `" + Database + "`");
    admin.exec("CREATE DATABASE `" + Database + "` CHARACTER SET utf8mb4");
  }
  Db sjis(Side::Sjis, Database);
  sjis.exec("SET NAMES utf8mb4");
  sjis.resetTables();
  sjis.exec(kEarlierCopy);
  const std::string before = sjis.dumpTables();
  const std::string source = dsn(Side::Source);
  auto target = [&](const std::string& params) {
    return testsupport::dsn(Side::Sjis, params, std::nullopt, Database);
  };

  RunResult refused = runTool({"-project", "42", "-source", source, "-target",
                               target("parseTime=True&loc=UTC&interpolateParams=true")});
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_EQ(refused.Lines, std::vector<std::string>{refusedSession("sjis", Side::Sjis)});
  EXPECT_EQ(sjis.dumpTables(), before);

  // charset=utf8mb4 leaves the session in utf8mb4, which the read-back sees.
  RunResult settled = runTool({"-project", "42", "-source", source, "-target", target(kText)});
  ASSERT_EQ(settled.ExitCode, 0) << settled.Stderr;
  EXPECT_EQ(sjis.rows("SELECT content FROM m_stream_messages"), std::vector<Row>{Row{kPayload}});
  sjis.exec("DROP DATABASE `" + Database + "`");
}

// One read-only statement, after the session's own statements and before anything else; none
// without interpolateParams.
TEST_F(Interpolation, OnlyInterpolationReadsTheSessionCharset) {
  for (const std::string& params : {kDefaultParams, kText + "&sql_mode=%27TRADITIONAL%27"}) {
    SCOPED_TRACE(params);
    FaultProxy proxy(server(Side::Target)->Host, server(Side::Target)->Port);
    RunResult r = migrate(42, {"-target", dsn(Side::Target, params, proxy.port())});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::vector<std::string> log = proxy.commandLog();
    ASSERT_GE(log.size(), 3u);
    std::vector<std::string> settle(log.begin(), log.begin() + 3);
    if (params == kDefaultParams) {
      EXPECT_EQ(std::count(log.begin(), log.end(), "QUERY SELECT @@character_set_client"), 0);
      EXPECT_EQ(log[0], "QUERY SET NAMES utf8mb4");
      EXPECT_NE(log[1], "QUERY SELECT @@character_set_client");
    } else {
      EXPECT_EQ(settle, (std::vector<std::string>{"QUERY SET NAMES utf8mb4",
                                                  "QUERY SET sql_mode = 'TRADITIONAL'",
                                                  "QUERY SELECT @@character_set_client"}));
      EXPECT_EQ(std::count(log.begin(), log.end(), "QUERY SELECT @@character_set_client"), 1);
    }
  }
}

}  // namespace
}  // namespace testsupport
