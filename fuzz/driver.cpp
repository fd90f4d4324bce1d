// Two modes in one executable:
//  - under afl-fuzz (its shared-memory id in the environment, one file
//    argument): persistent mode, each input taken from afl-fuzz's shared
//    memory, or from the file it rewrites when it offers no shared input;
//  - otherwise: replay every file given, or every file in a directory given,
//    which is how CI and a developer re-run seeds and found crashes.
#include "fuzz/driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifdef MIGRATE_FUZZ_AFL
// What afl-cc's __AFL_LOOP and __AFL_FUZZ_INIT expand to, spelled out for plain
// g++: the runtime's persistent loop and shared input buffer, and the marker
// strings by which afl-fuzz sees that the target offers both.
extern "C" {
int __afl_persistent_loop(unsigned int);
int __afl_sharedmem_fuzzing = 1;
extern unsigned int* __afl_fuzz_len;
extern unsigned char* __afl_fuzz_ptr;
}
[[gnu::used]] static const char kPersistentMarker[] = "##SIG_AFL_PERSISTENT##";
[[gnu::used]] static const char kSharedInputMarker[] = "##SIG_AFL_SHM_FUZZ##";
#endif

namespace fuzz {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void printEscaped(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
}

// Runs the harness on a copy of exactly the input's size, so that AddressSanitizer
// catches a read one byte past the end, which a larger buffer would hide.
void checkCopy(std::string_view data) {
  std::unique_ptr<char[]> copy(new char[data.size()]);
  std::copy(data.begin(), data.end(), copy.get());
  checkInput(std::string_view(copy.get(), data.size()));
}

}  // namespace

void require(bool condition, const char* what, std::string_view input) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\ninput: \"", what);
  printEscaped(input);
  std::fprintf(stderr, "\"\n");
  std::abort();
}

}  // namespace fuzz

int main(int argc, char** argv) {
#ifdef MIGRATE_FUZZ_AFL
  if (std::getenv("__AFL_SHM_ID") != nullptr && argc == 2) {
    while (__afl_persistent_loop(10000)) {
      if (__afl_fuzz_ptr != nullptr) {
        fuzz::checkCopy({reinterpret_cast<const char*>(__afl_fuzz_ptr), *__afl_fuzz_len});
      } else {
        fuzz::checkCopy(fuzz::readFile(argv[1]));
      }
    }
    return 0;
  }
#endif
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_DIRECTORY...\n", argv[0]);
    return 2;
  }
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
    } else {
      files.emplace_back(argv[i]);
    }
    for (const auto& file : files) {
      fuzz::checkCopy(fuzz::readFile(file));
      ++count;
    }
  }
  std::fprintf(stderr, "%s: %zu inputs replayed, none failed\n", argv[0], count);
  return 0;
}
