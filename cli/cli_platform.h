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
  explicit CStopSignals(ISerialLine& line) : CStopSignals(&line) {}
  // Stop requests that interrupt no line: the run's own threads interrupt theirs once
  // WaitUntil returns (a plan's run, whose main thread makes no exchange).
  CStopSignals() : CStopSignals(nullptr) {}
  ~CStopSignals();
  CStopSignals(const CStopSignals&) = delete;
  CStopSignals& operator=(const CStopSignals&) = delete;

  // A stop was requested.
  bool Requested() const;
  // Waits until `due_ns` on the monotonic clock (MonotonicNs) or a stop request, whichever
  // comes first.
  void WaitUntil(int64_t due_ns) const;
  // Makes a WaitUntil under way (or the next one) return now. From any thread.
  void Wake() const;

 private:
  explicit CStopSignals(ISerialLine* line);

  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// The stop requests (signals) since the last CStopSignals was made, counted on after it
// ends: the end of the run takes no stop request as an order to die, and a third one may
// shorten the broker's hand-over. POSIX builds (the broker's delivery) only.
int StopRequests();

// Standard error is a terminal (a console on Windows), where a line of progress may be
// rewritten in place and a person reads the summary; not a file, a pipe or a journal.
bool StderrIsTerminal();

// The codeset standard output and standard error take, for CTerminalText; set up for the
// process first (the locale; on Windows the console's UTF-8 output).
std::string PrepareTerminalCodeset();

// Windows: the console's input and output code pages as the process found them, put back
// however the process ends, so that the console it shares with the user's shell is left as
// it was: at destruction (main's return), at exit(), and when a console event (Ctrl+C,
// Ctrl+Break, closing the console, the end of the session) ends the process. Made in main
// before PrepareTerminalCodeset changes them; one object per process. POSIX: nothing to do.
class CConsoleCodePages {
 public:
  CConsoleCodePages();
  ~CConsoleCodePages();
  CConsoleCodePages(const CConsoleCodePages&) = delete;
  CConsoleCodePages& operator=(const CConsoleCodePages&) = delete;
};
