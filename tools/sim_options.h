// The simulator's command line: the line's options and, after each --net, an instrument's
// table, signature and faults; the --help text.
#pragma once

#include <string>
#include <vector>

#include "sim_frames.h"

struct SimOptions {
  std::string strLink;
  long nTurnaroundMs = 2;
  long nByteUs = 1042;
  bool bLog = false;
  std::string strCountFile;
  std::vector<SimInstrument> instruments;  // network numbers all different
  bool bHelp = false;
  bool bVersion = false;
};

// Parses the arguments after the program's name. Options take their value as the next
// argument or after '=' ("--net 7", "--net=7"). Options before the first --net are the first
// instrument's; each --net after that adds one. --help and --version end the parsing where
// they stand. Otherwise each instrument ends with its table: the demo table unless it has a
// --param, its --signature as Z=0 R=0. On a bad command line returns false with a one-line
// reason in `error`.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error);

// The whole --help text.
const char* SimHelpText();
