// The simulator's line: a pseudo-terminal whose slave is linked under the caller's path,
// requests read off its master, replies written at the pace of a real line, the stop signals.
#pragma once

#include <time.h>

#include <string>

#include "sim_frames.h"
#include "sim_options.h"

// SIGTERM and SIGINT ask the line to stop (sleeps and waits return at once); SIGPIPE is
// ignored. Call once, before CSimPty::Run. Ends the program with status 1 when it cannot.
void InstallStopSignals();

class CSimPty {
 public:
  explicit CSimPty(SimOptions options);
  // Removes the link, closes the pseudo-terminal.
  ~CSimPty();
  CSimPty(const CSimPty&) = delete;
  CSimPty& operator=(const CSimPty&) = delete;

  // Opens the pseudo-terminal raw at 9600 bit/s, links its slave and writes the count file's
  // 0. False, with the reason on standard error, when it cannot.
  bool Start();
  // Prints "ready PATH", then answers requests until a stop signal: 0 then, 1 when the line
  // fails.
  int Run();

 private:
  void Log(const char* prefix, const uint8_t* data, size_t len) const;
  void WriteCount() const;
  // Takes every complete request off the front of m_rx, skipping what cannot be one.
  void Extract();
  // Answers `request` when an instrument on the line has its network number.
  void Handle(const SimBytes& request);
  // Writes all of `data` in as many writes as the pty wants. False on stop or a stall.
  bool WriteAll(const uint8_t* data, size_t len);

  SimOptions m_options;
  int m_master = -1;
  int m_slave = -1;  // held open so the master never sees a hang-up when the tool closes
  bool m_bLinked = false;
  SimBytes m_rx;
  timespec m_lastRx{};
  unsigned long m_nRepliesSent = 0;
};
