// A TCP proxy on loopback that holds every chunk a client sends for a fixed time before it
// forwards it to the server, and forwards the server's answers at once: one request and its
// answer then cost that much more, as over a link of that round trip. The answers that stream
// back without a request wait for nothing, as they would not over such a link either.
//
// Usage: bench-latency-proxy LISTEN_PORT UPSTREAM_PORT DELAY_US
// Listens on 127.0.0.1:LISTEN_PORT, forwards to 127.0.0.1:UPSTREAM_PORT; runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
  Clock::time_point Due;
  std::string Bytes;  // empty: the client closed its side
};

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One client: its chunks wait in a queue until due; the server's bytes go straight back.
void serve(int client, uint16_t upstreamPort, std::chrono::microseconds delay) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(upstreamPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(client);
    ::close(server);
    return;
  }
  noDelay(client);
  noDelay(server);
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Chunk> queue;

  std::thread back([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(server, buf, sizeof buf, 0);
      if (n <= 0 || !writeAll(client, buf, static_cast<size_t>(n))) break;
    }
    ::shutdown(client, SHUT_RDWR);
  });
  std::thread sender([&] {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !queue.empty(); });
        chunk = std::move(queue.front());
        queue.pop_front();
      }
      std::this_thread::sleep_until(chunk.Due);
      if (chunk.Bytes.empty() || !writeAll(server, chunk.Bytes.data(), chunk.Bytes.size())) break;
    }
    ::shutdown(server, SHUT_RDWR);
  });
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    std::lock_guard lock(mutex);
    queue.push_back({Clock::now() + delay, n > 0 ? std::string(buf, static_cast<size_t>(n)) : ""});
    changed.notify_one();
    if (n <= 0) break;
  }
  sender.join();
  back.join();
  ::close(client);
  ::close(server);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench-latency-proxy LISTEN_PORT UPSTREAM_PORT DELAY_US\n");
    return 2;
  }
  const auto listenPort = static_cast<uint16_t>(std::atoi(argv[1]));
  const auto upstreamPort = static_cast<uint16_t>(std::atoi(argv[2]));
  const std::chrono::microseconds delay(std::atol(argv[3]));
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(listenPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("bench-latency-proxy: listen");
    return 1;
  }
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    std::thread(serve, client, upstreamPort, delay).detach();
  }
}
