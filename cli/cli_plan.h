// parampoll-cli --plan: a plan file's points polled on their lines side by side, a record per
// poll on standard output, the dated CSV log with --log.
#pragma once

#include <functional>
#include <memory>

#include "cli_options.h"
#include "cli_run_output.h"

class CPortDevices;
class ISerialLine;

// Makes the serial line a plan's line polls through, one per line.
using SerialLineFactory = std::function<std::unique_ptr<ISerialLine>()>;

// Reads the plan (options.strPlan), refusing a bad one with one message per fault before any
// byte is sent (CLI_EXIT_USAGE), resolves each line's device, and runs it until a signal, the
// counted polls (--count) or the reader of standard output going away, every poll going to
// `output`. Returns the exit status as a single point's run does: CLI_EXIT_LOST when
// measurements were lost, else the output's.
int RunPlanCommand(const CliOptions& options, const CPortDevices& devices,
                   const SerialLineFactory& new_line, CRunOutput& output);
