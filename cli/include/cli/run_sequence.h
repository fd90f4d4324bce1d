// The run sequence of the tool: parse, open, ping, migrate, and the exit status.
#pragma once

namespace cli {

// Runs the tool; returns the exit status (fatal paths exit on their own).
// `argv` is writable so that passwords can be wiped from the process's
// argument memory once parsed.
int runApp(int argc, char** argv);

}  // namespace cli
