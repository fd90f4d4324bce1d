#include "cli/app.h"

int main(int argc, char** argv) { return cli::runApp(argc, argv); }
