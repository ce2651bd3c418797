// quorvex-synapse population: many fibres at many CFs from the command line.
#pragma once

namespace quorvex::cli {

// Runs the subcommand; argv[0] is "population". Returns the exit status: 0 done, 1 a
// value the model refuses or a file that cannot be read or written, 2 a usage error (as
// cli_options.h has them), 130 stopped by Ctrl-C (nothing written). Wants
// installOutputCleanup() called first.
int runPopulationCommand(int argc, char** argv);

}  // namespace quorvex::cli
