// Shared entry point of the fuzz harnesses. Each harness defines checkInput;
// the driver feeds it either afl-fuzz's inputs or files named on the command line.
#pragma once

#include <string_view>

namespace fuzz {

// Runs the code under test on one input; a fault ends the process through a
// sanitizer or through require().
void checkInput(std::string_view data);

// Aborts with `what` when `condition` is false, so afl-fuzz records a crash.
void require(bool condition, const char* what, std::string_view input);

}  // namespace fuzz
