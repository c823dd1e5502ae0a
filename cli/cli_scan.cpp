#include "cli_scan.h"

#include <string>

#include "cli_platform.h"
#include "cp1251.h"
#include "instrument_scan.h"
#include "scan_record.h"
#include "serial_line.h"
#include "serial_ports.h"

namespace {

// The width of a UTF-8 text on a terminal: one column a character.
size_t Columns(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Writes the records as they come and keeps the progress line on a terminal's standard error.
class CScanOutput : public IScanSink {
 public:
  CScanOutput(OutputFormat format, CRunOutput& output, const CTerminalText& terminal)
      : m_format(format), m_output(output), m_terminal(terminal), m_bProgress(StderrIsTerminal()) {}

  void OnScanNet(int net, int asked, int total) override {
    if (!m_bProgress) return;
    ShowProgress("Поиск приборов: номер " + std::to_string(net) + ", спрошено " +
                 std::to_string(asked) + " из " + std::to_string(total) + ", найдено " +
                 std::to_string(m_nFound));
  }

  void OnInstrumentFound(const FoundInstrument& found) override {
    ++m_nFound;
    switch (m_format) {
      case FORMAT_TEXT:
        Out(ScanTextLine(found));
        break;
      case FORMAT_CSV:
        Out(ScanCsvRow(found));
        break;
      case FORMAT_JSONL:
        Out(ScanJsonLine(found));
        break;
    }
  }

  void Out(const std::string& record) {
    // A record goes over the progress line, which the next number writes again.
    ClearProgress();
    m_output.Out(record);
  }

  void ClearProgress() {
    if (m_nProgressColumns == 0) return;
    m_output.Err("\r" + std::string(m_nProgressColumns, ' ') + "\r");
    m_nProgressColumns = 0;
  }

 private:
  void ShowProgress(const std::string& utf8) {
    const size_t columns = Columns(utf8);
    std::string line = "\r" + m_terminal.FromUtf8(utf8);
    // A shorter line than the last one covers what is left of it.
    if (columns < m_nProgressColumns) line += std::string(m_nProgressColumns - columns, ' ');
    m_output.Err(line);
    m_nProgressColumns = columns;
  }

  OutputFormat m_format;
  CRunOutput& m_output;
  const CTerminalText& m_terminal;
  bool m_bProgress;
  size_t m_nProgressColumns = 0;  // the progress line on the terminal now; 0: none
  int m_nFound = 0;
};

}  // namespace

int RunScan(const CliOptions& options, CPortDevices& devices, ISerialLine& line, CRunOutput& output,
            const CTerminalText& terminal) {
  if (!options.nPort && !options.strDevice) {
    output.UsageError("--scan: нужен --port или --device");
    return CLI_EXIT_USAGE;
  }
  const int port = options.nPort.value_or(1);
  if (options.strDevice) devices.SetGiven(port, ExpandDeviceName(*options.strDevice));
  const CStopSignals signals(line);
  CInstrumentScan scan(line, port, devices.Device(port));
  // The reader has gone (| head): nobody reads what the rest would find.
  output.OnReaderGone([&scan] { scan.Stop(); });
  CScanOutput found(options.format, output, terminal);
  if (options.format == FORMAT_CSV) found.Out(ScanCsvHeader());
  const ScanOutcome outcome = scan.Run(options.nScanFirst, options.nScanLast, &found);
  output.OnReaderGone(nullptr);
  found.ClearProgress();

  const int total = options.nScanLast - options.nScanFirst + 1;
  if (outcome.nEnd == SCAN_PORT_ERROR) {
    output.Message(Utf8FromCp1251(outcome.strPortFailure));
    return CLI_EXIT_PORT;
  }
  if (outcome.nEnd == SCAN_STOPPED && signals.Requested()) {
    output.Message("поиск прерван: спрошено номеров " + std::to_string(outcome.nAsked) + " из " +
                   std::to_string(total) + ", найдено приборов " +
                   std::to_string(outcome.found.size()));
  }
  return outcome.found.empty() ? CLI_EXIT_NO_REPLY : CLI_EXIT_OK;
}
