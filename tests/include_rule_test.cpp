// The include rule the build runs (scripts/check-includes), over small trees of its own: each way
// round a library's private include directory is refused with its line, and the includes the
// layout means to allow pass.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What the layout allows: a library's own private headers by "internal/NAME.h", public headers
// of the libraries below by their folder, and a test's or harness's "internal/NAME.h" through
// the internal target it links.
const std::vector<std::pair<std::string, std::string>> kSound = {
    {"db/connection.cpp", "#include \"internal/wait.h\"\n#include \"db/client.h\"\n"},
    {"db/include/db/client.h", "#pragma once\n#include \"db/rows.h\"\n#include <string>\n"},
    {"migration/schema_checks.cpp", "#include \"internal/type_text.h\"\n"},
    {"cli/run_sequence.cpp", "#include \"db/client.h\"\n#include \"build_settings.h\"\n"},
    {"tests/wait_test.cpp", "#include \"internal/wait.h\"\n#include \"tests/support/x.h\"\n"},
    {"fuzz/row_fuzz.cpp", "#include \"fuzz/driver.h\"\n#include \"internal/wait.h\"\n"},
};

struct Checked {
  int ExitCode = -1;
  std::string Output;
};

class IncludeRule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "include-rule.XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    root_ = dir;
    // The private headers the sound includes below reach.
    write("db/internal/wait.h", "#pragma once\n");
    write("migration/internal/type_text.h", "#pragma once\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& file, const std::string& text) {
    fs::create_directories((root_ / file).parent_path());
    std::ofstream(root_ / file) << text;
  }

  void writeAll(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [file, text] : files) write(file, text);
  }

  Checked check() {
    const std::string command =
        "bash " MIGRATE_SOURCE_DIR "/scripts/check-includes '" + root_.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    Checked out;
    if (pipe == nullptr) return out;
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.Output.append(buffer, n);
    const int status = ::pclose(pipe);
    out.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }

  fs::path root_;
};

TEST_F(IncludeRule, TheIncludesTheLayoutMeansPass) {
  writeAll(kSound);
  const Checked checked = check();
  EXPECT_EQ(checked.Output, "");
  EXPECT_EQ(checked.ExitCode, 0);
}

TEST_F(IncludeRule, EachWayRoundAPrivateIncludeDirectoryIsRefusedWithItsLine) {
  writeAll(kSound);
  write("cli/options.cpp", "#include \"migration/internal/type_text.h\"\n");
  write("cli/main.cpp", "  #  include \"../db/internal/wait.h\"  // the header itself\n");
  write("db/include/db/rows.h", "#pragma once\n#include \"internal/wait.h\"\n");
  write("migration/copy.cpp", "#include \"internal/wait.h\"\n");
  write("tests/copy_test.cpp", "#include \"db/internal/wait.h\"\n");
  const Checked checked = check();
  EXPECT_EQ(checked.Output,
            "cli/main.cpp: includes \"../db/internal/wait.h\", outside its folder\n"
            "cli/options.cpp: includes \"migration/internal/type_text.h\", another library's "
            "private header\n"
            "db/include/db/rows.h: a public header includes the private \"internal/wait.h\"\n"
            "migration/copy.cpp: includes \"internal/wait.h\", which is not a private header of "
            "migration/\n"
            "tests/copy_test.cpp: includes \"db/internal/wait.h\", another library's private "
            "header\n");
  EXPECT_EQ(checked.ExitCode, 1);
}

}  // namespace
