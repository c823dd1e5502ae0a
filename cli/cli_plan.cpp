#include "cli_plan.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli_output.h"
#include "cli_platform.h"
#include "clock.h"
#include "cp1251.h"
#include "day_log.h"
#include "mqtt_message.h"
#include "plan_run.h"
#include "poll_period.h"
#include "poll_plan.h"
#include "poll_record.h"
#include "serial_line.h"
#include "serial_ports.h"

namespace {

constexpr int64_t kLogFlushNs = 1000 * NS_PER_MS;  // rows wait at most this long for the disk

// The plan's polls on their way out: each to the run's output, and its record to the dated
// CSV log. Calls come from the lines' threads one at a time (CPlanRun serializes them); the
// log's rows are shared with the main thread, which writes them.
class CPlanLog : public IPlanSink {
 public:
  CPlanLog(CRunOutput& output, const CStopSignals& signals, bool logging, const std::string& folder)
      : m_output(output), m_signals(signals), m_bLogging(logging), m_log(folder, COLUMNS_PLAN) {}

  void OnPointPoll(const PollOutcome& poll) override {
    const std::optional<PollRecord> r = m_output.Poll(poll);
    if (!r || !m_bLogging) return;
    const std::lock_guard<std::mutex> lock(m_logMutex);
    m_log.Add(*r);
  }
  void OnLineEnded(size_t /*line*/) override { m_signals.Wake(); }

  // Writes the log's waiting rows; says so when a file refuses them or takes them again.
  void Flush();
  // The log's last write. False when rows were lost.
  bool Finish();

 private:
  CRunOutput& m_output;
  const CStopSignals& m_signals;
  const bool m_bLogging;

  std::mutex m_logMutex;  // m_log, between the lines' records and the main thread's writes
  CDayCsvLog m_log;
  std::string m_strLogFault;  // the file and cause of the refusal last told; main thread
};

void CPlanLog::Flush() {
  const std::lock_guard<std::mutex> lock(m_logMutex);
  std::string file, cause;
  if (m_log.Flush(file, cause)) {
    if (!m_strLogFault.empty()) {
      m_strLogFault.clear();
      m_output.Message("журнал снова записывается, ждавшие строки записаны");
    }
    return;
  }
  const std::string fault = file + ": " + cause;
  if (fault == m_strLogFault) return;
  m_strLogFault = fault;
  m_output.Message("не удалось записать журнал " + fault +
                   "; строк ждут записи в памяти: " + std::to_string(m_log.WaitingRows()));
}

bool CPlanLog::Finish() {
  if (!m_bLogging) return true;
  const std::lock_guard<std::mutex> lock(m_logMutex);
  const CDayCsvLog::FinalWrite end = m_log.Finish();
  for (const std::string& file : end.rescued) {
    m_output.Message("журнал не записан: его строки сохранены в файле " + file);
  }
  if (end.nLost == 0) return true;
  m_output.Message(
      "строки журнала (" + std::to_string(end.nLost) +
      ") потеряны: их не удалось записать ни в журнал, ни в файл рядом с ним: " + end.strCause);
  return false;
}

// The device of each line as the front end resolves a port: a plan's port through the port
// devices, a plan's device name expanded as --device is.
std::string ResolveDevice(const PlanLine& line, const CPortDevices& devices) {
  return line.nPort > 0 ? devices.Device(line.nPort) : ExpandDeviceName(line.strDevice);
}

// One line, one device: two threads on one port would find each other busy.
bool CheckDevicesApart(const std::string& file, const PollPlan& plan, const CPortDevices& devices,
                       CConsole& console) {
  bool apart = true;
  std::vector<std::pair<const PlanLine*, std::string>> seen;  // line, its device
  for (const PlanLine& line : plan.lines) {
    const std::string device = ResolveDevice(line, devices);
    for (const auto& [other, other_device] : seen) {
      if (other_device != device) continue;
      console.Message(PlanFaultPlace(file, line.nSourceLine) + ": линия " + line.strName +
                      " открывает то же устройство " + device + ", что и линия " + other->strName +
                      (other->nSourceLine > 0
                           ? " (строка " + std::to_string(other->nSourceLine) + ")"
                           : std::string()));
      apart = false;
    }
    seen.emplace_back(&line, device);
  }
  return apart;
}

// With --mqtt, no point's topic may be the status topic, where the poller's online and
// offline go: its records would overwrite the status and the will would overwrite them.
bool CheckTopicsApart(const std::string& file, const PollPlan& plan, const CliOptions& options,
                      CConsole& console) {
  if (!options.mqtt.strUrl) return true;
  CTopicTemplate topic;
  std::string error;
  const std::string text = options.mqtt.strTopic.value_or(std::string(TOPIC_TEMPLATE_DEFAULT));
  if (!topic.Parse(text, error)) return true;  // refused with the command line already
  const std::string status = topic.StatusTopic();
  bool apart = true;
  for (const PlanLine& line : plan.lines) {
    for (const PlanPoint& point : line.points) {
      PollRecord record;
      record.strPoint = point.strName;
      record.strLine = line.strName;
      record.nNetNumber = point.nNetNumber;
      record.nZ = point.nZ;
      record.nR = point.nR;
      if (topic.TopicOf(record) != status) continue;
      console.Message(PlanFaultPlace(file, point.nSourceLine) + ": точка " + point.strName +
                      " публиковалась бы в " + status +
                      ", тему состояния поллера (online/offline) по шаблону " + text +
                      ": переименуйте точку или задайте другой --mqtt-topic");
      apart = false;
    }
  }
  return apart;
}

// --log-dir must be there: a run that finds out only at its first write loses its rows.
bool CheckLogDir(const CliOptions& options, CConsole& console) {
  if (!options.bLog.value_or(false) || !options.strLogDir) return true;
  const std::string& dir = *options.strLogDir;
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(dir, ec);
  if (std::filesystem::is_directory(st)) return true;
  console.Message("--log-dir: " + dir +
                  (std::filesystem::exists(st) ? ": не каталог" : ": нет такого каталога") +
                  "; журнал плана писать некуда");
  return false;
}

}  // namespace

bool ReadPlanCommand(const CliOptions& options, const CPortDevices& devices, CConsole& console,
                     PollPlan& plan) {
  const std::string& file = *options.strPlan;
  std::vector<std::string> faults;
  if (!ReadPlanFile(file, plan, faults)) {
    for (const std::string& fault : faults) console.Message(fault);
    return false;
  }
  // Every check runs, so that one start tells every fault.
  bool ok = CheckDevicesApart(file, plan, devices, console);
  ok = CheckTopicsApart(file, plan, options, console) && ok;
  ok = CheckLogDir(options, console) && ok;
  return ok;
}

int RunPlanCommand(const CliOptions& options, const PollPlan& plan, const CPortDevices& devices,
                   const SerialLineFactory& new_line, CRunOutput& output) {
  std::vector<PlanRunLine> lines;
  for (size_t l = 0; l < plan.lines.size(); ++l) {
    const PlanLine& line = plan.lines[l];
    PlanRunLine run;
    run.plan = &line;
    run.nPort = line.nPort;
    run.strDevice = ResolveDevice(line, devices);
    for (size_t p = 0; p < line.points.size(); ++p) {
      const PlanPoint& point = line.points[p];
      output.ExpectPoint(l, p, point.strName);
      if (PollPeriod(point.nPeriod) != point.nPeriod) {
        output.Message(point.strName + ": период " + std::to_string(point.nPeriod) +
                       " мс меньше наименьшего: опрос идёт каждые " +
                       std::to_string(PollPeriod(point.nPeriod)) + " мс");
      }
    }
    run.serial = new_line();
    lines.push_back(std::move(run));
  }

  const CStopSignals signals;
  output.OnReaderGone([&signals] { signals.Wake(); });
  const bool logging = options.bLog.value_or(false);
  CPlanLog log(output, signals, logging, options.strLogDir.value_or(""));
  output.Begin();
  CPlanRun run(std::move(lines), log, SystemClock(), options.nCount.value_or(0));
  if (!signals.Requested() && !output.StopWanted()) {
    run.Start();
    int64_t next_flush = MonotonicNs() + kLogFlushNs;
    while (!signals.Requested() && !output.StopWanted() && !run.WaitDone(0)) {
      signals.WaitUntil(logging ? next_flush : MonotonicNs() + 3600 * 1000 * NS_PER_MS);
      if (logging && MonotonicNs() >= next_flush) {
        log.Flush();
        next_flush = MonotonicNs() + kLogFlushNs;
      }
    }
    run.Stop();
  }
  output.OnReaderGone(nullptr);  // `signals` goes with this call
  const bool saved = log.Finish();
  output.TellSummary();
  return saved ? output.ExitStatus() : CLI_EXIT_LOST;
}
