#include "cli_options.h"

#include <climits>
#include <cstdint>
#include <string_view>

#include "data_types.h"

namespace {

// "«text»", with a long text cut so that the message stays one readable line.
std::string Quoted(std::string_view text) {
  constexpr size_t kMax = 40;
  size_t cut = text.size();
  if (cut > kMax) {
    cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string shown(text.substr(0, cut));
  if (cut < text.size()) shown += "...";
  return "«" + shown + "»";
}

// A decimal number of digits only, no sign, no spaces.
bool ParseDecimalValue(std::string_view option, std::string_view text, int64_t min, int64_t max,
                       int& out, std::string& error) {
  bool digits = !text.empty();
  bool too_big = false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    if (!too_big) {
      v = v * 10 + (c - '0');
      too_big = v > max;
    }
  }
  if (!digits) {
    error = std::string(option) + ": " + Quoted(text) + " не десятичное число";
    return false;
  }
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
  std::string_view digits = text;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.remove_prefix(2);
  bool ok = !digits.empty();
  int v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      ok = false;
      break;
    }
    v = v * 16 + d;
    if (v > 0xFF) {
      ok = false;
      break;
    }
  }
  if (!ok) {
    error = std::string(option) + ": " + Quoted(text) + " не шестнадцатеричный байт 00..FF";
    return false;
  }
  out = v;
  return true;
}

}  // namespace

bool ParseCliOptions(const std::vector<std::string>& args, CliOptions& out, std::string& error) {
  CliOptions o;
  bool log_given = false;
  bool no_log_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 3 || arg.substr(0, 2) != "--") {
      if (arg == "-h") {
        o.bHelp = true;
        out = o;
        return true;
      }
      error = arg.size() > 1 && arg[0] == '-' ? "неизвестный параметр " + Quoted(arg)
                                              : "лишний аргумент " + Quoted(arg);
      return false;
    }
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    // Options without a value.
    struct Flag {
      std::string_view name;
      bool* target;
    };
    const Flag flags[] = {{"--no-settings", &o.bNoSettings},
                          {"--once", &o.bOnce},
                          {"--log", &log_given},
                          {"--no-log", &no_log_given},
                          {"--quiet", &o.bQuiet},
                          {"--help", &o.bHelp},
                          {"--version", &o.bVersion},
                          {"--explain", &o.bExplain},
                          {"--list-ports", &o.bListPorts}};
    bool is_flag = false;
    for (const Flag& f : flags) {
      if (name != f.name) continue;
      if (inline_value) {
        error = std::string(name) + " не принимает значения";
        return false;
      }
      *f.target = true;
      is_flag = true;
    }
    if (is_flag) {
      if (o.bHelp || o.bVersion) {
        out = o;
        return true;
      }
      continue;
    }

    static constexpr std::string_view kValued[] = {"--settings", "--port",  "--device", "--net",
                                                   "--z",        "--r",     "--type",   "--period",
                                                   "--count",    "--format"};
    bool known = false;
    for (std::string_view v : kValued) known = known || name == v;
    if (!known) {
      error = "неизвестный параметр " + Quoted(name);
      return false;
    }
    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      error = "у " + std::string(name) + " нет значения";
      return false;
    }

    int n = 0;
    if (name == "--settings") {
      if (value.empty()) {
        error = "--settings: пустое имя файла";
        return false;
      }
      o.strSettingsFile = value;
      o.bSettingsGiven = true;
    } else if (name == "--device") {
      if (value.empty()) {
        error = "--device: пустое имя устройства";
        return false;
      }
      o.strDevice = std::string(value);
    } else if (name == "--port") {
      if (!ParseDecimalValue(name, value, 1, 9, n, error)) return false;
      o.nPort = n;
    } else if (name == "--net") {
      if (!ParseDecimalValue(name, value, 0, 255, n, error)) return false;
      o.nNetNumber = n;
    } else if (name == "--z" || name == "--r") {
      if (!ParseHexValue(name, value, n, error)) return false;
      (name == "--z" ? o.nZ : o.nR) = n;
    } else if (name == "--type") {
      const DataTypeInfo* info = FindDataType(value);
      if (info == nullptr) {
        error = "--type: " + Quoted(value) + " — нет такого типа (float, kdfp, ascii)";
        return false;
      }
      o.nDataType = info->nType;
    } else if (name == "--period") {
      if (!ParseDecimalValue(name, value, 1, MAX_CLI_PERIOD_MS, n, error)) return false;
      o.nPeriod = n;
    } else if (name == "--count") {
      if (!ParseDecimalValue(name, value, 1, INT_MAX, n, error)) return false;
      o.nCount = n;
    } else if (name == "--format") {
      if (value == "text") {
        o.format = OutputFormat::kText;
      } else if (value == "csv") {
        o.format = OutputFormat::kCsv;
      } else if (value == "jsonl") {
        o.format = OutputFormat::kJsonl;
      } else {
        error = "--format: " + Quoted(value) + " — нет такого формата (text, csv, jsonl)";
        return false;
      }
    }
  }

  if (log_given && no_log_given) {
    error = "--log и --no-log вместе";
    return false;
  }
  if (log_given || no_log_given) o.bLog = log_given;
  if (o.bSettingsGiven && o.bNoSettings) {
    error = "--settings и --no-settings вместе";
    return false;
  }
  if (o.bOnce) {
    const char* periodic = o.nPeriod  ? "--period"
                           : o.nCount ? "--count"
                           : o.bQuiet ? "--quiet"
                                      : nullptr;
    if (periodic != nullptr) {
      error = std::string("--once и ") + periodic + " вместе";
      return false;
    }
  }
  out = o;
  return true;
}

bool MakeRunPlan(const CliOptions& options, const PollSettings& settings, RunPlan& plan,
                 std::string& error) {
  RunPlan p;
  PollRequest& r = p.request;
  r.nPort = options.nPort.value_or(settings.nPort);
  r.nNetNumber = options.nNetNumber.value_or(settings.nNetNumber);
  r.nZ = options.nZ.value_or(settings.nZ);
  r.nR = options.nR.value_or(settings.nR);
  r.nDataType = options.nDataType.value_or(settings.nDataType);
  r.nPeriod = options.nPeriod.value_or(settings.nPeriod);
  r.bPeriodic = options.nPeriod || options.nCount || options.bQuiet ||
                (settings.bPeriodic != 0 && !options.bOnce);
  r.bLog = options.bLog.value_or(settings.bLogToFile != 0);
  if (options.bQuiet && !r.bLog) {
    error =
        "--quiet пишет измерения только в журнал: нужен --log (или запись в журнал в "
        "файле настроек)";
    return false;
  }
  r.bQuiet = r.bPeriodic && r.bLog && (options.bQuiet || NoDisplayInEffect(settings));
  p.nCount = r.bPeriodic ? options.nCount.value_or(0) : 1;
  p.strDevice = options.strDevice.value_or(std::string());
  p.format = options.format;
  p.bExplain = options.bExplain;
  plan = p;
  return true;
}

const char* UsageSummary() {
  return "Использование: parampoll-cli [--port N] [--device УСТРОЙСТВО] [--net N] [--z HEX]\n"
         "         [--r HEX] [--type ТИП] [--once | --period МС] [--count N]\n"
         "         [--log | --no-log] [--quiet] [--format text|csv|jsonl] [--explain]\n"
         "         [--settings ФАЙЛ | --no-settings]\n"
         "       parampoll-cli --list-ports\n"
         "Подробнее: parampoll-cli --help\n";
}

const char* HelpText() {
  return "Использование: parampoll-cli [ПАРАМЕТРЫ]\n"
         "\n"
         "Опрашивает один параметр прибора КАЛДОРИН по последовательному порту без окна,\n"
         "один раз или периодически, с журналом измерений, по правилам окна parampoll.\n"
         "Настройки берутся из tolvekmy.cfg в рабочем каталоге (файл не меняется);\n"
         "параметры ниже заменяют отдельные настройки.\n"
         "\n"
         "Настройки:\n"
         "  --settings ФАЙЛ  читать настройки из ФАЙЛА вместо tolvekmy.cfg\n"
         "  --no-settings    без файла настроек: COM1, номер 0, Z 0, R 0, float, 1000 мс\n"
         "\n"
         "Что опрашивать:\n"
         "  --port N         COM-порт 1..9: устройство из PARAMPOLL_COM<N>, иначе из\n"
         "                   карты портов (её задаёт окно: «Порты...»), иначе\n"
         "                   /dev/ttyS<N-1>\n"
         "  --device УСТРОЙСТВО  устройство этого порта: путь или имя из\n"
         "                   /dev/serial/by-id (в журнале остаётся COM<N>)\n"
         "  --list-ports     показать последовательные устройства, что их отличает,\n"
         "                   и какое устройство открывает каждый COM-порт; без опроса\n"
         "  --net N          сетевой номер прибора, десятичный, 0..255\n"
         "  --z HEX          байт Z адреса параметра, шестнадцатеричный 00..FF (или 0x..)\n"
         "  --r HEX          байт R адреса параметра, так же\n"
         "  --type ТИП       как читать значение: float, kdfp или ascii\n"
         "\n"
         "Как опрашивать:\n"
         "  --once           один опрос, даже если настройки велят периодический\n"
         "  --period МС      периодический опрос, период 1..86400000 мс (меньше 50 мс\n"
         "                   становится 50 мс)\n"
         "  --count N        N опросов, затем выход; опрос периодический\n"
         "  --log, --no-log  писать или нет журнал pГГММДД.N в рабочем каталоге\n"
         "  --quiet          тихий периодический опрос: журнал пишется пачками раз\n"
         "                   в 50 периодов, как в окне с «Не выводить на экран»;\n"
         "                   нужен --log\n"
         "  Опрос периодический, если дан --period, --count или --quiet или так велят\n"
         "  настройки (и нет --once).\n"
         "\n"
         "Вывод, запись на каждый опрос (и в тихом режиме):\n"
         "  --format text    «ГГГГ-ММ-ДД ЧЧ:ММ:СС.ммм значение», кодировка терминала\n"
         "  --format csv     строка заголовка, затем строка на опрос; UTF-8, кавычки\n"
         "                   и концы строк (CR LF) по RFC 4180\n"
         "  --format jsonl   объект JSON на строку, UTF-8\n"
         "  Поля csv и jsonl:\n"
         "  time        местное время ISO 8601 с миллисекундами и смещением от UTC\n"
         "  elapsed_ms  миллисекунды от первого опроса\n"
         "  result      итог обмена: 0 значение, 1..255 код ошибки прибора,\n"
         "              256 нет связи, 257 ошибка пакета, 258 ошибка COM порта\n"
         "  value       значение или текст ошибки, как в окне\n"
         "  number      число (float, kdfp), 9 значащих цифр; пусто (null), если нет\n"
         "  request     запрос, байты в hex через пробел\n"
         "  reply       ответ так же; пусто, если ответа нет\n"
         "Сообщения об ошибках порта и журнала идут в поток ошибок (stderr).\n"
         "  --explain        о каждом неудачном опросе сказать в stderr, почему он не\n"
         "                   удался (ничего не пришло, неполный пакет и что его\n"
         "                   оборвало, неверная контрольная сумма, чужой ответ, ошибка\n"
         "                   прибора, порт не открылся), и что проверить\n"
         "\n"
         "SIGINT, SIGTERM и SIGHUP останавливают опрос сразу, даже посреди обмена;\n"
         "строки тихого режима перед выходом пишутся в журнал, а если журнал\n"
         "не записывается - в файл рядом с ним (ИМЯ_ЖУРНАЛА.unsaved).\n"
         "\n"
         "  --help           эта справка\n"
         "  --version        версия программы\n"
         "\n"
         "Код завершения:\n"
         "  0  каждый опрос дал значение\n"
         "  1  измерения потеряны: не записаны ни в журнал, ни в файл рядом с ним\n"
         "  2  ошибка в командной строке; опроса не было\n"
         "  3  последний неудачный опрос: ошибка COM порта\n"
         "  4  последний неудачный опрос: нет связи\n"
         "  5  последний неудачный опрос: ошибка пакета\n"
         "  6  последний неудачный опрос: ошибка прибора\n"
         "  --list-ports: 0, или 3, если список устройств недоступен\n";
}
