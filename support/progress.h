// A live status line for long copies, shown only when standard error is a
// terminal. It is redrawn at most four times a second and erased before every
// log line and at the end of its step, so the screen ends up holding exactly
// the log.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/log.h"

namespace support {

class Progress : public StatusSink {
 public:
  // Starts counting for the step named `what`; installs itself as the status
  // line owner when standard error is a terminal.
  explicit Progress(std::string_view what);
  // Erases the line if it is shown.
  ~Progress() override;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Counts one handled row; a clock read per row is negligible beside the
  // round trip each row costs, and keeps the line alive when rows are slow.
  void tick() {
    ++rows_;
    if (enabled_) maybeDraw();
  }

  void clearLine() override;

 private:
  void maybeDraw();

  std::string what_;
  bool enabled_;
  bool shown_ = false;
  size_t columns_ = 0;  // terminal width; 0 when the terminal does not say
  uint64_t rows_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace support
