#include "cli_plan.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "cli_loop.h"
#include "cli_platform.h"
#include "cp1251.h"
#include "day_log.h"
#include "exchange_explain.h"
#include "plan_run.h"
#include "poll_engine.h"
#include "poll_plan.h"
#include "record_sink.h"
#include "serial_line.h"
#include "serial_ports.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kLogFlushNs = 1000 * kNsPerMs;  // rows wait at most this long for the disk

// Each point's tally, for the exit status and the summary at the end.
struct PointTally {
  int nPolls = 0;
  int nValues = 0;
  long long nMerged = 0;
};

// The front end of a plan's run: every poll becomes a record on standard output and a row of
// the log. Calls come from the lines' threads one at a time (CPlanRun serializes them); the
// log's rows are shared with the main thread, which writes them.
class CPlanOutput : public IPlanSink {
 public:
  CPlanOutput(const PollPlan& plan, const CliOptions& options, CConsole& console,
              const CStopSignals& signals, IRecordSink* sink)
      : m_plan(plan),
        m_sink(sink),
        m_options(options),
        m_console(console),
        m_signals(signals),
        m_log(options.strLogDir.value_or(""), kPlanColumns) {
    for (const PlanLine& line : plan.lines) {
      m_tally.emplace_back(line.points.size());
      m_lineFailure.emplace_back();
    }
  }

  void OnPointPoll(const PointPoll& poll) override;
  void OnLineEnded(size_t /*nLine*/) override { m_signals.Wake(); }

  bool StopWanted() const { return m_bStop; }
  void Begin() {
    if (m_options.format == OutputFormat::kCsv) Out(RecordCsvHeader(kPlanColumns));
  }
  // Writes the log's waiting rows; says so when a file refuses them or takes them again.
  void FlushLog();
  // The end: the log's last write, then the summary. Returns the exit status.
  int Finish();

 private:
  void Out(const std::string& bytes);
  void ReportPortFailure(const PointPoll& poll);

  const PollPlan& m_plan;
  IRecordSink* m_sink;
  const CliOptions& m_options;
  CConsole& m_console;
  const CStopSignals& m_signals;

  std::atomic<bool> m_bStop{false};
  bool m_bStdoutFailed = false;
  bool m_bFirstRecord = true;
  int64_t m_nFirstNs = 0;
  int m_nLastFailure = EXCH_OK;  // the result of the latest poll that failed
  std::vector<std::vector<PointTally>> m_tally;
  std::vector<std::string> m_lineFailure;  // the port failure each line reported last

  std::mutex m_logMutex;  // m_log, between the lines' records and the main thread's writes
  CDayCsvLog m_log;
  std::string m_strLogFault;  // the file and cause of the refusal last reported
};

void CPlanOutput::OnPointPoll(const PointPoll& poll) {
  const PlanLine& line = m_plan.lines[poll.nLine];
  const PlanPoint& point = line.points[poll.nPoint];
  if (poll.bInterrupted) {
    m_console.Message(point.strName + ": опрос прерван, его результата нет (байт ответа: " +
                      std::to_string(poll.exchange.m_nRxCount) + ")");
    return;
  }
  PointTally& t = m_tally[poll.nLine][poll.nPoint];
  ++t.nPolls;
  t.nMerged += poll.nMerged;
  if (poll.nResult == EXCH_OK) {
    ++t.nValues;
  } else {
    m_nLastFailure = poll.nResult;
  }

  if (m_options.bExplain && poll.nResult != EXCH_OK) {
    const ExchangeExplanation e =
        ExplainExchange(poll.exchange, poll.nResult, point.nNetNumber, point.nZ, point.nR);
    m_console.Message(point.strName + ": " + Utf8FromCp1251(e.strText + " " + e.strHint));
  } else if (!m_options.bExplain) {
    ReportPortFailure(poll);
  }

  const int64_t now = MonotonicNs();
  if (m_bFirstRecord) {
    m_bFirstRecord = false;
    m_nFirstNs = now;
  }
  PollRecord r = MakePollRecord(poll.exchange, poll.nResult, point.nDataType, WallTimeNow(),
                                (now - m_nFirstNs) / kNsPerMs);
  r.nNetNumber = point.nNetNumber;
  r.nZ = point.nZ;
  r.nR = point.nR;
  r.dRoundTripMs = poll.dRoundTripMs;
  r.strPoint = point.strName;
  r.strUnit = point.strUnit;
  r.nMerged = poll.nMerged;
  r.strLine = line.strName;
  if (m_sink != nullptr) m_sink->Deliver(r);
  Out(m_options.format == OutputFormat::kText  ? RecordTextLine(r, true)
      : m_options.format == OutputFormat::kCsv ? RecordCsvRow(r, kPlanColumns)
                                               : RecordJsonLine(r, kPlanColumns));
  if (m_options.bLog.value_or(false)) {
    const std::lock_guard<std::mutex> lock(m_logMutex);
    m_log.Add(r);
  }
}

void CPlanOutput::ReportPortFailure(const PointPoll& poll) {
  const std::string reason = PortFailureText(poll.exchange, poll.nResult);
  std::string& last = m_lineFailure[poll.nLine];
  if (reason == last) return;
  last = reason;
  const std::string& name = m_plan.lines[poll.nLine].strName;
  if (!reason.empty()) {
    m_console.Message("линия " + name + ": " + Utf8FromCp1251(reason));
  } else {
    m_console.Message("линия " + name + ": порт снова открывается");
  }
}

void CPlanOutput::Out(const std::string& bytes) {
  const WriteResult w =
      m_options.format == OutputFormat::kText ? m_console.OutText(bytes) : m_console.Out(bytes);
  if (w == WriteResult::kClosed) {
    m_bStop = true;  // the reader has gone (| head): end the run as a signal would
    m_signals.Wake();
  } else if (w == WriteResult::kFailed && !m_bStdoutFailed) {
    m_bStdoutFailed = true;
    m_console.Message("не удалось вывести запись на стандартный вывод; опрос продолжается");
  }
}

void CPlanOutput::FlushLog() {
  const std::lock_guard<std::mutex> lock(m_logMutex);
  std::string file, cause;
  if (m_log.Flush(file, cause)) {
    if (!m_strLogFault.empty()) {
      m_strLogFault.clear();
      m_console.Message("журнал снова записывается, ждавшие строки записаны");
    }
    return;
  }
  const std::string fault = file + ": " + cause;
  if (fault == m_strLogFault) return;
  m_strLogFault = fault;
  m_console.Message("не удалось записать журнал " + fault +
                    "; строк ждут записи в памяти: " + std::to_string(m_log.WaitingRows()));
}

int CPlanOutput::Finish() {
  bool lost = false;
  if (m_options.bLog.value_or(false)) {
    const std::lock_guard<std::mutex> lock(m_logMutex);
    const CDayCsvLog::FinalWrite end = m_log.Finish();
    for (const std::string& file : end.rescued) {
      m_console.Message("журнал не записан: его строки сохранены в файле " + file);
    }
    if (end.nLost > 0) {
      lost = true;
      m_console.Message(
          "строки журнала (" + std::to_string(end.nLost) +
          ") потеряны: их не удалось записать ни в журнал, ни в файл рядом с ним: " + end.strCause);
    }
  }

  // The summary: always when ticks merged (a line could not keep up), else on a terminal.
  long long merged = 0;
  for (const auto& line : m_tally) {
    for (const PointTally& t : line) merged += t.nMerged;
  }
  if (merged > 0 || StderrIsTerminal()) {
    for (size_t l = 0; l < m_plan.lines.size(); ++l) {
      for (size_t p = 0; p < m_plan.lines[l].points.size(); ++p) {
        const PointTally& t = m_tally[l][p];
        std::string line = m_plan.lines[l].points[p].strName + ": опросов " +
                           std::to_string(t.nPolls) + ", со значением " + std::to_string(t.nValues);
        if (t.nMerged > 0)
          line += ", слито тиков " + std::to_string(t.nMerged) + " (линия не успевала)";
        m_console.Message(line);
      }
    }
  }

  if (lost) return CLI_EXIT_LOST;
  return m_nLastFailure == EXCH_OK ? CLI_EXIT_OK : ExitStatusOf(m_nLastFailure);
}

// The device of each line as the front end resolves a port: a plan's port through the port
// devices, a plan's device name expanded as --device is.
std::string ResolveDevice(const PlanLine& line, const CPortDevices& devices) {
  return line.nPort > 0 ? devices.Device(line.nPort) : ExpandDeviceName(line.strDevice);
}

}  // namespace

int RunPlanCommand(const CliOptions& options, const CPortDevices& devices,
                   const SerialLineFactory& newLine, CConsole& console, IRecordSink* sink) {
  const std::string& file = *options.strPlan;
  PollPlan plan;
  std::vector<std::string> faults;
  if (!ReadPlanFile(file, plan, faults)) {
    for (const std::string& fault : faults) console.Message(fault);
    return CLI_EXIT_USAGE;
  }

  std::vector<PlanRunLine> lines;
  bool clash = false;
  for (const PlanLine& line : plan.lines) {
    PlanRunLine run;
    run.plan = &line;
    run.nPort = line.nPort;
    run.strDevice = ResolveDevice(line, devices);
    // One line, one device: two threads on one port would find each other busy.
    for (const PlanRunLine& other : lines) {
      if (other.strDevice == run.strDevice) {
        console.Message(file + ":" + std::to_string(line.nSourceLine) + ": линия " + line.strName +
                        " открывает то же устройство " + run.strDevice + ", что и линия " +
                        other.plan->strName + " (строка " +
                        std::to_string(other.plan->nSourceLine) + ")");
        clash = true;
      }
    }
    for (const PlanPoint& point : line.points) {
      if (PollPeriod(point.nPeriod) != point.nPeriod) {
        console.Message(point.strName + ": период " + std::to_string(point.nPeriod) +
                        " мс меньше наименьшего: опрос идёт каждые " +
                        std::to_string(PollPeriod(point.nPeriod)) + " мс");
      }
    }
    run.serial = newLine();
    lines.push_back(std::move(run));
  }
  if (clash) return CLI_EXIT_USAGE;

  const CStopSignals signals;
  CPlanOutput output(plan, options, console, signals, sink);
  output.Begin();
  CPlanRun run(lines, output, options.nCount.value_or(0));
  if (!signals.Requested() && !output.StopWanted()) {
    run.Start();
    const bool logging = options.bLog.value_or(false);
    int64_t next_flush = MonotonicNs() + kLogFlushNs;
    while (!signals.Requested() && !output.StopWanted() && !run.WaitDone(0)) {
      signals.WaitUntil(logging ? next_flush : MonotonicNs() + 3600 * 1000 * kNsPerMs);
      if (logging && MonotonicNs() >= next_flush) {
        output.FlushLog();
        next_flush = MonotonicNs() + kLogFlushNs;
      }
    }
    run.Stop();
  }
  return output.Finish();
}
