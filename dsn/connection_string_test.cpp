#include "dsn/connection_string.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace dsn {
namespace {

// Every field, so that a case also fails when a setting it did not mean to touch changed.
auto fields(const ConnectionSettings& s) {
  // A setting added to ConnectionSettings must be added here too, or the comparison will not
  // notice it. The location takes part through its name and its UTC flag.
  return std::tuple(
      s.User, s.Password, s.Network, s.Address, s.Database, s.Charsets, s.Collation, s.ParseTime,
      s.Loc.name(), s.Loc.isUtc(), s.SessionVariables, s.InterpolateParams, s.TimeoutNs,
      s.ReadTimeoutNs, s.WriteTimeoutNs, s.TimeTruncateNs, s.MaxAllowedPacket, s.Compress,
      static_cast<int>(s.Tls), s.ConnectionAttributes, s.AllowAllFiles, s.AllowCleartextPasswords,
      s.AllowFallbackToPlaintext, s.AllowNativePasswords, s.AllowOldPasswords, s.CheckConnLiveness,
      s.ClientFoundRows, s.ColumnsWithAlias, s.MultiStatements, s.RejectReadOnly);
}

struct ParseCase {
  // Also serves as the trace text that identifies a failing row.
  std::string_view Dsn;
  // Turns the default settings into the expected ones.
  std::function<void(ConnectionSettings&)> Expect;
};

// Each row lists only what differs from a default ConnectionSettings, so an empty lambda means
// that the string must parse to plain defaults.
TEST(ParseConnectionString, Settings) {
  const std::vector<ParseCase> cases = {
      // Defaults and separators.
      {"", [](auto&) {}},
      {"/", [](auto&) {}},
      {"user:pa55@tcp(h:3307)/app",
       [](auto& s) {
         s.User = "user";
         s.Password = "pa55";
         // A port is given, so the address stays as written.
         s.Address = "h:3307";
         s.Database = "app";
       }},
      {"user:pa55@tcp(h)/app",
       [](auto& s) {
         s.User = "user";
         s.Password = "pa55";
         // "h" holds no colon, so ":3306" is appended.
         s.Address = "h:3306";
         s.Database = "app";
       }},
      {"u:p:w@x@y/z?(@tcp(h)/d",
       [](auto& s) {
         s.User = "u";
         // The last slash starts "/d", the last "@" before it starts the network and the first
         // colon ends the user. What lies between is the password, including its own ":", "@",
         // "/", "?" and "(".
         s.Password = "p:w@x@y/z?(";
         s.Address = "h:3306";
         s.Database = "d";
       }},
      {"u@tcp/d",
       [](auto& s) {
         s.User = "u";
         s.Database = "d";
       }},
      {"u@/d",
       [](auto& s) {
         // Nothing follows the "@", so both network and address come from the defaults.
         s.User = "u";
         s.Database = "d";
       }},
      {"tcp()/", [](auto&) {}},
      {"u@unix/d",
       [](auto& s) {
         s.User = "u";
         s.Database = "d";
         s.Network = "unix";
         // The default depends on the network: unix gets a socket path, not the tcp address.
         s.Address = "/tmp/mysql.sock";
       }},
      {"u@unix(/var/run/db.sock)/d",
       [](auto& s) {
         s.User = "u";
         s.Database = "d";
         s.Network = "unix";
         // The slashes of the path survive because only the last slash of the string separates the
         // database.
         s.Address = "/var/run/db.sock";
       }},
      {"tcp6(h)/",
       [](auto& s) {
         s.Network = "tcp6";
         // A port is added for the network "tcp" alone; "tcp6" keeps the address as given. Without
         // an address it would fail, as a row of the failure table shows.
         s.Address = "h";
       }},
      // Ports of tcp addresses.
      {"tcp(::1)/", [](auto& s) { s.Address = "[::1]:3306"; }},
      {"tcp([::1]:3310)/", [](auto& s) { s.Address = "[::1]:3310"; }},
      {"tcp([::1])/", [](auto& s) { s.Address = "[::1]:3306"; }},
      {"tcp(h:)/", [](auto& s) { s.Address = "h:"; }},
      {"tcp(h:port)/", [](auto& s) { s.Address = "h:port"; }},
      // Database name: path rule, after the parameters.
      {"/my%2Fdb", [](auto& s) { s.Database = "my/db"; }},
      {"/a+b%3f?x=1",
       [](auto& s) {
         // A plus sign stays a plus in the database name, unlike in sql_mode further down, while
         // %3f is decoded with its lower-case hex digit.
         s.Database = "a+b?";
         // A key that is no known parameter becomes a session variable.
         s.SessionVariables = {{"x", "1"}};
       }},
      // Parameter list.
      {"/?debug&charset=utf8mb4&", [](auto& s) { s.Charsets = {"utf8mb4"}; }},
      {"/?charset=a&charset=b", [](auto& s) { s.Charsets = {"b"}; }},
      {"/?charset=latin1,utf8mb4,",
       [](auto& s) {
         // The trailing comma leaves an empty last entry; it is kept, not dropped.
         s.Charsets = {"latin1", "utf8mb4", ""};
       }},
      {"/?charset=", [](auto& s) { s.Charsets = {""}; }},
      {"/?charset=a%2Cb&collation=utf8mb4%5Fbin",
       [](auto& s) {
         // Neither charset nor collation is percent-decoded: "%2C" does not split the list and
         // "%5F" does not become an underscore.
         s.Charsets = {"a%2Cb"};
         s.Collation = "utf8mb4%5Fbin";
       }},
      {"/?autocommit=1&time_zone=%27%2B00%3A00%27&sql_mode=a+b&autocommit=0&ParseTime=true",
       [](auto& s) {
         // The second autocommit replaces the value but keeps the first position. Values are
         // decoded, so "%2B" becomes "+" and a bare "+" a blank. Keys are matched by case:
         // "ParseTime" is not parseTime and ends up here as a variable.
         s.SessionVariables = {{"autocommit", "0"},
                               {"time_zone", "'+00:00'"},
                               {"sql_mode", "a b"},
                               {"ParseTime", "true"}};
       }},
      {"/?x==y",
       [](auto& s) {
         // The first "=" ends the key; the second belongs to the value.
         s.SessionVariables = {{"x", "=y"}};
       }},
      // Booleans, every spelling and every key, defaults on and off.
      {"/?parseTime=True&interpolateParams=true&compress=TRUE&allowAllFiles=1"
       "&allowCleartextPasswords=1&allowFallbackToPlaintext=1&allowNativePasswords=false"
       "&allowOldPasswords=1&checkConnLiveness=FALSE&clientFoundRows=1&columnsWithAlias=1"
       "&multiStatements=1&rejectReadOnly=1",
       [](auto& s) {
         // These settings are off by default, so true proves that each key reached its own field.
         s.ParseTime = s.InterpolateParams = s.Compress = s.AllowAllFiles = true;
         s.AllowCleartextPasswords = s.AllowFallbackToPlaintext = s.AllowOldPasswords = true;
         s.ClientFoundRows = s.ColumnsWithAlias = s.MultiStatements = s.RejectReadOnly = true;
         // These two are on by default, so they are tested with false; true would pass even if the
         // keys were ignored.
         s.AllowNativePasswords = s.CheckConnLiveness = false;
       }},
      {"/?parseTime=1&parseTime=False&compress=0&allowNativePasswords=True", [](auto&) {}},
      // Locations.
      {"/?loc=Local", [](auto& s) { s.Loc = *values::Location::local(); }},
      {"/?loc=Europe%2FBerlin&loc=UTC", [](auto&) {}},
      {"/?loc=Local&loc=", [](auto&) {}},
      {"u@tcp(h:1)/d?loc=Europe%2FBerlin",
       [](auto& s) {
         s.User = "u";
         s.Address = "h:1";
         s.Database = "d";
         // The location's slash is written %2F in the string. A plain one would be the last slash
         // and be taken as the database separator.
         s.Loc = *values::Location::named("Europe/Berlin");
       }},
      // Durations and the integer.
      {"/?timeout=30s&readTimeout=1m30s&writeTimeout=1.5s&timeTruncate=1h",
       [](auto& s) {
         s.TimeoutNs = 30'000'000'000;
         // The units add up: 1m30s is 60 + 30 = 90 seconds, or 90,000,000,000 ns.
         s.ReadTimeoutNs = 90'000'000'000;
         s.WriteTimeoutNs = 1'500'000'000;
         s.TimeTruncateNs = 3'600'000'000'000;
       }},
      {"/?timeout=2h45m0.5s&readTimeout=1.25us3ns&writeTimeout=.5ms&timeTruncate=0",
       [](auto& s) {
         // 2h45m0.5s is 7200 + 2700 + 0.5 = 9900.5 seconds. The timeTruncate=0 in the same string
         // shows that a bare zero needs no unit.
         s.TimeoutNs = 9'900'500'000'000;
         // 1.25us is 1250 ns, plus 3 ns.
         s.ReadTimeoutNs = 1'253;
         // A number may start with its decimal point: half a millisecond is 500,000 ns.
         s.WriteTimeoutNs = 500'000;
       }},
      {"/?timeout=2147483s", [](auto& s) { s.TimeoutNs = 2147483'000'000'000; }},
      {"/?timeout=0.000000001s&readTimeout=1.9999999999ns",
       [](auto& s) { s.TimeoutNs = s.ReadTimeoutNs = 1; }},
      {"/?maxAllowedPacket=1024", [](auto& s) { s.MaxAllowedPacket = 1024; }},
      {"/?maxAllowedPacket=-1", [](auto& s) { s.MaxAllowedPacket = -1; }},
      {"/?maxAllowedPacket=+0", [](auto& s) { s.MaxAllowedPacket = 0; }},
      // Encryption: boolean first, then the two modes in any case; a later tls replaces a name.
      {"/?tls=true", [](auto& s) { s.Tls = TlsMode::Verify; }},
      {"/?tls=1&tls=False", [](auto&) {}},
      {"/?tls=SKIP-Verify", [](auto& s) { s.Tls = TlsMode::SkipVerify; }},
      {"/?tls=Preferred", [](auto& s) { s.Tls = TlsMode::Preferred; }},
      {"/?tls=custom&tls=TRUE", [](auto& s) { s.Tls = TlsMode::Verify; }},
      {"/?connectionAttributes=app:my+tool,bare,x:a:b,app:again&connectionAttributes=k:%2C",
       [](auto& s) {
         // The second list replaces the first as a whole. Its "%2C" is decoded before the split,
         // so "k:," gives k with an empty value and an empty piece that is dropped.
         s.ConnectionAttributes = {{"k", ""}};
       }},
      {"/?connectionAttributes=app:my+tool,bare,x:a%3Ab,app:again",
       [](auto& s) {
         // "bare" has no colon and is dropped. Decoding turns the third piece into "x:a:b", where
         // the first colon ends the key. The repeated app overwrites the value in its first place,
         // ahead of x.
         s.ConnectionAttributes = {{"app", "again"}, {"x", "a:b"}};
       }},
      // Only the listed collations are unsafe, and only with interpolateParams.
      {"/?interpolateParams=1&collation=utf8mb4_bin",
       [](auto& s) {
         // Interpolation with a collation outside the unsafe list is accepted, and both settings
         // are kept.
         s.InterpolateParams = true;
         s.Collation = "utf8mb4_bin";
       }},
      {"/?collation=gbk_bin", [](auto& s) { s.Collation = "gbk_bin"; }},
      {"/?interpolateParams=1&collation=GBK_BIN",
       [](auto& s) {
         s.InterpolateParams = true;
         s.Collation = "GBK_BIN";
       }},
      // Character sets whose multi-byte characters hold no quote or backslash byte stay allowed.
      {"/?interpolateParams=1&charset=gb2312,ujis,eucjpms,euckr,latin1,utf8mb4",
       [](auto& s) {
         s.InterpolateParams = true;
         s.Charsets = {"gb2312", "ujis", "eucjpms", "euckr", "latin1", "utf8mb4"};
       }},
      {"/?charset=sjis,big5",
       [](auto& s) {
         // The same names are refused in the failure table, where interpolateParams is on. Here it
         // is off, so they pass in the order written.
         s.Charsets = {"sjis", "big5"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dsn);
    auto parsed = parseConnectionString(c.Dsn);
    // Leaves the test at the first string that fails to parse, because the comparison below reads
    // the parsed value. Later rows are then not run.
    ASSERT_TRUE(parsed) << parsed.error().message();
    // Fresh for each row, so changes made for one string do not leak into the next.
    ConnectionSettings expected;
    c.Expect(expected);
    EXPECT_EQ(fields(*parsed), fields(expected));
  }
}

TEST(ParseConnectionString, Failures) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"mydb", "invalid DSN: missing the slash separating the database name"},
      {"u@tcp(h:1/d", "invalid DSN: network address not terminated (missing closing brace)"},
      {"u@tcp(h:1)/d?loc=Europe/Berlin", "invalid DSN: did you forget to escape a param value?"},
      // The address is checked before any parameter.
      {"tcp(h/?parseTime=yes",
       "invalid DSN: network address not terminated (missing closing brace)"},
      {"/?parseTime=yes", "invalid bool value: yes"},
      {"/?rejectReadOnly=%74rue", "invalid bool value: %74rue"},
      {"/?allowNativePasswords=", "invalid bool value: "},
      {"/?checkConnLiveness=on", "invalid bool value: on"},
      // Escapes: the "%" and at most two characters after it, quoted.
      {"/?sql_mode=%zz", "invalid URL escape \"%zz\""},
      {"/?sql_mode=a%4", "invalid URL escape \"%4\""},
      {"/?sql_mode=a%", "invalid URL escape \"%\""},
      {"/?sql_mode=%%41", "invalid URL escape \"%%4\""},
      {"/?sql_mode=%\x01\x02", "invalid URL escape \"%\\x01\\x02\""},
      {"/?loc=%g1x", "invalid URL escape \"%g1\""},
      // Characters, not bytes: a multi-byte one is shown whole, a stray byte counts as one.
      {"/?loc=%日x", "invalid URL escape \"%日x\""},
      {"/?loc=%日😀y", "invalid URL escape \"%日😀\""},
      {"/?loc=%\xe6\x97", "invalid URL escape \"%\\xe6\\x97\""},
      {"/?loc=%\xff日z", "invalid URL escape \"%\\xff日\""},
      {"/?loc=Mars%2FBase", "unknown time zone Mars/Base"},
      {"/?loc=Europe%2F..%2FBerlin", "time: invalid location name"},
      {"/?loc=%2Fetc%2Flocaltime", "time: invalid location name"},
      {"/?loc=%5CWindows", "time: invalid location name"},
      {"/?tls=%zz", "invalid value for TLS config name: invalid URL escape \"%zz\""},
      {"/?serverPubKey=a%2", "invalid value for server pub key name: invalid URL escape \"%2\""},
      {"/?connectionAttributes=a:%zz",
       "invalid connectionAttributes value: invalid URL escape \"%zz\""},
      // Durations and the integer.
      {"/?timeTruncate=abc",
       "invalid timeTruncate value: abc, error: time: invalid duration \"abc\""},
      {"/?timeout=", "time: invalid duration \"\""},
      {"/?timeout=10", "time: missing unit in duration \"10\""},
      {"/?readTimeout=1s5", "time: missing unit in duration \"1s5\""},
      {"/?writeTimeout=5sec", "time: unknown unit \"sec\" in duration \"5sec\""},
      {"/?timeout=-1s", "time: invalid duration \"-1s\""},
      {"/?timeout=.s", "time: invalid duration \".s\""},
      {"/?timeout=3000000h", "time: invalid duration \"3000000h\""},
      {"/?timeout=1%73", "time: unknown unit \"%\" in duration \"1%73\""},
      {"/?maxAllowedPacket=abc", "invalid integer \"abc\""},
      {"/?maxAllowedPacket=", "invalid integer \"\""},
      {"/?maxAllowedPacket=1.5", "invalid integer \"1.5\""},
      {"/?maxAllowedPacket=+-1", "invalid integer \"+-1\""},
      {"/?maxAllowedPacket=9223372036854775808", "integer out of range \"9223372036854775808\""},
      {"/?strict=false", "invalid DSN: the strict parameter is not supported"},
      // Values the client could not hold as given.
      {"/?readTimeout=4294968s",
       "invalid readTimeout value 4294968s: longer than the client can hold (2147483s at most)"},
      {"/?timeout=2147483.5s",
       "invalid timeout value 2147483.5s: longer than the client can hold (2147483s at most)"},
      {"/?writeTimeout=597h",
       "invalid writeTimeout value 597h: longer than the client can hold (2147483s at most)"},
      {"/msgstore%00_other",
       "invalid dbname \"msgstore%00_other\": a NUL byte (%00) cannot be sent"},
      {"/?sql_mode=a%00b",
       "invalid value for session variable sql_mode: a NUL byte (%00) cannot be sent"},
      {"/?connectionAttributes=k:v%00w",
       "invalid connectionAttributes value: a NUL byte (%00) cannot be sent"},
      {"/?loc=UTC%00x", "time: invalid location name"},
      // The first failing piece wins; the database name is decoded only after the parameters.
      {"/?parseTime=yes&strict=1", "invalid bool value: yes"},
      {"/my%zzdb?parseTime=yes", "invalid bool value: yes"},
      {"/my%zzdb", "invalid dbname \"my%zzdb\": invalid URL escape \"%zz\""},
      {"/my%zzdb?tls=custom", "invalid dbname \"my%zzdb\": invalid URL escape \"%zz\""},
      // Normalisation, in its order.
      {"u@tcp6/d?interpolateParams=true&collation=gb18030_unicode_520_ci",
       "invalid DSN: interpolateParams can not be used with unsafe collations"},
      {"u@tcp6/d?interpolateParams=true&charset=latin1,sjis",
       "invalid DSN: interpolateParams can not be used with unsafe character sets"},
      {"/?charset=big5&interpolateParams=1&tls=custom",
       "invalid DSN: interpolateParams can not be used with unsafe character sets"},
      {"/?charset=cp932&interpolateParams=1",
       "invalid DSN: interpolateParams can not be used with unsafe character sets"},
      {"/?charset=gb18030&interpolateParams=1",
       "invalid DSN: interpolateParams can not be used with unsafe character sets"},
      {"/?charset=gbk&interpolateParams=1",
       "invalid DSN: interpolateParams can not be used with unsafe character sets"},
      {"/?charset=ucs2&interpolateParams=1",
       "invalid DSN: interpolateParams can not be used with unsafe character sets"},
      {"/?charset=utf16&interpolateParams=1",
       "invalid DSN: interpolateParams can not be used with unsafe character sets"},
      {"/?charset=utf16le&interpolateParams=1",
       "invalid DSN: interpolateParams can not be used with unsafe character sets"},
      {"/?charset=utf32&interpolateParams=1",
       "invalid DSN: interpolateParams can not be used with unsafe character sets"},
      // The server reads a character-set name without regard to case, quotes or blanks.
      {"/?charset=SJIS&interpolateParams=1",
       "invalid DSN: interpolateParams can not be used with unsafe character sets"},
      {"/?charset='Sjis'&interpolateParams=1",
       "invalid DSN: interpolateParams can not be used with unsafe character sets"},
      {"/?charset= `gbk`&interpolateParams=1",
       "invalid DSN: interpolateParams can not be used with unsafe character sets"},
      {"u@tcp6/d?tls=custom", "default addr for network 'tcp6' unknown"},
      // An account whose "@" was forgotten reads as a network name: its password stays hidden.
      {"root:s3cret/d", "default addr for network 'root:****' unknown"},
      {"root:123456/test", "default addr for network 'root:****' unknown"},
      {"db:3306/d", "default addr for network 'db:****' unknown"},
      {"root:pw127.0.0.1:34131/prod", "default addr for network 'root:****' unknown"},
      {"root:pw[::1]:3306/prod", "default addr for network 'root:****' unknown"},
      // An address without "tcp(...)", or a URL: the port is shown, the password is not, and the
      // line says how to write it.
      {"acc:Pw1@127.0.0.1:34131/prod",
       "default addr for network '127.0.0.1:34131' unknown: write the address as "
       "tcp(127.0.0.1:34131)"},
      {"acc@db.example.net:3306/prod",
       "default addr for network 'db.example.net:3306' unknown: write the address as "
       "tcp(db.example.net:3306)"},
      {"acc:Pw1@[::1]:3306/prod",
       "default addr for network '[::1]:3306' unknown: write the address as tcp([::1]:3306)"},
      {"mysql://acc:Pw1@127.0.0.1:34131/prod",
       "default addr for network '127.0.0.1:34131' unknown: a URL is not a connection string; "
       "write user:password@tcp(127.0.0.1:34131)/database"},
      {"mysql://acc:Pw1@dbhost/prod",
       "default addr for network 'dbhost' unknown: a URL is not a connection string; write "
       "user:password@tcp(host:port)/database"},
      // A password of digits after a host without a dot stays masked.
      {"mysql://acc:Pw1@db:123456/prod",
       "default addr for network 'db:****' unknown: a URL is not a connection string; write "
       "user:password@tcp(host:port)/database"},
      {"/?serverPubKey=k&tls=my+cfg", "invalid value / unknown config name: my cfg"},
      {"/?tls=", "invalid value / unknown config name: "},
      {"/?serverPubKey=a&serverPubKey=key%31", "invalid value / unknown server pub key name: key1"},
  };
  for (const auto& [dsn, message] : cases) {
    SCOPED_TRACE(dsn);
    auto parsed = parseConnectionString(dsn);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), message);
  }
}

// A "/" in the password with the "/database" forgotten moves the rest of the password behind
// the database slash: no message shows what may be the password.
TEST(ParseConnectionString, MessagesMaskWhatMayBeThePassword) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"acc:Se/cr%zzT@tcp(127.0.0.1:3306)",
       "invalid dbname \"****@tcp(127.0.0.1:3306)\": invalid URL escape \"****\""},
      {"acc:Se/cr%00T@tcp(h)", "invalid dbname \"****@tcp(h)\": a NUL byte (%00) cannot be sent"},
      {"root:Se/cr%zz", "invalid dbname \"****\": invalid URL escape \"****\""},
      {"acc:Se/c?parseTime=x@tcp(h)", "invalid bool value: ****@tcp(h)"},
      {"acc:Se/c?timeout=9x@tcp(h)",
       "time: unknown unit \"****@tcp(h)\" in duration \"****@tcp(h)\""},
      {"acc:Se/c?timeout=x@tcp(h)", "time: invalid duration \"****@tcp(h)\""},
      {"acc:Se/c?timeTruncate=9@tcp(h)",
       "invalid timeTruncate value: ****@tcp(h), error: time: unknown unit \"@tcp(h)\" in "
       "duration \"****@tcp(h)\""},
      {"acc:Se/c?maxAllowedPacket=1x@tcp(h)", "invalid integer \"****@tcp(h)\""},
      {"acc:Se/c?maxAllowedPacket=99999999999999999999@h", "integer out of range \"****@h\""},
      {"acc:Se/c?loc=Mars@tcp(h)", "unknown time zone ****@tcp(h)"},
      {"acc:Se/c?loc=%zz@tcp(h)", "invalid URL escape \"****\""},
      {"acc:S@tcp/c?tls=my@tcp(h)", "invalid value / unknown config name: ****@tcp(h)"},
      {"acc:Se/c?tls=my%zz@tcp(h)",
       "invalid value for TLS config name: invalid URL escape \"****\""},
      {"acc:S@tcp/c?serverPubKey=k@tcp(h)",
       "invalid value / unknown server pub key name: ****@tcp(h)"},
      {"acc:Se/c?connectionAttributes=%zz@tcp(h)",
       "invalid connectionAttributes value: invalid URL escape \"****\""},
      {"acc:Se/c?v=%zz@tcp(h)", "invalid URL escape \"****\""},
      {"acc:Se/c?v=%00@tcp(h)",
       "invalid value for session variable ****: a NUL byte (%00) cannot be sent"},
      // An "@" behind the database slash may end the password, so what lies before it is masked.
      {"u:p@tcp(h)/d?parseTime=a@b", "invalid bool value: ****@b"},
      // Where no password can reach, the messages stay as they are.
      {"u:pw@tcp(h)/my%zzdb", "invalid dbname \"my%zzdb\": invalid URL escape \"%zz\""},
      {"u@tcp(h:1)/my%zzdb", "invalid dbname \"my%zzdb\": invalid URL escape \"%zz\""},
      {"u:p@tcp(h)/d?parseTime=yes", "invalid bool value: yes"},
      {"u:p@tcp(h)/d?loc=Mars%2FBase", "unknown time zone Mars/Base"},
      {"/?connectionAttributes=a:%zz",
       "invalid connectionAttributes value: invalid URL escape \"%zz\""},
      {"/d?v=a:b@c%zz", "invalid URL escape \"%zz\""},
  };
  for (const auto& [dsn, message] : cases) {
    // A failing row prints its whole string, so the passwords in this table must stay invented
    // ones.
    SCOPED_TRACE(dsn);
    auto parsed = parseConnectionString(dsn);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), message);
  }
}

TEST(ParseConnectionString, WrappedErrorsEndWithTheirCause) {
  auto parsed = parseConnectionString("/my%zzdb");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "invalid dbname \"my%zzdb\": invalid URL escape \"%zz\"");
}

// Both functions run on each row, so the range and the masked text cannot drift apart. Strings
// without a range must come back unchanged.
TEST(MaskPassword, ReplacesOnlyANonEmptyPassword) {
  struct Case {
    std::string_view Dsn;
    // Offset and length, not begin and end: {5, 6} covers the six bytes of "secret" after "user:".
    std::optional<std::pair<size_t, size_t>> Range;
    std::string_view Masked;
  };
  // In the second row the password "p:w@x/y" starts at byte 2 and is 7 bytes long, since the last
  // "@" and the last slash count. The third row would not parse, because its location holds a
  // plain slash, yet its password is still found: the last "@" before that slash is the right one.
  const std::vector<Case> cases = {
      {"user:secret@tcp(h:3306)/d?loc=UTC", {{5, 6}}, "user:****@tcp(h:3306)/d?loc=UTC"},
      {"u:p:w@x/y@tcp(h)/d", {{2, 7}}, "u:****@tcp(h)/d"},
      {"u:pw@tcp(h)/d?loc=Europe/Berlin", {{2, 2}}, "u:****@tcp(h)/d?loc=Europe/Berlin"},
      {"u:@tcp(h)/d", std::nullopt, "u:@tcp(h)/d"},
      {"u@tcp(h)/d", std::nullopt, "u@tcp(h)/d"},
      {"u:p/d", std::nullopt, "u:p/d"},
      {"u:p@tcp(h)", std::nullopt, "u:p@tcp(h)"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dsn);
    // The optional compares as a whole: an expected nullopt fails if any range is found, even an
    // empty one.
    EXPECT_EQ(findPassword(c.Dsn), c.Range);
    EXPECT_EQ(maskPassword(c.Dsn), c.Masked);
  }
}

}  // namespace
}  // namespace dsn
