// parampoll-cli --plan: a plan file's points polled on their lines side by side, a record per
// poll on standard output, the dated CSV log with --log.
#pragma once

#include <functional>
#include <memory>

#include "cli_options.h"
#include "cli_run_output.h"

class CConsole;
class CPortDevices;
class ISerialLine;
struct PollPlan;

// Makes the serial line a plan's line polls through, one per line.
using SerialLineFactory = std::function<std::unique_ptr<ISerialLine>()>;

// Reads the plan (options.strPlan) and checks it against the command line before anything is
// opened: the plan's own faults, two lines on one device, with --mqtt a point whose topic is
// the status topic, with --log a --log-dir that is not a directory. Tells each fault on
// `console` ("FILE:LINE: ..." where the plan has a line to point at) and returns false: the
// run ends with CLI_EXIT_USAGE.
bool ReadPlanCommand(const CliOptions& options, const CPortDevices& devices, CConsole& console,
                     PollPlan& plan);

// Runs a plan ReadPlanCommand accepted, on each line's device, until a signal, the counted
// polls (--count) or the reader of standard output going away, every poll going to `output`.
// `plan` outlives the call. Returns the exit status as a single point's run does:
// CLI_EXIT_LOST when measurements were lost, else the output's.
int RunPlanCommand(const CliOptions& options, const PollPlan& plan, const CPortDevices& devices,
                   const SerialLineFactory& new_line, CRunOutput& output);
