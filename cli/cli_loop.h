// The headless poller's run of a single point: the poll engine driven by monotonic timers in
// a ppoll() loop, stopped by SIGINT, SIGTERM or SIGHUP, by its poll count or when standard
// output's reader goes away. Every rule of polling is the engine's, every output the run
// output's; this is the event loop between them.
#pragma once

#include "cli_options.h"
#include "cli_run_output.h"

class ISerialLine;

// Runs the single point: the first poll at once, periodic polling on the engine's timers,
// then Stop. Lines the log could not take are saved beside it. Every poll goes to `output`.
// Returns the exit status.
int RunPoller(const SinglePointRun& run, ISerialLine& line, CRunOutput& output);
