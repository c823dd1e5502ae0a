#include "cli_scan.h"

#include <string>

#include "cli_loop.h"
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
  CScanOutput(CInstrumentScan& scan, OutputFormat format, CConsole& console,
              const CTerminalText& terminal)
      : m_scan(scan),
        m_format(format),
        m_console(console),
        m_terminal(terminal),
        m_bProgress(StderrIsTerminal()) {}

  void OnScanNet(int nNetNumber, int nAsked, int nTotal) override {
    if (!m_bProgress) return;
    ShowProgress("Поиск приборов: номер " + std::to_string(nNetNumber) + ", спрошено " +
                 std::to_string(nAsked) + " из " + std::to_string(nTotal) + ", найдено " +
                 std::to_string(m_nFound));
  }

  void OnInstrumentFound(const FoundInstrument& found) override {
    ++m_nFound;
    switch (m_format) {
      case OutputFormat::kText:
        Out(ScanTextLine(found));
        break;
      case OutputFormat::kCsv:
        Out(ScanCsvRow(found));
        break;
      case OutputFormat::kJsonl:
        Out(ScanJsonLine(found));
        break;
    }
  }

  void Out(const std::string& record) {
    // A record goes over the progress line, which the next number writes again.
    ClearProgress();
    const WriteResult w =
        m_format == OutputFormat::kText ? m_console.OutText(record) : m_console.Out(record);
    if (w == WriteResult::kClosed) {
      m_scan.Stop();  // the reader has gone (| head): nobody reads what the rest would find
    } else if (w == WriteResult::kFailed && !m_bOutFailed) {
      m_bOutFailed = true;
      m_console.Message("не удалось вывести запись на стандартный вывод; поиск продолжается");
    }
  }

  void ClearProgress() {
    if (m_nProgressColumns == 0) return;
    WriteAll(2, "\r" + std::string(m_nProgressColumns, ' ') + "\r");
    m_nProgressColumns = 0;
  }

 private:
  void ShowProgress(const std::string& utf8) {
    const size_t columns = Columns(utf8);
    std::string line = "\r" + m_terminal.FromUtf8(utf8);
    // A shorter line than the last one covers what is left of it.
    if (columns < m_nProgressColumns) line += std::string(m_nProgressColumns - columns, ' ');
    WriteAll(2, line);
    m_nProgressColumns = columns;
  }

  CInstrumentScan& m_scan;
  OutputFormat m_format;
  CConsole& m_console;
  const CTerminalText& m_terminal;
  bool m_bProgress;
  size_t m_nProgressColumns = 0;  // the progress line on the terminal now; 0: none
  int m_nFound = 0;
  bool m_bOutFailed = false;
};

}  // namespace

int RunScan(const CliOptions& options, CPortDevices& devices, ISerialLine& line, CConsole& console,
            const CTerminalText& terminal) {
  if (!options.nPort && !options.strDevice) {
    console.UsageError("--scan: нужен --port или --device");
    return CLI_EXIT_USAGE;
  }
  const int port = options.nPort.value_or(1);
  if (options.strDevice) devices.SetGiven(port, ExpandDeviceName(*options.strDevice));
  const CStopSignals signals(line);
  CInstrumentScan scan(line, port, devices.Device(port));
  CScanOutput output(scan, options.format, console, terminal);
  if (options.format == OutputFormat::kCsv) output.Out(ScanCsvHeader());
  const ScanOutcome outcome = scan.Run(options.nScanFirst, options.nScanLast, &output);
  output.ClearProgress();

  const int total = options.nScanLast - options.nScanFirst + 1;
  if (outcome.nEnd == SCAN_PORT_ERROR) {
    console.Message(Utf8FromCp1251(outcome.strPortFailure));
    return CLI_EXIT_PORT;
  }
  if (outcome.nEnd == SCAN_STOPPED && signals.Requested()) {
    console.Message("поиск прерван: спрошено номеров " + std::to_string(outcome.nAsked) + " из " +
                    std::to_string(total) + ", найдено приборов " +
                    std::to_string(outcome.found.size()));
  }
  return outcome.found.empty() ? CLI_EXIT_NO_REPLY : CLI_EXIT_OK;
}
