// Move-only owners of the C handles db/ works with, so that every path that
// leaves a scope releases what it took. Private to db/.
#pragma once

#include <mysql.h>
#include <netdb.h>
#include <unistd.h>

#include <cstddef>
#include <utility>

#include "internal/wait.h"

namespace db {

struct Connection;

// Owns a `T*` and hands it to `Release` once, when replaced or destroyed, with `Context`: what
// the release needs besides the handle (the connection whose waits bound it), or nothing.
template <class T, class Context, void (*Release)(T*, Context)>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T* handle, Context context = {}) : handle_(handle), context_(context) {}
  Owned(Owned&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), context_(other.context_) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other.handle_, nullptr));
      context_ = other.context_;
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  T* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Gives up the handle unreleased.
  T* release() { return std::exchange(handle_, nullptr); }
  void reset(T* handle = nullptr) {
    if (handle_ != nullptr) Release(handle_, context_);
    handle_ = handle;
  }

 private:
  T* handle_ = nullptr;
  Context context_{};
};

namespace release {
inline void mysql(MYSQL* m, const WaitLimits* limits) { closeConnection(m, *limits); }
// Through the bounded close on `connection`; at once when there is none or it is closed.
void statement(MYSQL_STMT* s, const Connection* connection);
inline void result(MYSQL_RES* r, std::nullptr_t) { mysql_free_result(r); }
inline void addresses(addrinfo* a, std::nullptr_t) { ::freeaddrinfo(a); }
}  // namespace release

// A connection and a statement close within the limits of their connection, which must outlive
// them.
using MysqlOwner = Owned<MYSQL, const WaitLimits*, release::mysql>;
using StatementOwner = Owned<MYSQL_STMT, const Connection*, release::statement>;
using ResultOwner = Owned<MYSQL_RES, std::nullptr_t, release::result>;
using AddressList = Owned<addrinfo, std::nullptr_t, release::addresses>;

// Owns a file descriptor; -1 holds none.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace db
