// parampoll-cli: the headless poller. Polls one parameter once or periodically with the
// window's rules and log, writing a record per poll to standard output.
#include <string>
#include <vector>

#include "cli_delivery.h"
#include "cli_help.h"
#include "cli_loop.h"
#include "cli_options.h"
#include "cli_output.h"
#include "cli_plan.h"
#include "cli_platform.h"
#include "cli_ports.h"
#include "cli_run_output.h"
#include "cli_scan.h"
#include "clock.h"
#include "cp1251.h"
#include "parampoll_version.h"
#include "poll_plan.h"
#include "port_map_file.h"
#include "serial_line.h"
#include "serial_ports.h"
#include "settings_file.h"

int main(int argc, char** argv) {
  const CConsoleCodePages code_pages;  // put back at every end, before they change
  const std::string codeset = PrepareTerminalCodeset();
  const CTerminalText terminal(codeset.c_str());
  CConsole console(terminal);

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  CliOptions options;
  std::string error;
  if (!ParseCliOptions(args, options, error)) {
    console.UsageError(error);
    return CLI_EXIT_USAGE;
  }
  if (options.bHelp) {
    console.OutText(HelpText());
    return CLI_EXIT_OK;
  }
  if (options.bVersion) {
    console.OutText("parampoll-cli " PARAMPOLL_VERSION "\n");
    return CLI_EXIT_OK;
  }

  // Which device each port opens: PARAMPOLL_COM<n>, then the user's port map as the window's
  // port chooser saved it.
  CPortDevices devices;
  std::string map_cause;
  if (!LoadPortDevices(devices, map_cause)) {
    console.Message("карта портов " + PortMapFileName() + " не читается (" +
                    Utf8FromCp1251(map_cause) + "); порты открываются без неё");
  }
  if (options.bListPorts) {
    std::vector<SerialPortInfo> ports;
    std::string list_error;
    const bool listed = ListSerialPorts(ports, list_error);
    console.OutText(PortListText(devices, ports, list_error, PortMapFileName()));
    return listed ? CLI_EXIT_OK : CLI_EXIT_PORT;
  }
  RunOutputStyle style;
  style.format = options.format;
  style.bExplain = options.bExplain;
  if (options.bScan) {
    style.strWork = "поиск";
    CRunOutput output(console, SystemClock(), style);
    return RunScan(options, devices, DefaultSerialLine(), output, terminal);
  }

  // A plan that cannot work is refused before a delivery opens or a line is touched.
  PollPlan plan;
  if (options.strPlan && !ReadPlanCommand(options, devices, console, plan)) return CLI_EXIT_USAGE;

  CRecordSinks sinks;
  int status = CLI_EXIT_OK;
  if (!OpenDeliveries(options, sinks, console, status)) return status;

  if (options.strPlan) {
    style.nColumns = COLUMNS_PLAN;
    style.bNamed = true;
    CRunOutput output(console, SystemClock(), style, std::move(sinks));
    status = RunPlanCommand(
        options, plan, devices, [] { return NewPlatformSerialLine(); }, output);
    output.FinishSinks(DELIVERY_FINISH_MS);
    return status;
  }

  // The window's defaults stand when the file is missing or not valid. A file that is there
  // but not used is named with what is wrong; a missing one only when --settings named it.
  PollSettings settings;
  if (!options.bNoSettings) {
    std::string problem;
    const int loaded = ReadSettingsFile(options.strSettingsFile.c_str(), settings, problem);
    if (loaded != SETTINGS_LOADED && (!problem.empty() || options.bSettingsGiven)) {
      console.Message("файл настроек " + options.strSettingsFile + " не используется: " +
                      (problem.empty() ? "нет такого файла" : Utf8FromCp1251(problem)) +
                      "; действуют настройки по умолчанию");
    }
  }
  SinglePointRun run;
  if (!MakeSinglePointRun(options, settings, run, error)) {
    console.UsageError(error);
    return CLI_EXIT_USAGE;
  }
  if (!run.strDevice.empty()) devices.SetGiven(run.request.nPort, ExpandDeviceName(run.strDevice));
  run.request.strDevice = devices.Device(run.request.nPort);
  CRunOutput output(console, SystemClock(), style, std::move(sinks));
  status = RunPoller(run, DefaultSerialLine(), output);
  output.FinishSinks(DELIVERY_FINISH_MS);
  return status;
}
