// The headless poller's run: the poll engine driven by monotonic timers in a ppoll() loop,
// stopped by SIGINT, SIGTERM or SIGHUP, by its poll count or when standard output's reader
// goes away. Every rule of polling is the engine's; this is the event loop around it.
#pragma once

#include "cli_options.h"
#include "cli_output.h"

class ISerialLine;
class IRecordSink;

// Exit statuses of parampoll-cli.
enum : int {
  CLI_EXIT_OK = 0,          // every poll gave a value
  CLI_EXIT_LOST = 1,        // measurements could neither be logged nor saved beside the log
  CLI_EXIT_USAGE = 2,       // a bad command line; no poll was made
  CLI_EXIT_PORT = 3,        // the last failed poll: the port could not be opened
  CLI_EXIT_NO_REPLY = 4,    // ... no reply
  CLI_EXIT_BAD_FRAME = 5,   // ... a reply that failed the check
  CLI_EXIT_INSTRUMENT = 6,  // ... the instrument's error reply
  CLI_EXIT_DELIVERY = 7,    // a delivery could not start (the spool, credentials, TLS files)
};

// The exit status an exchange result stands for: CLI_EXIT_OK for EXCH_OK.
int ExitStatusOf(int nResult);

// Makes the run: the first poll at once, periodic polling on the engine's timers, then Stop.
// Lines the log could not take are saved beside it. Every record goes to `sink` too, when
// given. Returns the exit status.
int RunPoller(const SinglePointRun& run, ISerialLine& line, CConsole& console,
              IRecordSink* sink = nullptr);
