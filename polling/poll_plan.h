// A plan: the instruments and parameters of a plant to poll in one run, grouped by the serial
// line they sit on, as a plan file (TOML) names them:
//
//   [[line]]
//   device = "/dev/ttyUSB0"      # or: port = 3
//     [[line.point]]
//     name = "flow"              # unique in the plan
//     net = 5
//     z = 0x1f                   # hex: 0x1f or "1f"; 0..9 alone too
//     r = 0x00
//     type = "float"             # float | kdfp | ascii
//     period_ms = 1000
//     unit = "м3/ч"              # optional
//
// A point's name and unit are UTF-8, as the file gives them: they go to records and topics,
// never to the window, and a unit such as "м³/ч" has letters Windows-1251 lacks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "data_type.h"

// The largest period a plan takes: one day.
inline constexpr int MAX_PLAN_PERIOD_MS = 86400000;

// One parameter of one instrument, polled at its own period.
struct PlanPoint {
  std::string strName;  // UTF-8, unique in the plan
  std::string strUnit;  // UTF-8; empty when the plan gives none
  int nNetNumber = 0;   // 0..255
  int nZ = 0;           // 0..255; the plan writes it in hex
  int nR = 0;           // 0..255; the plan writes it in hex
  int nDataType = DATA_FLOAT;
  int nPeriod = 1000;   // ms, 1..MAX_PLAN_PERIOD_MS as written; polling raises it to 50
  int nSourceLine = 0;  // the line of the plan file its table starts on; 0: none known
};

// One serial line and the points on it. Exactly one of nPort and strDevice names the line.
struct PlanLine {
  std::string strName;    // UTF-8: the plan's name for it, else the device or "COM<n>"
  int nPort = 0;          // a COM port number 1..255; 0 when strDevice names the line
  std::string strDevice;  // a device as the plan writes it; empty when nPort names the line
  std::vector<PlanPoint> points;
  int nSourceLine = 0;  // as PlanPoint's
};

struct PollPlan {
  std::vector<PlanLine> lines;

  size_t PointCount() const {
    size_t n = 0;
    for (const PlanLine& line : lines) n += line.points.size();
    return n;
  }
};

// Where a fault of the plan `fileName` sits: "FILE:LINE", or "FILE" alone for the file as a
// whole (`line` 0: nothing in the file to point at).
std::string PlanFaultPlace(std::string_view fileName, int line);

// Reads and checks a plan. On success fills `plan` and returns true. Otherwise returns false
// with every fault found, one UTF-8 line each in the form "FILE:LINE: what is wrong" (the
// line of the key or table at fault; "FILE: ..." for the file as a whole), naming the value
// at fault: a syntax error, an unknown key, a value of the wrong type, a duplicate point name,
// a number out of range, a Z or R not written in hex (a decimal integer above 9, an octal or
// binary one: the hex forms to write are given), a network device name its parser refuses
// (ParseNetDevice's reason), a line with neither or both of port and device, no points at all.
bool ParsePlanText(std::string_view text, std::string_view fileName, PollPlan& plan,
                   std::vector<std::string>& faults);
// The same for the file `path`; a file that cannot be read is one fault.
bool ReadPlanFile(const std::string& path, PollPlan& plan, std::vector<std::string>& faults);
