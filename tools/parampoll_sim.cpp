// parampoll-sim: instruments of the family on a pseudo-terminal, for tests and trials.
//
// It opens a pty, links its slave under a path of the caller's choice and answers read
// requests (command 0x10) from a table of parameters, pacing the reply bytes as a 9600 bit/s
// line would. Several instruments may share the line as on an RS-485 bus, each with its own
// network number, table and faults; only the one addressed answers. For tests it can misbehave
// on request (--fault).
//
// The pieces: the command line (sim_options), the frames as bytes (sim_frames, deliberately
// independent of the protocol library), the pseudo-terminal and its timing (sim_pty).

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "parampoll_version.h"
#include "sim_options.h"
#include "sim_pty.h"

int main(int argc, char** argv) {
  SimOptions options;
  std::string error;
  if (!ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::fprintf(stderr, "parampoll-sim: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (options.bHelp) {
    std::fputs(SimHelpText(), stdout);
    return 0;
  }
  if (options.bVersion) {
    std::fputs("parampoll-sim " PARAMPOLL_VERSION "\n", stdout);
    return 0;
  }
  InstallStopSignals();
  CSimPty sim(std::move(options));
  if (!sim.Start()) return 1;
  return sim.Run();
}
