// Runs a command and reports its wall time, CPU time and peak resident set
// size, the latter two from the kernel's own accounting of the child (wait4),
// so that no sampling can miss a short peak.
//
// Usage: bench-time OUTFILE -- COMMAND [ARGS...]
// Writes "wall_ns=N user_ns=N sys_ns=N maxrss_kib=N status=N" to OUTFILE and exits with the
// command's status (128 + signal when it was killed).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: bench-time OUTFILE -- COMMAND [ARGS...]\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("bench-time: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[3], argv + 3);
    std::fprintf(stderr, "bench-time: cannot run %s: %s\n", argv[3], std::strerror(errno));
    _exit(127);
  }
  // The child has its own copy of the arguments by now. Ours would show the
  // connection strings, passwords included, in the process list for as long
  // as the child runs.
  for (int i = 4; i < argc; ++i) std::memset(argv[i], 0, std::strlen(argv[i]));

  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("bench-time: wait4");
      return 2;
    }
  }
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror("bench-time: open output");
    return 2;
  }
  auto nanos = [](const timeval& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 +
           static_cast<long long>(t.tv_usec) * 1000;
  };
  std::fprintf(out, "wall_ns=%lld user_ns=%lld sys_ns=%lld maxrss_kib=%ld status=%d\n",
               static_cast<long long>(ns), nanos(usage.ru_utime), nanos(usage.ru_stime),
               usage.ru_maxrss, code);
  std::fclose(out);
  return code;
}
