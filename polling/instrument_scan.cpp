/*
 * Asks each network number of the range once, in order, through one CInstrumentPort over the
 * shared line. Every reply becomes a FoundInstrument in the ScanOutcome, and the optional sink is
 * told before and after each exchange. The stop flag and the line's interrupt are checked before
 * every exchange and again after a silent one, so a Stop from another thread ends the loop at the
 * next check.
 */
#include "instrument_scan.h"

#include <algorithm>
#include <utility>

#include "clock.h"
#include "data_type.h"
#include "poll_texts.h"
#include "port_failure.h"

CInstrumentScan::CInstrumentScan(ISerialLine& line, int port, std::string device)
    : m_line(line), m_port(line), m_where{port, std::move(device)} {}

void CInstrumentScan::Stop() {
  m_bStop = true;
  m_line.Interrupt();
}

bool CInstrumentScan::StopRequested() const {
  return m_bStop || m_line.Interrupted();
}

ScanOutcome CInstrumentScan::Run(int first_net, int last_net, IScanSink* sink) {
  const int first = std::clamp(first_net, SCAN_FIRST_NET, SCAN_LAST_NET);
  const int last = std::clamp(last_net, SCAN_FIRST_NET, SCAN_LAST_NET);
  // When first is past last after clamping, total is 0 and the loop never runs, so the outcome is
  // SCAN_COMPLETE with nothing asked.
  const int total = std::max(0, last - first + 1);
  ScanOutcome outcome;
  for (int net = first; net <= last; ++net) {
    if (StopRequested()) {
      outcome.nEnd = SCAN_STOPPED;
      break;
    }
    if (sink != nullptr) sink->OnScanNet(net, outcome.nAsked, total);
    const int64_t start = MonotonicNs();
    const int result = m_port.Exchange(m_where, net, CMD_READ_PARAM, SCAN_Z, SCAN_R, 0);
    if (result == EXCH_PORT_ERROR) {
      outcome.nEnd = SCAN_PORT_ERROR;
      outcome.portFailure = m_port.m_portFailure;
      outcome.strPortFailure = DescribePortFailure(m_where.nPort, m_port.m_portFailure);
      break;
    }
    if (result == EXCH_NO_REPLY) {
      // Silence cut short by a stop says nothing of this network number.
      if (m_port.m_nRxCount == 0 && StopRequested()) {
        outcome.nEnd = SCAN_STOPPED;
        break;
      }
      ++outcome.nAsked;
      continue;
    }
    ++outcome.nAsked;
    FoundInstrument found;
    found.nNetNumber = net;
    found.nZ = SCAN_Z;
    found.nR = SCAN_R;
    found.nDataType = DATA_ASCII;
    found.nResult = result;
    // The round trip is timed from just before the exchange, so it includes the wait for a slow
    // reply.
    found.dRoundTripMs = static_cast<double>(MonotonicNs() - start) / 1e6;
    found.exchange = m_port;
    found.strValue = MakePollTexts(m_port, result, DATA_ASCII).strValue;
    outcome.found.push_back(found);
    if (sink != nullptr) sink->OnInstrumentFound(found);
  }
  return outcome;
}
