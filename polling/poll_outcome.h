// One poll as every run reports it, whichever run made it: the window's engine polling a
// single point, a plan's lines, the scan of a line. Who was asked, what came back and how the
// poll went; the front ends make their texts and records from it.
#pragma once

#include <cstddef>
#include <string>

#include "data_type.h"
#include "instrument_port.h"

struct PollOutcome {
  // The point. A plan's names are the plan's own (UTF-8); a run without names leaves them
  // empty for its front end to give.
  std::string strPoint;
  std::string strLine;
  std::string strUnit;
  size_t nLine = 0;  // the plan's line and the point on it; 0 outside a plan
  size_t nPoint = 0;
  int nNetNumber = 0, nZ = 0, nR = 0;  // what the poll asked for
  int nDataType = DATA_FLOAT;

  int nResult = EXCH_NO_REPLY;
  bool bInterrupted = false;  // a stop cut the exchange before the reply's first byte: no
                              // measurement, not counted
  int nMerged = 0;            // the point's ticks merged into this poll while its line was busy
  double dRoundTripMs = 0;    // the exchange's wall time, open to close
  ExchangeFrames exchange;    // the frames, the device and the reason of a port failure
};
