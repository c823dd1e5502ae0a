// The scan of one line for the instruments on it.
//
// Up to 256 instruments of the family share one RS-485 line, each at a network number 0..255.
// The scan reads the signature (Z = 0, R = 0, an ASCII text) at each network number of a
// range, in order, one exchange at a time: an absent instrument leaves the exchange silent
// until its 200 ms limit, so a scan of the whole range on a bus of a few instruments takes
// almost 256 x 200 ms. Whatever answers at a network number is reported: the signature, and
// also an instrument's own error reply and a reply that fails the check (found with that
// result, as the poll would show it). Only what the exchange takes for no reply (silence, or
// bytes without a frame's length) means nobody is there.
//
// A scan runs on whatever thread calls Run; Stop may come from any other thread (and the
// line's Interrupt from a signal handler) and ends it at once. Nothing here knows a toolkit.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "instrument_port.h"
#include "poll_outcome.h"
#include "serial_line.h"

inline constexpr int SCAN_FIRST_NET = 0;
inline constexpr int SCAN_LAST_NET = 255;
inline constexpr int SCAN_Z = 0;  // the signature's address
inline constexpr int SCAN_R = 0;

// What answered at one network number: the poll of its signature (Z 0, R 0, ASCII), with
// nResult EXCH_OK (the signature came), the instrument's error code 1..255, or
// EXCH_BAD_FRAME (a reply failed the check: cut short, a wrong checksum, another address).
struct FoundInstrument : PollOutcome {
  // The value field as the window shows it, Windows-1251: the signature after EXCH_OK, else
  // the error text ("Ошибка 1Fh", "Ошибка пакета").
  std::string strValue;
  // The signature, Windows-1251; empty unless nResult is EXCH_OK.
  std::string Signature() const { return nResult == EXCH_OK ? strValue : std::string(); }
};

// How a scan ended.
enum ScanEnd : int {
  SCAN_COMPLETE = 0,  // every network number of the range was asked
  SCAN_STOPPED,       // Stop or the line's Interrupt ended it early
  SCAN_PORT_ERROR,    // the port could not be opened; nothing more was tried
};

struct ScanOutcome {
  int nEnd = SCAN_COMPLETE;
  int nAsked = 0;                      // network numbers asked to the end of their exchange
  std::vector<FoundInstrument> found;  // in the order of the network numbers
  PortFailure portFailure;             // why the port did not open, after SCAN_PORT_ERROR
  // The user's text of portFailure ("COM1 (/dev/ttyUSB0): нет такого устройства ..."),
  // Windows-1251; empty unless SCAN_PORT_ERROR.
  std::string strPortFailure;
};

// What a scan tells while it runs, on the scanning thread.
class IScanSink {
 public:
  virtual ~IScanSink() = default;
  // Network number `net` is about to be asked; `asked` of the range's `total` have
  // been asked before it.
  virtual void OnScanNet(int /*net*/, int /*asked*/, int /*total*/) {}
  // Something answered at a network number, as soon as its exchange ends.
  virtual void OnInstrumentFound(const FoundInstrument& found) = 0;
};

class CInstrumentScan {
 public:
  // Scans on `line` (which must outlive the object), opening `device`, the device of COM port
  // `port` as the front end resolved it; the port's number only names it in the failure text.
  CInstrumentScan(ISerialLine& line, int port, std::string device);
  CInstrumentScan(const CInstrumentScan&) = delete;
  CInstrumentScan& operator=(const CInstrumentScan&) = delete;

  // Asks network numbers first_net..last_net (clamped to 0..255) in order, telling `sink` (may be
  // nullptr) of each. Ends early when Stop is called or the line is interrupted (before or
  // during the scan): an exchange cut before its reply's first byte counts as not asked, a
  // reply on its way is taken whole. Ends at the first port failure. The line's interrupt
  // is left as it is: the caller clears it before the line's next use.
  ScanOutcome Run(int first_net, int last_net, IScanSink* sink);

  // Ends a Run under way as soon as it can; from any thread. A Run that starts afterwards
  // ends at once.
  void Stop();
  bool StopRequested() const;

 private:
  ISerialLine& m_line;
  CInstrumentPort m_port;
  const PortAddress m_where;
  std::atomic<bool> m_bStop{false};
};
