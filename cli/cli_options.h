// The headless poller's command line: the options, and the run they make together with the
// settings file. Texts here are UTF-8 (the console converts them for the terminal).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "poll_engine.h"
#include "settings_file.h"

enum OutputFormat : int { FORMAT_TEXT, FORMAT_CSV, FORMAT_JSONL };

inline constexpr int MAX_CLI_PERIOD_MS = 86400000;  // one day

// --metrics: where the run's figures are served.
struct MetricsAddress {
  std::string strHost;  // a name or an address; an IPv6 address without its brackets
  int nPort = 0;        // 0: any free port
};

// The broker's delivery (cli_delivery.cpp): --mqtt URL and the options that go with it.
struct MqttCliOptions {
  std::optional<std::string> strUrl;          // --mqtt: mqtt://HOST[:PORT], mqtts://...
  std::optional<std::string> strTopic;        // --mqtt-topic: the topic template
  bool bRetain = false;                       // --mqtt-retain
  std::optional<std::string> strClientId;     // --mqtt-client-id
  std::optional<std::string> strCredentials;  // --mqtt-credentials: user, password
  std::optional<std::string> strCa;           // --mqtt-ca
  std::optional<std::string> strCert;         // --mqtt-cert
  std::optional<std::string> strKey;          // --mqtt-key
  std::optional<std::string> strSpoolDir;     // --spool-dir
  std::optional<int> nSpoolMaxMb;             // --spool-max-mb
};

// What the command line says. An option not given leaves the setting as the settings file (or
// its defaults) has it.
struct CliOptions {
  std::string strSettingsFile = SETTINGS_FILE_NAME;
  bool bSettingsGiven = false;  // --settings
  bool bNoSettings = false;     // --no-settings
  std::optional<int> nPort;
  std::optional<std::string> strDevice;
  std::optional<int> nNetNumber;
  std::optional<int> nZ;
  std::optional<int> nR;
  std::optional<int> nDataType;
  std::optional<int> nPeriod;
  std::optional<int> nCount;
  bool bOnce = false;
  std::optional<bool> bLog;
  bool bQuiet = false;
  bool bExplain = false;  // --explain
  OutputFormat format = FORMAT_TEXT;
  bool bHelp = false;
  bool bVersion = false;
  bool bListPorts = false;               // --list-ports
  std::optional<std::string> strPlan;    // --plan: poll the plan file's points instead
  std::optional<std::string> strLogDir;  // --log-dir: where a plan's run keeps its logs
  // --scan: the instruments on the line of --port or --device, at network numbers
  // nScanFirst..nScanLast (--nets); no poll.
  bool bScan = false;
  int nScanFirst = 0;
  int nScanLast = 255;
  std::optional<MetricsAddress> metrics;  // --metrics
  MqttCliOptions mqtt;                    // --mqtt and the options that go with it

  // The command line names what to poll: --port, --device, --net, --z, --r or --type. It
  // then decides the mode and the log itself, whatever the settings say.
  bool NamesWhatToPoll() const { return nPort || strDevice || nNetNumber || nZ || nR || nDataType; }
};

// Parses the arguments after the program's name. Options take their value as the next
// argument or after '=' ("--port 2", "--port=2"); a later option of the same name wins. On a
// bad command line returns false with a one-line reason in `error`. --help and --version end
// the parsing where they stand. Which options go together the table below says (the runs each
// has a part in, the option it needs, the ones it excludes). Of several refusals one is told:
// an option excluding another before the rest, else the first option in the order of --help.
// That --scan names a port, RunScan checks.
bool ParseCliOptions(const std::vector<std::string>& args, CliOptions& out, std::string& error);

// A single point's run of the poller (--plan runs many points: cli_plan.h).
struct SinglePointRun {
  PollRequest request;    // port, address, data type, period, periodic, log, quiet
  int nCount = 0;         // polls before the run ends; 0: until a signal
  std::string strDevice;  // the device of request.nPort; empty: the usual mapping
  OutputFormat format = FORMAT_TEXT;
  bool bExplain = false;  // say why each failed poll failed, with a hint
};

// The options over the settings: each value given replaces the setting, the others (the
// period too) stay as the settings have them. The mode and the log:
// - a command line that names what to poll (CliOptions::NamesWhatToPoll) asks for them
//   itself: one poll without a log unless --period, --count or --quiet makes it periodic,
//   --log logs it, and --quiet makes it quiet;
// - one that names nothing does what the settings say: periodic when they say so and --once
//   is not given, logging as they say unless --log or --no-log, quiet when periodic with
//   logging on and the settings have periodic, log and no-display all set (as the window
//   shows that box); --period, --count, --quiet, --log and --no-log still count.
// A single poll counts one. False with the reason in `error` when --quiet finds logging off.
bool MakeSinglePointRun(const CliOptions& options, const PollSettings& settings,
                        SinglePointRun& run, std::string& error);

// --- The table of options ---
// Each option of the command line is one row: ParseCliOptions knows the options by it and
// checks which go together by it, and the usage lines and --help (cli_help.h) list them from it.

// The part of --help an option is listed in, in the order of the text.
enum CliHelpPart : int {
  HELP_SETTINGS = 0,
  HELP_WHAT,
  HELP_PLAN,
  HELP_HOW,
  HELP_OUTPUT,
  HELP_MQTT,
  HELP_MESSAGES,
  HELP_SCAN,
  HELP_PROGRAM,
};

// How an option shows in the usage lines.
enum CliUsage : int {
  USAGE_HIDDEN = 0,   // not there: --help, --version
  USAGE_OPTIONAL,     // "[--port N]"
  USAGE_OR_PREVIOUS,  // in the brackets of the option before it: "[--log | --no-log]"
  USAGE_OWN_LINE,     // a command line of its own: "parampoll-cli --list-ports"
  USAGE_IN_OWN_LINE,  // on the line of an option of USAGE_OWN_LINE, in its strUsageTail
};

// The runs a command line makes, as bits of a set. --plan, --scan and --list-ports each ask for
// one, and of several asked for the first in this order is made; a command line that asks for
// none polls a single point.
enum CliRun : unsigned {
  RUN_PLAN = 1u << 0,
  RUN_SCAN = 1u << 1,
  RUN_LIST_PORTS = 1u << 2,
  RUN_POLL = 1u << 3,
};
inline constexpr unsigned RUN_ANY = RUN_PLAN | RUN_SCAN | RUN_LIST_PORTS | RUN_POLL;

// One value of an option that takes a value from a fixed list, with its line in --help.
struct CliChoice {
  std::string_view strValue;  // "csv"
  int nCode;                  // what the option's setter stores for it
  const char* strHelp;
};

struct CliParse;  // a parse under way (cli_options.cpp)

struct CliOption {
  std::string_view strName;            // "--port"
  std::string_view strShortName = {};  // a short form, taken but not listed in --help; empty: none
  const char* strArgument = nullptr;   // the value's name in --help ("N"); nullptr: no such value
  std::span<const CliChoice> choices = {};  // the values it takes, one --help line each
  // Its description in --help, lines after the first set under it (an option with choices
  // has theirs instead).
  const char* strHelp = nullptr;
  // Listed on the line of the option before it, under that one's description: "--log, --no-log".
  bool bWithPrevious = false;
  CliHelpPart part;
  CliUsage usage;
  // What it sets: stores `value` (empty for a flag) in the parse, or gives false with the
  // reason in the parse's error.
  bool (*set)(CliParse& parse, const CliOption& option, std::string_view value);
  // USAGE_OWN_LINE: what follows the option on its usage line ("[--nets A-B]"); empty: nothing.
  std::string_view strUsageTail = {};

  // Which options go together, checked once all are read:
  // - the runs it has a part in (CliRun bits); given in another run it is refused, named after
  //   the option that asks for that run: "--scan и --net вместе" and that one's strRunWhy;
  unsigned nRuns = RUN_ANY;
  // - the run it asks for (--plan: RUN_PLAN); 0: none;
  unsigned nAsksRun = 0;
  // - after the refusal of an option in its run, why: ": план сам называет, что и как
  //   опрашивать"; nullptr: nothing;
  const char* strRunWhy = nullptr;
  // - the option it goes only with ("--mqtt"); given without it, it is refused with strAlone
  //   after its name, or "только вместе с" and that option;
  std::string_view strNeeds = {};
  const char* strAlone = nullptr;
  // - the options it may not be given with: "--once и --period вместе";
  std::span<const std::string_view> excludes = {};
  // - a file of TLS, taken only with an mqtts:// broker.
  bool bTlsOnly = false;

  // A value follows the name ("--port 2", "--port=2"); otherwise the option is a flag.
  bool TakesValue() const { return strArgument != nullptr || !choices.empty(); }
};

// Every option, in the order of --help.
std::span<const CliOption> CliOptionTable();
