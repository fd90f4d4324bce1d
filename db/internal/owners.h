// Move-only owners of the C handles db/ works with, so that every path that
// leaves a scope releases what it took. Private to db/.
#pragma once

#include <mysql.h>
#include <netdb.h>
#include <unistd.h>

#include <utility>

#include "internal/wait.h"

namespace db {

// Owns a `T*` and hands it to `Release` once, when replaced or destroyed.
template <class T, void (*Release)(T*)>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T* handle) : handle_(handle) {}
  Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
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
    if (handle_ != nullptr) Release(handle_);
    handle_ = handle;
  }

 private:
  T* handle_ = nullptr;
};

namespace release {
inline void mysql(MYSQL* m) { closeConnection(m); }
inline void statement(MYSQL_STMT* s) { mysql_stmt_close(s); }
inline void result(MYSQL_RES* r) { mysql_free_result(r); }
inline void addresses(addrinfo* a) { ::freeaddrinfo(a); }
}  // namespace release

using MysqlOwner = Owned<MYSQL, release::mysql>;
using StatementOwner = Owned<MYSQL_STMT, release::statement>;
using ResultOwner = Owned<MYSQL_RES, release::result>;
using AddressList = Owned<addrinfo, release::addresses>;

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
