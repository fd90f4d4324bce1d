#include "cli/run_sequence.h"

int main(int argc, char** argv) { return cli::runApp(argc, argv); }
