#include "support/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace support {
namespace {

using namespace std::chrono_literals;

// A pipe whose write end is full, as standard error is when nobody reads it.
struct FullPipe {
  int Read = -1;
  int Write = -1;
  size_t Filled = 0;

  FullPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Read = fds[0];
    Write = fds[1];
    // A description of its own fills it without touching the write end's flags.
    const int filler =
        ::open(("/proc/self/fd/" + std::to_string(Write)).c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(filler, 0);
    const std::string chunk(4096, 'x');
    for (ssize_t n; (n = ::write(filler, chunk.data(), chunk.size())) > 0;) Filled += size_t(n);
    for (ssize_t n; (n = ::write(filler, chunk.data(), 1)) > 0;) Filled += size_t(n);
    ::close(filler);
  }
  ~FullPipe() {
    ::close(Read);
    ::close(Write);
  }

  // Everything the pipe holds once the write end is closed.
  std::string readAll() {
    ::close(Write);
    Write = -1;
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(Read, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
  }
};

TEST(WriteWithin, AReaderThatDrainsInTimeGetsTheWholeLineAndTheFileStaysBlocking) {
  FullPipe pipe;
  ASSERT_EQ(::fcntl(pipe.Write, F_GETFL) & O_NONBLOCK, 0);
  std::string drained;
  std::thread reader([&] {
    std::this_thread::sleep_for(50ms);
    char buf[4096];
    while (drained.size() < pipe.Filled) {
      const ssize_t n = ::read(pipe.Read, buf, std::min(sizeof buf, pipe.Filled - drained.size()));
      if (n <= 0) break;
      drained.append(buf, size_t(n));
    }
  });
  writeWithin(pipe.Write, "Interrupted by SIGTERM\n", 250ms);
  reader.join();
  // The flag belongs to the description the caller shares with others.
  EXPECT_EQ(::fcntl(pipe.Write, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(drained.size(), pipe.Filled);
  EXPECT_EQ(pipe.readAll(), "Interrupted by SIGTERM\n");
}

TEST(WriteWithin, AReaderThatNeverDrainsLeavesTheFileAsItWas) {
  FullPipe pipe;
  const auto start = std::chrono::steady_clock::now();
  writeWithin(pipe.Write, "Interrupted by SIGTERM\n", 100ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 100ms);
  EXPECT_EQ(::fcntl(pipe.Write, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(pipe.readAll(), std::string(pipe.Filled, 'x'));
}

}  // namespace
}  // namespace support
