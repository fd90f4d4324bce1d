#include <sys/prctl.h>

#include "cli/run_sequence.h"

// First of all: the process holds both passwords, so no core dump may write them out and no
// other process of the same user may read its memory.
int main(int argc, char** argv) {
  ::prctl(PR_SET_DUMPABLE, 0);
  return cli::runApp(argc, argv);
}
