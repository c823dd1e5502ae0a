// The headless poller's run: the poll engine driven by monotonic timers in a ppoll() loop,
// stopped by SIGINT, SIGTERM or SIGHUP, by its poll count or when standard output's reader
// goes away. Every rule of polling is the engine's; this is the event loop around it.
#pragma once

#include <cstdint>
#include <vector>

#include "cli_options.h"
#include "cli_output.h"

class ISerialLine;

// Exit statuses of parampoll-cli.
enum : int {
  CLI_EXIT_OK = 0,          // every poll gave a value
  CLI_EXIT_LOST = 1,        // measurements could neither be logged nor saved beside the log
  CLI_EXIT_USAGE = 2,       // a bad command line; no poll was made
  CLI_EXIT_PORT = 3,        // the last failed poll: the port could not be opened
  CLI_EXIT_NO_REPLY = 4,    // ... no reply
  CLI_EXIT_BAD_FRAME = 5,   // ... a reply that failed the check
  CLI_EXIT_INSTRUMENT = 6,  // ... the instrument's error reply
};

// The exit status an exchange result stands for: CLI_EXIT_OK for EXCH_OK.
int ExitStatusOf(int nResult);

// Timers as window timers behave: each ticks every interval, the first tick one interval
// after it was set, and never has more than one tick waiting. A tick taken late moves the
// timer's next tick to the first multiple of its interval after the time it was taken, so
// ticks missed during a long poll merge into one instead of coming in a burst.
class CTimerSet {
 public:
  // Creates timer `nTimer`, or sets it anew when it exists.
  void Set(int nTimer, int64_t interval_ns, int64_t now_ns);
  void Kill(int nTimer);
  bool Empty() const { return m_timers.empty(); }
  // When the earliest tick falls due; false when there is no timer.
  bool NextDue(int64_t& due_ns) const;
  // Takes the tick that is due at now_ns, the earliest first (a lower number first when two
  // are equal), and moves that timer on. False when no tick is due.
  bool TakeDue(int64_t now_ns, int& nTimer);

 private:
  struct Timer {
    int nTimer;
    int64_t interval_ns;
    int64_t due_ns;
  };
  std::vector<Timer> m_timers;
};

// Runs the plan: the first poll at once, periodic polling on the engine's timers, then Stop.
// Lines the log could not take are saved beside it. Returns the exit status.
int RunPoller(const RunPlan& plan, ISerialLine& line, CConsole& console);
