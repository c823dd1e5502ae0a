/*
 * Turns the command-line words into CliOptions by one table, kOptions, with a row per option. Each
 * row holds the option's name, argument, help text, the runs it belongs to, what it needs or
 * excludes, and a setter that checks its value alone. ParseCliOptions finds each word's row by
 * long or short name and takes the value inline after '=' or from the next word. It then calls the
 * setter and marks the row given, and CheckTogether judges the marked rows together.
 * MakeSinglePointRun later lays the parsed options over the settings file's values to make one
 * point's poll request.
 */
#include "cli_options.h"

#include <climits>
#include <cstdint>
#include <string_view>

#include "cli_metrics.h"
#include "data_types.h"
#include "mqtt_message.h"
#include "value_text.h"

namespace {

// "«text»", with a long text cut so that the message stays one readable line.
std::string Quoted(std::string_view text) {
  // A long text is cut to 40 bytes, then stepped back over UTF-8 continuation bytes (10xxxxxx) so
  // the cut never splits a character. When a two-byte letter sits at bytes 39–40, text[40] is a
  // continuation byte, so the cut moves to 39 and drops that letter whole.
  constexpr size_t kMax = 40;
  size_t cut = text.size();
  if (cut > kMax) {
    cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string shown(text.substr(0, cut));
  // The dots mark a cut: a 40-byte value is shown as is, while a 41-byte one shows its first 40
  // bytes and "...".
  if (cut < text.size()) shown += "...";
  return "«" + shown + "»";
}

// A decimal number of digits only, no sign, no spaces.
bool ParseDecimalValue(std::string_view option, std::string_view text, int64_t min, int64_t max,
                       int& out, std::string& error) {
  bool digits = !text.empty();
  bool too_big = false;
  int64_t v = 0;
  // Every character is checked, even after the value has passed max, so "300x" with max 255 is
  // refused as not decimal rather than as out of range.
  for (char c : text) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    // Accumulation stops once v passes max, so v never exceeds 10*max+9 and cannot overflow. With
    // max 255, "99999" stops at 999 and is refused as out of range.
    if (!too_big) {
      v = v * 10 + (c - '0');
      too_big = v > max;
    }
  }
  // An empty text leaves digits false, so "--port=" is refused here as not a decimal number.
  if (!digits) {
    error = std::string(option) + ": " + Quoted(text) + " не десятичное число";
    return false;
  }
  // Both bounds are inclusive, and the message names them: "0" for --port is refused as outside
  // 1..9.
  if (too_big || v < min) {
    error = std::string(option) + ": " + Quoted(text) + " вне пределов " + std::to_string(min) +
            ".." + std::to_string(max);
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

// A byte in hexadecimal, 00..FF, with an optional 0x in front.
bool ParseHexValue(std::string_view option, std::string_view text, int& out, std::string& error) {
  // ParseStrictHexByte decides what is accepted; this function only words the refusal with the
  // option's name.
  if (ParseStrictHexByte(text, out)) return true;
  error = std::string(option) + ": " + Quoted(text) + " не шестнадцатеричный байт 00..FF";
  return false;
}

}  // namespace

// The parse under way: the options so far, and what is checked once all are read.
struct CliParse {
  CliOptions o;
  // --log and --no-log are kept apart from CliOptions::bLog so that bLog is set only when one of
  // them was given; the end of ParseCliOptions does that.
  bool bLogGiven = false;    // --log
  bool bNoLogGiven = false;  // --no-log
  // Indexed like kOptions: ParseCliOptions sizes it to the table and marks an entry by the row's
  // offset from kOptions, so CheckTogether can test rows by position.
  std::vector<bool> given;   // the rows of the table given, by their index
  std::string error;

  // Stores the reason and returns false, so a setter can refuse in a single return statement.
  bool Fail(std::string reason) {
    error = std::move(reason);
    return false;
  }
};

namespace {

// The setters of the table's rows.

template <auto Flag>
bool Raise(CliParse& p, const CliOption& /*option*/, std::string_view /*value*/) {
  // Flag is a member pointer either into CliOptions or into CliParse itself (--log, --no-log). if
  // constexpr picks the object it is applied to, so one template serves both kinds of row.
  if constexpr (std::is_same_v<decltype(Flag), bool CliOptions::*>) {
    p.o.*Flag = true;
  } else {
    p.*Flag = true;
  }
  return true;
}

// The range check and the refusal's wording are ParseDecimalValue's. The target changes only when
// the value is in range.
bool SetDecimal(CliParse& p, const CliOption& option, std::string_view value, int64_t min,
                int64_t max, std::optional<int>& target) {
  int n = 0;
  if (!ParseDecimalValue(option.strName, value, min, max, n, p.error)) return false;
  target = n;
  return true;
}

bool SetHex(CliParse& p, const CliOption& option, std::string_view value,
            std::optional<int>& target) {
  int n = 0;
  if (!ParseHexValue(option.strName, value, n, p.error)) return false;
  target = n;
  return true;
}

// A name that may not be empty.
bool SetName(CliParse& p, const CliOption& option, std::string_view value, const char* what,
             std::string& target) {
  // An empty value such as "--settings=" is refused, naming the kind of name from `what`, such as
  // «пустое имя файла».
  if (value.empty()) return p.Fail(std::string(option.strName) + ": пустое имя " + what);
  target = value;
  return true;
}

// A range of network numbers, "A-B" or one number "A", 0..255, A not above B.
bool SetNets(CliParse& p, const CliOption& option, std::string_view value) {
  // Without a dash, first is the whole text and last repeats it, so "7" scans 7..7. Everything
  // after the first dash is last, so "3-7-9" fails as not decimal, and "-5" or "5-" fail on the
  // empty half.
  const size_t dash = value.find('-');
  const std::string_view first = value.substr(0, dash);
  const std::string_view last = dash == std::string_view::npos ? first : value.substr(dash + 1);
  int a = 0, b = 0;
  if (!ParseDecimalValue(option.strName, first, 0, 255, a, p.error) ||
      !ParseDecimalValue(option.strName, last, 0, 255, b, p.error))
    return false;
  // A reversed range such as "10-3" is refused, not swapped.
  if (a > b)
    return p.Fail(std::string(option.strName) + ": " + Quoted(value) + " — начало больше конца");
  p.o.nScanFirst = a;
  p.o.nScanLast = b;
  return true;
}

// A name that may not be empty, into an optional text of the options.
bool SetNamed(CliParse& p, const CliOption& option, std::string_view value, const char* what,
              std::optional<std::string>& target) {
  std::string name;
  if (!SetName(p, option, value, what, name)) return false;
  target = std::move(name);
  return true;
}

// One of the option's choices; `what` names the kind of value in the refusal.
const CliChoice* Choose(CliParse& p, const CliOption& option, std::string_view value,
                        const char* what) {
  // Choices are matched exactly, case included. On a miss, the refusal lists every choice in table
  // order, so «xml» for --format gets "(text, csv, jsonl)".
  for (const CliChoice& c : option.choices) {
    if (c.strValue == value) return &c;
  }
  std::string list;
  for (const CliChoice& c : option.choices) {
    if (!list.empty()) list += ", ";
    list += c.strValue;
  }
  p.Fail(std::string(option.strName) + ": " + Quoted(value) + " — нет такого " + what + " (" +
         list + ")");
  return nullptr;
}

using Value = std::string_view;

// Each choice's nCode is the OutputFormat that the --format setter casts it back to; the third
// field is that choice's help text.
constexpr CliChoice kFormats[] = {
    {"text", static_cast<int>(FORMAT_TEXT),
     "«ГГГГ-ММ-ДД ЧЧ:ММ:СС.ммм значение», кодировка терминала"},
    {"csv", static_cast<int>(FORMAT_CSV),
     "строка заголовка, затем строка на опрос; UTF-8, кавычки\n"
     "и концы строк (CR LF) по RFC 4180"},
    {"jsonl", static_cast<int>(FORMAT_JSONL), "объект JSON на строку, UTF-8"},
};

// The runs of the options of a poll. --list-ports takes them and makes nothing of them.
constexpr unsigned kPollRuns = RUN_POLL | RUN_LIST_PORTS;
constexpr unsigned kPollOrPlanRuns = kPollRuns | RUN_PLAN;  // a plan's points poll the same way
// Options with this mask, --port and --device, pass the run check with --scan but not with --plan.
constexpr unsigned kPollOrScanRuns = kPollRuns | RUN_SCAN;  // the line a scan asks on

// Exclusion lists hold long names, which CheckTogether looks up in the table; a name not found
// there counts as not given.
constexpr std::string_view kNotWithSettings[] = {"--no-settings"};
constexpr std::string_view kNotWithLog[] = {"--no-log"};
constexpr std::string_view kNotWithOnce[] = {"--period", "--count", "--quiet"};  // periodic

// The options, in the order of --help. What one option's value means alone its setter checks;
// which options go together (the runs, the option needed, the ones excluded) CheckTogether
// checks by the rows once all are read.
constexpr CliOption kOptions[] = {
    {.strName = "--settings",
     .strArgument = "ФАЙЛ",
     .strHelp = "читать настройки из ФАЙЛА вместо tolvekmy.cfg",
     .part = HELP_SETTINGS,
     .usage = USAGE_OPTIONAL,
     .set =
         [](CliParse& p, const CliOption& opt, Value v) {
           // The flag is set before the name is checked. A refused name fails the whole parse, so
           // the flag never outlives a bad value.
           p.o.bSettingsGiven = true;
           return SetName(p, opt, v, "файла", p.o.strSettingsFile);
         },
     .nRuns = kPollRuns,
     .excludes = kNotWithSettings},
    {.strName = "--no-settings",
     .strHelp = "без файла настроек: COM1, номер 0, Z 0, R 0, float, 1000 мс",
     .part = HELP_SETTINGS,
     .usage = USAGE_OR_PREVIOUS,
     .set = Raise<&CliOptions::bNoSettings>,
     .nRuns = kPollOrPlanRuns},
    {.strName = "--port",
     .strArgument = "N",
     .strHelp = "COM-порт 1..9: устройство из PARAMPOLL_COM<N>, иначе из\n"
                "карты портов (её задаёт окно: «Порты...»), иначе\n"
                "/dev/ttyS<N-1>",
     .part = HELP_WHAT,
     .usage = USAGE_OPTIONAL,
     .set = [](CliParse& p, const CliOption& opt,
               Value v) { return SetDecimal(p, opt, v, 1, 9, p.o.nPort); },
     .nRuns = kPollOrScanRuns},
    {.strName = "--device",
     .strArgument = "УСТРОЙСТВО",
     .strHelp = "устройство этого порта: путь или имя из\n"
                "/dev/serial/by-id, или сетевой порт tcp://хост:порт,\n"
                "rfc2217://хост:порт (задержка: ?delay=мс)\n"
                "(в журнале остаётся COM<N>)",
     .part = HELP_WHAT,
     .usage = USAGE_OPTIONAL,
     .set = [](CliParse& p, const CliOption& opt,
               Value v) { return SetNamed(p, opt, v, "устройства", p.o.strDevice); },
     .nRuns = kPollOrScanRuns},
    {.strName = "--plan",
     .strArgument = "ФАЙЛ",
     .strHelp = "опрашивать точки плана (TOML): линии с их устройствами,\n"
                "на каждой приборы и параметры со своими периодами; линии\n"
                "опрашиваются одновременно. Сочетается с --count, --log,\n"
                "--log-dir, --format, --explain и --metrics",
     .part = HELP_PLAN,
     .usage = USAGE_OWN_LINE,
     .set = [](CliParse& p, const CliOption& opt,
               Value v) { return SetNamed(p, opt, v, "файла", p.o.strPlan); },
     .strUsageTail = " [--count N] [--log [--log-dir КАТАЛОГ]]\n"
                     "                     [--format text|csv|jsonl] [--explain]\n"
                     "                     [--metrics АДРЕС:ПОРТ]",
     .nRuns = RUN_PLAN,
     .nAsksRun = RUN_PLAN,
     .strRunWhy = ": план сам называет, что и как опрашивать"},
    {.strName = "--list-ports",
     .strHelp = "показать последовательные устройства, что их отличает,\n"
                "и какое устройство открывает каждый COM-порт; без опроса",
     .part = HELP_WHAT,
     .usage = USAGE_OWN_LINE,
     .set = Raise<&CliOptions::bListPorts>,
     .nRuns = RUN_LIST_PORTS,
     .nAsksRun = RUN_LIST_PORTS},
    {.strName = "--net",
     .strArgument = "N",
     .strHelp = "сетевой номер прибора, десятичный, 0..255",
     .part = HELP_WHAT,
     .usage = USAGE_OPTIONAL,
     .set = [](CliParse& p, const CliOption& opt,
               Value v) { return SetDecimal(p, opt, v, 0, 255, p.o.nNetNumber); },
     .nRuns = kPollRuns},
    {.strName = "--z",
     .strArgument = "HEX",
     .strHelp = "байт Z адреса параметра, шестнадцатеричный 00..FF (или 0x..)",
     .part = HELP_WHAT,
     .usage = USAGE_OPTIONAL,
     .set = [](CliParse& p, const CliOption& opt, Value v) { return SetHex(p, opt, v, p.o.nZ); },
     .nRuns = kPollRuns},
    {.strName = "--r",
     .strArgument = "HEX",
     .strHelp = "байт R адреса параметра, так же",
     .part = HELP_WHAT,
     .usage = USAGE_OPTIONAL,
     .set = [](CliParse& p, const CliOption& opt, Value v) { return SetHex(p, opt, v, p.o.nR); },
     .nRuns = kPollRuns},
    {.strName = "--type",
     .strArgument = "ТИП",
     .strHelp = "как читать значение: float, kdfp или ascii",
     .part = HELP_WHAT,
     .usage = USAGE_OPTIONAL,
     .set =
         [](CliParse& p, const CliOption& opt, Value v) {
           // FindDataType decides which names are accepted; the refusal lists float, kdfp and
           // ascii itself.
           const DataTypeInfo* info = FindDataType(v);
           if (info == nullptr) {
             return p.Fail(std::string(opt.strName) + ": " + Quoted(v) +
                           " — нет такого типа (float, kdfp, ascii)");
           }
           p.o.nDataType = info->nType;
           return true;
         },
     .nRuns = kPollRuns},
    {.strName = "--once",
     .strHelp = "один опрос, даже если настройки велят периодический",
     .part = HELP_HOW,
     .usage = USAGE_OPTIONAL,
     .set = Raise<&CliOptions::bOnce>,
     .nRuns = kPollRuns,
     .excludes = kNotWithOnce},
    {.strName = "--period",
     .strArgument = "МС",
     .strHelp = "периодический опрос, период 1..86400000 мс (меньше 50 мс\n"
                "становится 50 мс)",
     .part = HELP_HOW,
     .usage = USAGE_OR_PREVIOUS,
     .set = [](CliParse& p, const CliOption& opt,
               Value v) { return SetDecimal(p, opt, v, 1, MAX_CLI_PERIOD_MS, p.o.nPeriod); },
     .nRuns = kPollRuns},
    {.strName = "--count",
     .strArgument = "N",
     .strHelp = "N опросов, затем выход; опрос периодический",
     .part = HELP_HOW,
     .usage = USAGE_OPTIONAL,
     .set = [](CliParse& p, const CliOption& opt,
               Value v) { return SetDecimal(p, opt, v, 1, INT_MAX, p.o.nCount); },
     .nRuns = kPollOrPlanRuns},
    {.strName = "--log",
     .strHelp = "писать или нет журнал pГГММДД.N в рабочем каталоге",
     .part = HELP_HOW,
     .usage = USAGE_OPTIONAL,
     .set = Raise<&CliParse::bLogGiven>,
     .nRuns = kPollOrPlanRuns,
     .excludes = kNotWithLog},
    {.strName = "--no-log",
     .bWithPrevious = true,
     .part = HELP_HOW,
     .usage = USAGE_OR_PREVIOUS,
     .set = Raise<&CliParse::bNoLogGiven>,
     .nRuns = kPollOrPlanRuns},
    {.strName = "--log-dir",
     .strArgument = "КАТАЛОГ",
     .strHelp = "с --plan: журнал по дням parampoll-ГГГГ-ММ-ДД.csv в\n"
                "КАТАЛОГЕ (по умолчанию рабочий каталог)",
     .part = HELP_HOW,
     .usage = USAGE_IN_OWN_LINE,
     .set = [](CliParse& p, const CliOption& opt,
               Value v) { return SetNamed(p, opt, v, "каталога", p.o.strLogDir); },
     .nRuns = RUN_PLAN,
     .strNeeds = "--plan",
     .strAlone = "только с --plan (журнал одной точки пишется в рабочем каталоге)"},
    {.strName = "--quiet",
     .strHelp = "тихий периодический опрос: журнал пишется пачками раз\n"
                "в 50 периодов, как в окне с «Не выводить на экран»;\n"
                "нужен --log",
     .part = HELP_HOW,
     .usage = USAGE_OPTIONAL,
     .set = Raise<&CliOptions::bQuiet>,
     .nRuns = kPollRuns},
    {.strName = "--format",
     .choices = kFormats,
     .part = HELP_OUTPUT,
     .usage = USAGE_OPTIONAL,
     .set =
         [](CliParse& p, const CliOption& opt, Value v) {
           // Choose has already stored the refusal in p.error, so a miss only returns false here.
           const CliChoice* c = Choose(p, opt, v, "формата");
           if (c == nullptr) return false;
           p.o.format = static_cast<OutputFormat>(c->nCode);
           return true;
         }},
    {.strName = "--metrics",
     .strArgument = "АДРЕС:ПОРТ",
     .strHelp = "отдавать метрики для Prometheus по HTTP: GET /metrics на\n"
                "АДРЕСЕ (по умолчанию 127.0.0.1; IPv6 в скобках: [::1]:9101)",
     .part = HELP_OUTPUT,
     .usage = USAGE_OPTIONAL,
     .set =
         [](CliParse& p, const CliOption& opt, Value v) {
           // The address is parsed during option parsing, so a bad --metrics is refused with the
           // other usage errors, before StartMetrics or any poll. The reason is prefixed with the
           // option and the quoted value.
           MetricsAddress address;
           std::string why;
           if (!ParseMetricsAddress(v, address, why))
             return p.Fail(std::string(opt.strName) + ": " + Quoted(v) + " — " + why);
           p.o.metrics = address;
           return true;
         },
     .nRuns = kPollOrPlanRuns},
    {.strName = "--mqtt",
     .strArgument = "URL",
     .strHelp = "каждую запись опроса - брокеру MQTT (QoS 1): mqtt://УЗЕЛ[:ПОРТ]\n"
                "(1883) или mqtts://УЗЕЛ[:ПОРТ] (TLS, 8883). Записи сначала\n"
                "ложатся в спул на диске и уходят из него, только когда\n"
                "брокер их принял",
     .part = HELP_MQTT,
     .usage = USAGE_OPTIONAL,
     .set =
         [](CliParse& p, const CliOption& opt, Value v) {
           BrokerAddress broker;
           std::string why;
           // The URL is checked now but kept as text; OpenMqttSink parses it again and relies on
           // this check, ignoring that second parse's result.
           if (!ParseBrokerUrl(v, broker, why))
             return p.Fail(std::string(opt.strName) + ": " + Quoted(v) + " — " + why);
           p.o.mqtt.strUrl = std::string(v);
           return true;
         },
     .nRuns = kPollOrPlanRuns},
    {.strName = "--mqtt-topic",
     .strArgument = "ШАБЛОН",
     .strHelp = "тема записи, по умолчанию parampoll/{point}; подстановки\n"
                "{point} {line} {net} {z} {r} (z, r - две hex-цифры); / + #\n"
                "в подставленном становятся _. Состояние (online/offline) -\n"
                "в <начальные уровни шаблона без подстановок>/status,\n"
                "по умолчанию parampoll/status",
     .part = HELP_MQTT,
     .usage = USAGE_OPTIONAL,
     .set =
         [](CliParse& p, const CliOption& opt, Value v) {
           // The template is only validated here. The text is stored, and OpenMqttSink parses it
           // again when the sink opens.
           CTopicTemplate topic;
           std::string why;
           if (!topic.Parse(v, why))
             return p.Fail(std::string(opt.strName) + ": " + Quoted(v) + " — " + why);
           p.o.mqtt.strTopic = std::string(v);
           return true;
         },
     .nRuns = kPollOrPlanRuns,
     .strNeeds = "--mqtt"},
    {.strName = "--mqtt-retain",
     .strHelp = "записи сохраняются брокером (retained): новый подписчик\n"
                "сразу получает последнее значение каждой темы",
     .part = HELP_MQTT,
     .usage = USAGE_OPTIONAL,
     .set =
         [](CliParse& p, const CliOption& /*option*/, Value /*value*/) {
           p.o.mqtt.bRetain = true;
           return true;
         }},
    {.strName = "--mqtt-client-id",
     .strArgument = "ИМЯ",
     .strHelp = "имя клиента (сессии) у брокера; по умолчанию parampoll-\n"
                "<имя узла>-<хэш каталога спула>, одно и то же от запуска\n"
                "к запуску",
     .part = HELP_MQTT,
     .usage = USAGE_OPTIONAL,
     .set = [](CliParse& p, const CliOption& opt,
               Value v) { return SetNamed(p, opt, v, "клиента", p.o.mqtt.strClientId); },
     .nRuns = kPollOrPlanRuns,
     .strNeeds = "--mqtt"},
    {.strName = "--mqtt-credentials",
     .strArgument = "ФАЙЛ",
     .strHelp = "имя пользователя (первая строка) и пароль (вторая) для\n"
                "брокера; файл не должен читаться другими (chmod 600).\n"
                "Иначе - из PARAMPOLL_MQTT_USER и PARAMPOLL_MQTT_PASSWORD",
     .part = HELP_MQTT,
     .usage = USAGE_OPTIONAL,
     .set = [](CliParse& p, const CliOption& opt,
               Value v) { return SetNamed(p, opt, v, "файла", p.o.mqtt.strCredentials); },
     .nRuns = kPollOrPlanRuns,
     .strNeeds = "--mqtt"},
    {.strName = "--mqtt-ca",
     .strArgument = "ФАЙЛ",
     .strHelp = "mqtts://: сертификат удостоверяющего центра брокера (PEM);\n"
                "по умолчанию - системные",
     .part = HELP_MQTT,
     .usage = USAGE_OPTIONAL,
     .set = [](CliParse& p, const CliOption& opt,
               Value v) { return SetNamed(p, opt, v, "файла", p.o.mqtt.strCa); },
     .nRuns = kPollOrPlanRuns,
     .strNeeds = "--mqtt",
     .bTlsOnly = true},
    {.strName = "--mqtt-cert",
     .strArgument = "ФАЙЛ",
     .strHelp = "mqtts://: сертификат клиента (PEM), вместе с --mqtt-key",
     .part = HELP_MQTT,
     .usage = USAGE_OPTIONAL,
     .set = [](CliParse& p, const CliOption& opt,
               Value v) { return SetNamed(p, opt, v, "файла", p.o.mqtt.strCert); },
     .nRuns = kPollOrPlanRuns,
     .strNeeds = "--mqtt",
     .bTlsOnly = true},
    {.strName = "--mqtt-key",
     .strArgument = "ФАЙЛ",
     .strHelp = "mqtts://: ключ клиента (PEM, без пароля)",
     .part = HELP_MQTT,
     .usage = USAGE_OPTIONAL,
     .set = [](CliParse& p, const CliOption& opt,
               Value v) { return SetNamed(p, opt, v, "файла", p.o.mqtt.strKey); },
     .nRuns = kPollOrPlanRuns,
     .strNeeds = "--mqtt",
     .bTlsOnly = true},
    {.strName = "--spool-dir",
     .strArgument = "КАТАЛОГ",
     .strHelp = "спул записей для брокера; по умолчанию\n"
                "$XDG_STATE_HOME/parampoll/spool (~/.local/state/...)",
     .part = HELP_MQTT,
     .usage = USAGE_OPTIONAL,
     .set = [](CliParse& p, const CliOption& opt,
               Value v) { return SetNamed(p, opt, v, "каталога", p.o.mqtt.strSpoolDir); },
     .nRuns = kPollOrPlanRuns,
     .strNeeds = "--mqtt"},
    {.strName = "--spool-max-mb",
     .strArgument = "N",
     .strHelp = "предел спула, МБ (по умолчанию 256); сверх него\n"
                "отбрасываются самые старые записи",
     .part = HELP_MQTT,
     .usage = USAGE_OPTIONAL,
     .set = [](CliParse& p, const CliOption& opt,
               Value v) { return SetDecimal(p, opt, v, 1, 1048576, p.o.mqtt.nSpoolMaxMb); },
     .nRuns = kPollOrPlanRuns,
     .strNeeds = "--mqtt"},
    {.strName = "--explain",
     .strHelp = "о каждом неудачном опросе сказать в stderr, почему он не\n"
                "удался (ничего не пришло, неполный пакет и что его\n"
                "оборвало, неверная контрольная сумма, чужой ответ, ошибка\n"
                "прибора, порт не открылся), и что проверить",
     .part = HELP_MESSAGES,
     .usage = USAGE_OPTIONAL,
     .set = Raise<&CliOptions::bExplain>,
     .nRuns = kPollOrPlanRuns},
    {.strName = "--scan",
     .strHelp = "найти приборы на линии порта: прочитать подпись (Z 0, R 0,\n"
                "ascii) по каждому сетевому номеру; без опроса",
     .part = HELP_SCAN,
     .usage = USAGE_OWN_LINE,
     .set = Raise<&CliOptions::bScan>,
     .strUsageTail = " (--port N | --device УСТРОЙСТВО) [--nets A-B]\n"
                     "                     [--format text|csv|jsonl]",
     .nRuns = RUN_SCAN,
     .nAsksRun = RUN_SCAN},
    {.strName = "--nets",
     .strArgument = "A-B",
     .strHelp = "сетевые номера поиска: от A до B (0..255) или один номер;\n"
                "по умолчанию 0-255",
     .part = HELP_SCAN,
     .usage = USAGE_IN_OWN_LINE,
     .set = [](CliParse& p, const CliOption& opt, Value v) { return SetNets(p, opt, v); },
     .nRuns = RUN_SCAN,
     .strNeeds = "--scan"},
    {.strName = "--help",
     .strShortName = "-h",
     .strHelp = "эта справка",
     .part = HELP_PROGRAM,
     .usage = USAGE_HIDDEN,
     .set = Raise<&CliOptions::bHelp>},
    {.strName = "--version",
     .strHelp = "версия программы",
     .part = HELP_PROGRAM,
     .usage = USAGE_HIDDEN,
     .set = Raise<&CliOptions::bVersion>},
};

// A linear search of the table by the long or the short name, chosen by the member pointer. Rows
// whose field is empty are skipped, so only rows that have a short name, such as -h, can match as
// one.
const CliOption* FindOption(std::string_view name, std::string_view CliOption::*field) {
  for (const CliOption& option : kOptions) {
    if (!(option.*field).empty() && option.*field == name) return &option;
  }
  return nullptr;
}

}  // namespace

// The same rows the parser uses, for the usage lines and --help to be written from.
std::span<const CliOption> CliOptionTable() {
  return kOptions;
}

namespace {

// The refusal of an option given without the one it needs.
std::string Alone(const CliOption& option) {
  // strAlone, when a row has one, replaces the generic "only together with <needed option>";
  // --log-dir uses it to say where a single point's log goes.
  return std::string(option.strName) + " " +
         (option.strAlone != nullptr ? std::string(option.strAlone)
                                     : "только вместе с " + std::string(option.strNeeds));
}

// Which options go together, by the table: the options each given one excludes; then, row by
// row, the option it needs and the run it is given in (the run the first option asking for one
// asks for, a single point's poll if none does); then the TLS files against the broker's URL.
bool CheckTogether(const CliParse& p, std::string& error) {
  const std::span<const CliOption> rows = kOptions;
  // Finds a row by long name and reads its mark in p.given; an unknown name counts as not given.
  auto given = [&](std::string_view name) {
    const CliOption* option = FindOption(name, &CliOption::strName);
    return option != nullptr && p.given[option - kOptions];
  };
  const CliOption* asker = nullptr;  // the option asking for the run made
  for (size_t i = 0; i < rows.size(); ++i) {
    // Among several given options that ask for a run, the one with the smallest nAsksRun value
    // becomes the asker. Any other asker then fails the run check below unless its nRuns holds
    // that run.
    if (p.given[i] && rows[i].nAsksRun != 0 &&
        (asker == nullptr || rows[i].nAsksRun < asker->nAsksRun))
      asker = &rows[i];
  }
  const unsigned run = asker != nullptr ? asker->nAsksRun : RUN_POLL;

  // Exclusions are checked first, for every given row, so "--once и --period вместе" is reported
  // before any need or run problem of either option.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!p.given[i]) continue;
    for (std::string_view other : rows[i].excludes) {
      if (given(other)) {
        error = std::string(rows[i].strName) + " и " + std::string(other) + " вместе";
        return false;
      }
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const CliOption& option = rows[i];
    if (!p.given[i]) continue;
    // Each row's need is checked before its run, so --nets without --scan reports the missing
    // --scan rather than a wrong run.
    if (!option.strNeeds.empty() && !given(option.strNeeds)) {
      error = Alone(option);
      return false;
    }
    // With --plan and --port, for example: --port's runs are poll, list-ports and scan but not
    // plan, so the message is "--plan и --port вместе" followed by --plan's strRunWhy.
    if ((option.nRuns & run) == 0) {
      // A single point's poll has no option asking for it: an option without a part in it
      // needs the one asking for its run.
      error = asker == nullptr
                  ? Alone(option)
                  : std::string(asker->strName) + " и " + std::string(option.strName) + " вместе" +
                        (asker->strRunWhy != nullptr ? asker->strRunWhy : "");
      return false;
    }
  }
  const std::optional<std::string>& url = p.o.mqtt.strUrl;
  const bool tls = url && url->rfind("mqtts://", 0) == 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (p.given[i] && rows[i].bTlsOnly && !tls) {
      error = std::string(rows[i].strName) + " только для mqtts:// (TLS)";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseCliOptions(const std::vector<std::string>& args, CliOptions& out, std::string& error) {
  CliParse p;
  // One entry per table row, all false before any word is read.
  p.given.assign(std::size(kOptions), false);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    const CliOption* option = nullptr;
    // A word of three or more characters starting with -- is a long option, and "--name=value" is
    // split at the first '='. Everything else is tried as a short name, so a bare "--" or "-x" is
    // an unknown option and a word without a leading dash is a stray argument.
    if (arg.size() >= 3 && arg.substr(0, 2) == "--") {
      if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        inline_value = arg.substr(eq + 1);
      }
      option = FindOption(name, &CliOption::strName);
      if (option == nullptr) {
        error = "неизвестный параметр " + Quoted(name);
        return false;
      }
    } else {
      option = FindOption(arg, &CliOption::strShortName);
      if (option == nullptr) {
        error = arg.size() > 1 && arg[0] == '-' ? "неизвестный параметр " + Quoted(arg)
                                                : "лишний аргумент " + Quoted(arg);
        return false;
      }
    }

    std::string_view value;
    // An option without a value refuses any "=value", even an empty one as in "--once=".
    if (!option->TakesValue()) {
      if (inline_value) {
        error = std::string(name) + " не принимает значения";
        return false;
      }
    } else if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      // The next word is taken as the value whatever it looks like, so "--port --net" gives --port
      // the value "--net", which its setter refuses.
      value = args[++i];
    } else {
      error = "у " + std::string(name) + " нет значения";
      return false;
    }
    if (!option->set(p, *option, value)) {
      error = p.error;
      return false;
    }
    // An option given twice runs its setter again, so the later value wins; the row stays marked.
    p.given[option - kOptions] = true;
    // --help and --version end the parsing where they stand.
    if (p.o.bHelp || p.o.bVersion) {
      out = p.o;
      return true;
    }
  }

  if (!CheckTogether(p, error)) return false;
  // A certificate is no use without its key, nor a key without its certificate.
  if (p.o.mqtt.strCert.has_value() != p.o.mqtt.strKey.has_value()) {
    error = "--mqtt-cert и --mqtt-key даются вместе";
    return false;
  }
  // bLog stays unset when neither option was given, which leaves the choice to MakeSinglePointRun
  // and the settings. The two exclude each other, so bLogGiven alone decides.
  if (p.bLogGiven || p.bNoLogGiven) p.o.bLog = p.bLogGiven;
  out = p.o;
  return true;
}

// Builds a single point's run, taking each unset option from the settings file's values, and
// writes `run` only on success.
bool MakeSinglePointRun(const CliOptions& options, const PollSettings& settings,
                        SinglePointRun& run, std::string& error) {
  SinglePointRun p;
  PollRequest& r = p.request;
  r.nPort = options.nPort.value_or(settings.nPort);
  r.nNetNumber = options.nNetNumber.value_or(settings.nNetNumber);
  r.nZ = options.nZ.value_or(settings.nZ);
  r.nR = options.nR.value_or(settings.nR);
  r.nDataType = options.nDataType.value_or(settings.nDataType);
  r.nPeriod = options.nPeriod.value_or(settings.nPeriod);
  // The settings' mode and log count only for a command line that names nothing to poll.
  const bool settings_mode = !options.NamesWhatToPoll();
  // Any of --period, --count or --quiet makes the poll periodic. The settings' periodic mode
  // counts only in settings mode and without --once. --count 3 alone is therefore periodic, at the
  // settings' period.
  r.bPeriodic = options.nPeriod || options.nCount || options.bQuiet ||
                (settings_mode && settings.bPeriodic != 0 && !options.bOnce);
  // An explicit --log or --no-log wins. Otherwise the settings' log flag applies only in settings
  // mode, so a command line that names what to poll logs only with --log.
  r.bLog = options.bLog.value_or(settings_mode && settings.bLogToFile != 0);
  // --quiet writes measurements only to the log, so a run without a log is refused. The hint about
  // the settings file is added only in settings mode with neither --log nor --no-log given, the
  // one case where the settings could have turned the log on.
  if (options.bQuiet && !r.bLog) {
    error = "--quiet пишет измерения только в журнал: нужен --log";
    if (settings_mode && !options.bLog) error += " (или запись в журнал в файле настроек)";
    return false;
  }
  // --quiet makes the run periodic, and the check above demands a log, so --quiet always yields a
  // quiet run. Without --quiet, a quiet run comes only from the settings' no-display mode, and
  // only in settings mode.
  r.bQuiet =
      r.bPeriodic && r.bLog && (options.bQuiet || (settings_mode && NoDisplayInEffect(settings)));
  // nCount 0 means no limit, because RunPoller's loop stops by count only when nCount > 0. A
  // non-periodic run is exactly one poll, while --count 5 gives 5, since --count itself makes the
  // run periodic.
  p.nCount = r.bPeriodic ? options.nCount.value_or(0) : 1;
  p.strDevice = options.strDevice.value_or(std::string());
  p.format = options.format;
  p.bExplain = options.bExplain;
  run = p;
  return true;
}
