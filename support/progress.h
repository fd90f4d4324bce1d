// A live status line for long copies, shown only when standard error is a
// terminal. It is redrawn at most a few times a second and erased before every
// log line, so the screen ends up holding exactly the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/log.h"

namespace support {

class Progress : public StatusSink {
 public:
  explicit Progress(std::string_view what);
  ~Progress() override;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Counts one handled row; cheap enough for every row.
  void tick() {
    ++rows_;
    if (enabled_ && (rows_ & 255) == 0) maybeDraw();
  }

  void clearLine() override;

 private:
  void maybeDraw();

  std::string what_;
  bool enabled_;
  bool shown_ = false;
  uint64_t rows_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace support
