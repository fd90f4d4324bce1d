// The last log line of a run ended by SIGINT, SIGTERM or SIGHUP. Without it the
// log would end mid-step and leave the operator guessing what the servers hold,
// so the run keeps a note of where it is (before the target commit, awaiting
// its answer, after it) and the handler, once it has erased the terminal's
// status line, writes it as one dated line before the process dies of the
// signal, its exit status and any core dump unchanged.
#pragma once

namespace terminal {

// Installs the handlers (a signal ignored at start, as under nohup, stays
// ignored) and prepares the clock the line's date is made from. Until a note
// is set, a signal writes no line.
void armInterruptionLine();

// Sets what the line says from now on: "Interrupted by SIGTERM" and then
// `text`, which must be a text of static storage.
void setInterruptionNote(const char* text);

}  // namespace terminal
