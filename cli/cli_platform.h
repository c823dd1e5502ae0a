// What the headless poller needs of its operating system, one file per platform
// (cli_platform_posix.cpp, cli_platform_win32.cpp): the stop requests of the user or the
// system and the wait between ticks, the terminal's codeset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ISerialLine;

// From construction to destruction the platform's stop requests (POSIX: SIGINT, SIGTERM,
// SIGHUP; Windows: Ctrl+C, Ctrl+Break, closing the console, the end of the session) end the
// run instead of the process: each sets the stop flag, makes an exchange under way stop
// waiting (ISerialLine::Interrupt) and wakes WaitUntil. One object per process at a time.
class CStopSignals {
 public:
  explicit CStopSignals(ISerialLine& line);
  ~CStopSignals();
  CStopSignals(const CStopSignals&) = delete;
  CStopSignals& operator=(const CStopSignals&) = delete;

  // A stop was requested.
  bool Requested() const;
  // Waits until `due_ns` on the monotonic clock (MonotonicNs) or a stop request, whichever
  // comes first.
  void WaitUntil(int64_t due_ns) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Standard error is a terminal (a console on Windows), where a line of progress may be
// rewritten in place; not a file or a pipe.
bool StderrIsTerminal();

// The codeset standard output and standard error take, for CTerminalText; set up for the
// process first (the locale; on Windows the console's UTF-8 output).
std::string PrepareTerminalCodeset();
