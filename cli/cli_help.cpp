// The usage lines and --help of parampoll-cli, written from the table of options: each row is
// listed in its part of --help and in its place on the usage lines.
#include "cli_help.h"

#include <span>
#include <string>
#include <string_view>

#include "cli_options.h"

namespace {

// The width of a UTF-8 text on a terminal: one column a character.
size_t Columns(std::string_view text) {
  size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each code point is one
  // column: "Использование" is 26 bytes but 13 columns.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The usage lines' options, wrapped before this many columns.
constexpr size_t kUsageWidth = 80;

// Walks the option table in order. An optional row opens a bracketed group, and an or-previous row
// joins the open group with " | ". Own-line rows are gathered separately and follow the wrapped
// summary line.
std::string MakeUsageSummary() {
  const std::string program = "parampoll-cli";
  std::string text = "Использование: " + program;
  size_t column = Columns(text);
  std::string own_lines;
  std::string group;  // the bracketed options being gathered
  // Closes the open group with "]" and appends it after a space, or on a new line indented nine
  // spaces when it would pass kUsageWidth. For example, at column 75 a 6-column group gives 75 + 1
  // + 6 = 82 > 80, so it wraps and column restarts at 9.
  auto flush = [&] {
    if (group.empty()) return;
    group += "]";
    if (column + 1 + Columns(group) > kUsageWidth) {
      text += "\n         ";
      column = 9;
    } else {
      text += " ";
      ++column;
    }
    text += group;
    column += Columns(group);
    group.clear();
  };
  for (const CliOption& option : CliOptionTable()) {
    // The shown form is the name plus either its argument or its choices joined by "|". A name
    // with choices a and b becomes "NAME a|b".
    std::string shown(option.strName);
    if (option.strArgument != nullptr) {
      shown += " ";
      shown += option.strArgument;
    } else if (!option.choices.empty()) {
      for (size_t i = 0; i < option.choices.size(); ++i) {
        shown += i == 0 ? " " : "|";
        shown += option.choices[i].strValue;
      }
    }
    switch (option.usage) {
      // Hidden rows and in-own-line rows add nothing to the usage lines.
      case USAGE_HIDDEN:
      case USAGE_IN_OWN_LINE:
        break;
      case USAGE_OPTIONAL:
        flush();
        group = "[" + shown;
        break;
      case USAGE_OR_PREVIOUS:
        group += " | " + shown;
        break;
      case USAGE_OWN_LINE:
        // Each own-line row becomes a full line of its own: program, shown form and the row's
        // usage tail.
        own_lines += "       " + program + " " + shown + std::string(option.strUsageTail) + "\n";
        break;
    }
  }
  // The last group has no later optional row to close it, so it is flushed here.
  flush();
  return text + "\n" + own_lines + "Подробнее: " + program + " --help\n";
}

// The texts of --help around the options of each part: before them (a blank line and a
// heading) and after them.
struct HelpPartText {
  // Each option row's part field is matched against this value.
  CliHelpPart part;
  const char* before;
  const char* after;
};

// The order here is the order of the parts in --help, and each part's options follow in table
// order. An option whose part is missing from this table never appears in --help. The messages
// part starts with no blank line, so it follows the output part's field list directly.
constexpr HelpPartText kHelpParts[] = {
    {HELP_SETTINGS, "\nНастройки:\n", ""},
    {HELP_WHAT, "\nЧто опрашивать:\n", ""},
    {HELP_PLAN, "\nМного параметров и приборов на нескольких линиях:\n",
     "  План (UTF-8):\n"
     "    [[line]]\n"
     "    device = \"/dev/ttyUSB0\"       # или port = 3; name = \"...\" по желанию\n"
     "      [[line.point]]\n"
     "      name = \"flow\"               # своё в плане; без / + #\n"
     "      net = 5                     # 0..255 (или net у линии для всех её точек)\n"
     "      z = 0x1f                    # 0..255, можно шестнадцатерично\n"
     "      r = 0x00\n"
     "      type = \"float\"              # float, kdfp или ascii; по умолчанию float\n"
     "      period_ms = 1000            # 1..86400000, меньше 50 мс - 50 мс\n"
     "      unit = \"м3/ч\"               # по желанию, идёт в записи\n"
     "  Линии опрашиваются одновременно, точки одной линии - по очереди, каждая\n"
     "  со своим периодом; тики, которые линия не успела, сливаются со следующим\n"
     "  опросом (поле merged). Ошибки плана - по строке на каждую, с номером\n"
     "  строки файла; код 2, опроса нет.\n"},
    {HELP_HOW, "\nКак опрашивать:\n",
     "  Если командная строка называет, что опрашивать (--port, --device, --net,\n"
     "  --z, --r или --type), режим и журнал задаёт только она: один опрос без\n"
     "  журнала, если не дан --period, --count, --quiet или --log. Иначе режим и\n"
     "  журнал берутся из настроек: опрос периодический, если так велят они (и\n"
     "  нет --once) или дан --period, --count или --quiet; журнал и тихий режим -\n"
     "  как в настройках, если не дан --log, --no-log или --quiet.\n"},
    {HELP_OUTPUT, "\nВывод, запись на каждый опрос (и в тихом режиме):\n",
     "  Поля csv и jsonl:\n"
     "  time        местное время ISO 8601 с миллисекундами и смещением от UTC\n"
     "  elapsed_ms  миллисекунды от первого опроса\n"
     "  point       имя точки: из плана, иначе по адресу (net5.z1F.r00)\n"
     "  unit        единица точки из плана, иначе пусто\n"
     "  result      итог обмена: 0 значение, 1..255 код ошибки прибора,\n"
     "              256 нет связи, 257 ошибка пакета, 258 ошибка COM порта\n"
     "  value       значение или текст ошибки, как в окне\n"
     "  number      число (float, kdfp), 9 значащих цифр; пусто (null), если нет\n"
     "  merged      (--plan) тики точки, слитые с этим опросом\n"
     "  request     запрос, байты в hex через пробел\n"
     "  reply       ответ так же; пусто, если ответа нет\n"
     "  round_trip_ms  (--plan) время обмена от открытия порта до закрытия, мс\n"},
    {HELP_MQTT, "\nБрокер MQTT:\n",
     "  Полезная нагрузка - объект JSON: seq (номер записи точки, сквозной между\n"
     "  запусками: пропуск номера - потерянная запись), time, point, line, unit,\n"
     "  result (ok, no reply...), value и number, если есть число. Спул\n"
     "  пишется на диск раз в секунду; пока брокера нет, опрос идёт, записи\n"
     "  копятся и потом уходят по порядку. По SIGTERM до 5 с на передачу,\n"
     "  остальное - при следующем запуске. Пароль в командной строке не\n"
     "  принимается.\n"},
    {HELP_MESSAGES, "Сообщения об ошибках порта и журнала идут в поток ошибок (stderr).\n", ""},
    {HELP_SCAN, "\nПоиск приборов на линии:\n",
     "  Номера спрашиваются по порядку, запись о каждом ответившем приборе\n"
     "  выводится сразу: text - «номер подпись», csv - net,signature,result,value,\n"
     "  jsonl - {\"net\":7,\"signature\":\"...\"} (с \"result\" и \"value\", если\n"
     "  прибор ответил ошибкой или ответ не прошёл проверку). Каждый\n"
     "  отсутствующий прибор - 200 мс молчания: весь диапазон около минуты.\n"
     "  На терминале ход поиска виден в stderr. SIGINT и SIGTERM прекращают\n"
     "  поиск, найденное остаётся выведенным.\n"},
    {HELP_PROGRAM,
     "\n"
     "SIGINT, SIGTERM и SIGHUP останавливают опрос сразу, даже посреди обмена;\n"
     "строки тихого режима перед выходом пишутся в журнал, а если журнал\n"
     "не записывается - в файл рядом с ним (ИМЯ_ЖУРНАЛА.unsaved).\n"
     "\n",
     ""},
};

// The text before the first part's heading.
constexpr const char* kHelpStart =
    "Использование: parampoll-cli [ПАРАМЕТРЫ]\n"
    "\n"
    "Опрашивает один параметр прибора КАЛДОРИН по последовательному порту без окна,\n"
    "один раз или периодически, с журналом измерений, по правилам окна parampoll;\n"
    "по плану (--plan) - много параметров многих приборов на нескольких линиях\n"
    "сразу; находит приборы на линии (--scan).\n"
    "Настройки берутся из tolvekmy.cfg в рабочем каталоге (файл не меняется);\n"
    "параметры ниже заменяют отдельные настройки. Файл, который не читается или\n"
    "повреждён, не используется, и в поток ошибок сказано, что с ним не так.\n";

// The exit codes, appended after the last part.
constexpr const char* kHelpEnd =
    "\n"
    "Код завершения:\n"
    "  0  каждый опрос дал значение\n"
    "  1  измерения потеряны: не записаны ни в журнал, ни в файл рядом с ним\n"
    "  2  ошибка в командной строке; опроса не было\n"
    "  3  последний неудачный опрос: ошибка COM порта\n"
    "  4  последний неудачный опрос: нет связи\n"
    "  5  последний неудачный опрос: ошибка пакета\n"
    "  6  последний неудачный опрос: ошибка прибора\n"
    "  7  --mqtt: доставка не начата: спул не открылся (занят другим\n"
    "     процессом, нет прав), файл пароля или TLS не годится\n"
    "  --plan: так же по всем точкам плана; 2 и при ошибках в плане\n"
    "  --list-ports: 0, или 3, если список устройств недоступен\n"
    "  --scan: 0 найден хотя бы один прибор, 4 не ответил ни один, 3 порт\n"
    "          не открылся\n";

// The column the options' descriptions start in.
constexpr size_t kHelpColumn = 19;

// One entry of the option list: "  NAMES" and the description from kHelpColumn on (two
// spaces after the names when they reach past it), its further lines under the first.
void AppendHelpEntry(std::string& text, std::string_view names, std::string_view help) {
  // Names reaching column 17 or beyond get just two spaces; shorter ones are padded to
  // kHelpColumn. A 13-column head gets 6 spaces, while an 18-column head gets 2 because 18 + 2
  // passes 19.
  const std::string head = "  " + std::string(names);
  text += head;
  const size_t width = Columns(head);
  text.append(width + 2 <= kHelpColumn ? kHelpColumn - width : 2, ' ');
  // Each line of the help after the first is indented to kHelpColumn. When find returns npos,
  // substr takes the rest of the text and the loop ends. A help text ending in a newline therefore
  // adds a last line of 19 spaces.
  for (size_t start = 0;;) {
    const size_t end = help.find('\n', start);
    text += help.substr(start, end - start);
    text += '\n';
    if (end == std::string_view::npos) break;
    text.append(kHelpColumn, ' ');
    start = end + 1;
  }
}

// Places each option under its part's heading and text, between the start and end texts.
std::string MakeHelpText() {
  std::string text = kHelpStart;
  const std::span<const CliOption> options = CliOptionTable();
  for (const HelpPartText& part : kHelpParts) {
    text += part.before;
    for (size_t i = 0; i < options.size(); ++i) {
      const CliOption& option = options[i];
      if (option.part != part.part) continue;
      // An option with choices gets one entry per choice, "NAME value" with that choice's help.
      // The option's own help and any following rows are not joined to it.
      if (!option.choices.empty()) {
        for (const CliChoice& c : option.choices) {
          AppendHelpEntry(text, std::string(option.strName) + " " + std::string(c.strValue),
                          c.strHelp);
        }
        continue;
      }
      // A row marked bWithPrevious is printed only as ", NAME" after the names of the row before
      // it, sharing that row's help. The gathering stops at the first row without the mark.
      if (option.bWithPrevious) continue;  // on the line of the option before it
      std::string names(option.strName);
      if (option.strArgument != nullptr) names += " " + std::string(option.strArgument);
      for (size_t j = i + 1; j < options.size() && options[j].bWithPrevious; ++j) {
        names += ", " + std::string(options[j].strName);
      }
      AppendHelpEntry(text, names, option.strHelp);
    }
    text += part.after;
  }
  return text + kHelpEnd;
}

}  // namespace

const char* UsageSummary() {
  // Built once, on the first call, as a function-local static; the returned pointer stays valid
  // for the rest of the program.
  static const std::string text = MakeUsageSummary();
  return text.c_str();
}

const char* HelpText() {
  // Built once, like the usage summary, and kept for the program's life.
  static const std::string text = MakeHelpText();
  return text.c_str();
}
