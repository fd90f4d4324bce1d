// A live status line for long steps. What it says is composed by its owner;
// this part fits it to the terminal's width and keeps it out of the log's way.
// When standard error is a terminal the line is redrawn four times a second by
// the waits on the network, as the idle work the run gives them (redrawDue,
// redraw: a statement can block for minutes, and a timer signal would
// interrupt the wait), and every so many rows
// by the copy, erased before every log line and at the end of its step, and
// erased before the process dies of SIGINT, SIGTERM or SIGHUP, so the screen
// ends up holding exactly the log. Otherwise (nohup, cron, a pipe) the same
// text is written as a log line once a minute, so a long step still shows it
// is alive and how far it got.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace terminal {

// A line of fields in fixed storage (it is made while a wait loop redraws, so
// it allocates nothing). It reads "  LEAD TITLE: DETAIL, DETAIL; run RUN, RUN":
// each lead field followed by a space, the title, the details, then the fields
// on the whole run behind "run ", when any of them is kept.
class StatusLine {
 public:
  enum class Place { Lead, Detail, Run };

  // A field's text, cut at its capacity.
  class Field {
   public:
    Field& add(std::string_view s);
    Field& addNumber(uint64_t v);
    // Two digits, zero-padded.
    Field& addTwoDigits(uint64_t v);
    std::string_view view() const { return {data_, size_}; }

   private:
    friend class StatusLine;
    char data_[40];
    size_t size_ = 0;
    Place place_ = Place::Detail;
    int drop_ = 0;
  };

  // The title must outlive the line; it is never dropped.
  void setTitle(std::string_view title) { title_ = title; }
  // Adds a field at `place`; when the line is too wide, fields go in ascending
  // order of `drop`, the earlier of equal ones first.
  Field& add(Place place, int drop);

  // Returns the line for a terminal of `columns` columns (0: width unknown),
  // written into `buffer`: whole fields only, dropped until it fits short of
  // the last column; empty when not even the title fits.
  std::string_view fit(char* buffer, size_t size, size_t columns) const;

 private:
  static constexpr size_t kMaxFields = 12;
  std::string_view title_;
  Field fields_[kMaxFields + 1];  // the last one takes, unshown, any beyond kMaxFields
  size_t count_ = 0;
};

// What a live line says, asked for at each redraw.
class StatusSource {
 public:
  virtual ~StatusSource() = default;
  // Fills `line` for the monotonic time `nowNanos`; returns false while there
  // is nothing to show yet, which leaves the screen as it is.
  virtual bool compose(StatusLine& line, int64_t nowNanos) const = 0;
};

// The line of the step running (one at a time) while it lives.
class LiveLine {
 public:
  explicit LiveLine(const StatusSource& source);
  // Erases the line if it is shown.
  ~LiveLine();
  LiveLine(const LiveLine&) = delete;
  LiveLine& operator=(const LiveLine&) = delete;

 private:
  friend void holdStatusLine();
  friend void releaseStatusLine();
  friend void eraseStatusLineForSignal();
  friend std::optional<std::chrono::steady_clock::time_point> redrawDue();
  friend void redraw();

  void draw();
  void eraseShown();

  const StatusSource& source_;
  // Set before the line is published, so a signal handler reads it settled.
  bool onTerminal_ = false;
  bool held_ = false;
  // Read by a termination signal's handler.
  std::atomic<bool> shown_{false};
  int64_t nextDrawNanos_ = 0;
};

// The monotonic clock the lines measure time by.
int64_t monotonicNanos();

// For the log, around each line it writes: erases the live line, leaves the
// cursor at column 0 and draws nothing until released.
void holdStatusLine();
void releaseStatusLine();

// For a termination signal's handler: erases the live line, if one is kept,
// before the last log line. Async-signal-safe.
void eraseStatusLineForSignal();

// Returns when the status line is next due to be redrawn; nothing when no line is kept. A wait
// on the network ends by then, calls redraw() and resumes.
std::optional<std::chrono::steady_clock::time_point> redrawDue();
// Redraws the status line, or writes it as a log line off a terminal, if its time has come.
void redraw();

}  // namespace terminal
