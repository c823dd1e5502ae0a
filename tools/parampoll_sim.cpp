// parampoll-sim: instruments of the family on a pseudo-terminal, for tests and trials.
//
// It opens a pty, links its slave under a path of the caller's choice and answers read
// requests (command 0x10) from a table of parameters, pacing the reply bytes as a 9600 bit/s
// line would. Several instruments may share the line as on an RS-485 bus, each with its own
// network number, table and faults; only the one addressed answers. For tests it can misbehave
// on request (--fault). Single-threaded: it waits with poll() and sleeps to absolute deadlines,
// so an idle simulator uses no CPU.
//
// The frame code here is deliberately independent of the protocol library.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parampoll_version.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCmdReadParam = 0x10;
constexpr uint8_t kErrorMark = 0x40;
constexpr uint8_t kErrUnknownCommand = 0x01;
constexpr uint8_t kErrUnknownParam = 0x02;
constexpr size_t kMaxRequest = 1024;  // longer announced requests are taken as garbage
constexpr size_t kMaxData = 1016;     // data field of one reply
constexpr int kStaleRequestMs = 50;   // line silence that discards a partial request
constexpr int kWriteStallMs = 1000;   // give up on a reply the reader does not take
constexpr int kBurstMin = 300;
constexpr int kBurstMax = 2048;

// ---- parameters and options ----

struct Param {
  enum Kind { kData, kError, kCounter } kind = kData;
  Bytes data;            // kData: the data field as sent
  uint8_t code = 0;      // kError
  uint32_t counter = 0;  // kCounter: replies sent so far for this parameter
};

struct Faults {
  bool silent = false;
  bool bad_checksum = false;
  bool foreign_net = false;
  long pause_after = -1;  // bytes before the pause; -1: none
  long pause_ms = 0;
  long late_ms = -1;  // -1: the turnaround applies
  long truncate = -1;
  long length = -1;
  long burst = 0;
};

// One instrument on the line.
struct Instrument {
  int net = 1;
  std::map<std::pair<int, int>, Param> table;
  Faults faults;
  bool have_params = false;        // some --param given: no demo table
  std::optional<Bytes> signature;  // --signature, in Windows-1251
};

struct Options {
  std::string link;
  long turnaround_ms = 2;
  long byte_us = 1042;
  bool log = false;
  std::string count_file;
  std::vector<Instrument> instruments;  // network numbers all different
};

const char kHelp[] =
    "Usage: parampoll-sim --link PATH [options] [--net N [instrument options]]...\n"
    "\n"
    "Simulates instruments on a pseudo-terminal: one, or a bus of several. The pty slave is\n"
    "made reachable as the symbolic link PATH (an existing link there is replaced, any other\n"
    "file is refused). When ready, prints the line \"ready PATH\" to standard output. SIGTERM\n"
    "or SIGINT removes the link and ends the program with status 0.\n"
    "\n"
    "Frames (multi-byte fields low byte first; checksum = sum of all bytes before it mod 256):\n"
    "  request  00 net L L cmd Z R [data] cs     L = bytes after the length field\n"
    "  reply    00 net L L 10 Z R <data> cs      (read parameter, command 0x10)\n"
    "  error    00 net 05 00 40 Z R <code> cs    code 01: unknown command,\n"
    "                                            code 02: unknown parameter\n"
    "Only well-formed requests (byte 0 = 00, right checksum) for the network number of an\n"
    "instrument on the line are answered, by that instrument; anything else gets silence.\n"
    "Bytes that cannot start a frame are skipped; a partial request is discarded after 50 ms\n"
    "without a byte.\n"
    "\n"
    "Bus: as on an RS-485 line, up to 256 instruments share the line, one per network number.\n"
    "Each --net starts an instrument; the --param, --signature and --fault options after it\n"
    "are that instrument's, those before the first --net the first instrument's. Without\n"
    "--net there is one instrument, network number 1. Each instrument has its own table\n"
    "(the demo table unless it has a --param), its own counters and its own faults; without\n"
    "--signature its signature is the demo one, the same on every instrument. Requests are\n"
    "answered one at a time, in the order they arrive, as the line allows; --count-file\n"
    "counts the replies of all instruments.\n"
    "\n"
    "Options for the line:\n"
    "  --link PATH          where to link the pty slave (required)\n"
    "  --turnaround MS      delay from the last request byte to the first reply byte\n"
    "                       (default 2)\n"
    "  --byte-us US         time of one byte on the line (default 1042: 9600 bit/s, 10 bits).\n"
    "                       Byte k of a reply is written when its stop bit would end on a\n"
    "                       real line: turnaround + (k+1) x byte time after the request, to\n"
    "                       absolute deadlines, one byte per write.\n"
    "  --log                log to standard error, one line each, in hex: each request\n"
    "                       (\"rx <bytes>\"), reply (\"net N tx <bytes>\", N the network number\n"
    "                       of the instrument that answered) and skipped bytes (\"skip <bytes>\")\n"
    "  --count-file PATH    after each reply is completely sent, replace PATH with the number\n"
    "                       of replies sent so far (decimal, newline); 0 at start\n"
    "  --help               this text\n"
    "  --version            the version\n"
    "\n"
    "Options for an instrument:\n"
    "  --net N              starts an instrument with network number N, decimal 0..255\n"
    "                       (default 1); repeatable, each number once\n"
    "  --param Z,R,TYPE     a parameter; Z and R in hex; repeatable. TYPE is one of\n"
    "                         float:<decimal>   IEEE single, little endian (nan, inf allowed)\n"
    "                         kdfp:<8 hex>      the four KDFP data bytes as written\n"
    "                         ascii:<text>      the bytes of the text as given\n"
    "                         hex:<hex bytes>   the raw data field, e.g. 0D0A1113037F80FF\n"
    "                         error:<hex code>  an error reply with that code\n"
    "                         counter           IEEE single 1, 2, 3... per reply sent for it\n"
    "                       Without any --param the demo table below applies.\n"
    "  --signature TEXT     the parameter Z=0 R=0, ASCII: TEXT sent as its Windows-1251 bytes\n"
    "                       (TEXT is UTF-8; a character Windows-1251 lacks is refused)\n"
    "  --fault KIND         misbehave on every reply; repeatable, kinds combine:\n"
    "                         silent            send nothing\n"
    "                         bad-checksum      checksum byte off by one\n"
    "                         foreign-net       reply carries net+1 (checksum right)\n"
    "                         pause:<n>:<ms>    pause <ms> after the first <n> bytes\n"
    "                         late:<ms>         first byte <ms> after the request\n"
    "                         truncate:<n>      send only the first <n> bytes\n"
    "                         length:<L>        length field announces L (0..65535); the rest\n"
    "                                           as normal, checksum over what is sent\n"
    "                         burst:<n>         <n> bytes (300..2048) in one write, unpaced:\n"
    "                                           00 net L L 10 Z R, filler, checksum, with\n"
    "                                           L = n-4 and the byte at offset k = k mod 251 + 1\n"
    "\n"
    "Demo table (used when no --param is given):\n"
    "  Z=0 R=0  signature \"КАЛДОРИН-СИМ V1.0\", sent as its Windows-1251 bytes\n"
    "           CA C0 CB C4 CE D0 C8 CD 2D D1 C8 CC 20 56 31 2E 30\n"
    "  Z=1 R=0  IEEE 3.1415927 (DB 0F 49 40)\n"
    "  Z=1 R=1  counter\n"
    "  Z=2 R=0  KDFP 2A1B2C87 (168.42456)\n"
    "  Z=3 R=0  ASCII \"V1.2\"\n"
    "  Z=4 R=0  error 1F\n"
    "\n"
    "Example, a bus of three instruments with the demo table, at 1, 7 and 200, the one at 7\n"
    "signed otherwise:\n"
    "  parampoll-sim --link /tmp/bus --net 1 --net 7 --signature \"ПРИБОР-7 V2.0\" --net 200\n";

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "parampoll-sim: %s (see --help)\n", message.c_str());
  std::exit(2);
}

bool ParseLong(std::string_view text, int base, long min, long max, long* out) {
  if (text.empty()) return false;
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(copy.c_str(), &end, base);
  if (errno != 0 || end != copy.c_str() + copy.size() || value < min || value > max) {
    return false;
  }
  *out = value;
  return true;
}

long NumberOrDie(std::string_view text, int base, long min, long max, const char* what) {
  long value = 0;
  if (!ParseLong(text, base, min, max, &value)) {
    UsageError(std::string("bad ") + what + " '" + std::string(text) + "'");
  }
  return value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hex digits; spaces between pairs are allowed.
bool ParseHexBytes(std::string_view text, Bytes* out) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    int hi = HexDigit(text[i]);
    int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

Bytes FloatBytes(float value) {
  uint32_t bits = 0;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
          static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
}

Param ParseParamType(std::string_view type) {
  Param p;
  size_t colon = type.find(':');
  std::string_view kind = type.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? "" : type.substr(colon + 1);
  if (kind == "counter" && colon == std::string_view::npos) {
    p.kind = Param::kCounter;
  } else if (colon == std::string_view::npos) {
    UsageError("parameter type '" + std::string(type) + "' needs a value");
  } else if (kind == "float") {
    std::string copy(value);
    char* end = nullptr;
    float f = std::strtof(copy.c_str(), &end);
    if (copy.empty() || end != copy.c_str() + copy.size()) {
      UsageError("bad float '" + copy + "'");
    }
    p.data = FloatBytes(f);
  } else if (kind == "kdfp") {
    if (value.size() != 8 || !ParseHexBytes(value, &p.data)) {
      UsageError("kdfp needs 8 hex digits, got '" + std::string(value) + "'");
    }
  } else if (kind == "ascii") {
    p.data.assign(value.begin(), value.end());
  } else if (kind == "hex") {
    if (!ParseHexBytes(value, &p.data)) UsageError("bad hex bytes '" + std::string(value) + "'");
  } else if (kind == "error") {
    p.kind = Param::kError;
    p.code = static_cast<uint8_t>(NumberOrDie(value, 16, 0, 0xFF, "error code"));
  } else {
    UsageError("unknown parameter type '" + std::string(kind) + "'");
  }
  if (p.data.size() > kMaxData) UsageError("data field longer than 1016 bytes");
  return p;
}

// "Z,R,TYPE:VALUE"
void AddParam(std::string_view text, Instrument* inst) {
  size_t c1 = text.find(',');
  size_t c2 = c1 == std::string_view::npos ? c1 : text.find(',', c1 + 1);
  if (c2 == std::string_view::npos) UsageError("--param wants Z,R,TYPE");
  int z = static_cast<int>(NumberOrDie(text.substr(0, c1), 16, 0, 0xFF, "Z"));
  int r = static_cast<int>(NumberOrDie(text.substr(c1 + 1, c2 - c1 - 1), 16, 0, 0xFF, "R"));
  inst->table[{z, r}] = ParseParamType(text.substr(c2 + 1));
  inst->have_params = true;
}

// Windows-1251 bytes 80h..BFh by the Unicode character each stands for (98h stands for none).
constexpr uint16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// The Windows-1251 byte of a Unicode character; nothing when the code page lacks it.
std::optional<uint8_t> Cp1251Byte(uint32_t cp) {
  if (cp < 0x80) return static_cast<uint8_t>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<uint8_t>(cp - 0x0410 + 0xC0);  // А..я
  for (int i = 0; i < 64; ++i) {
    if (kCp1251High[i] == cp) return static_cast<uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

// A UTF-8 text (as the command line gives it) as Windows-1251 bytes, or a usage error.
Bytes Cp1251FromUtf8(std::string_view text) {
  auto not_utf8 = [&] { UsageError("signature is not UTF-8: '" + std::string(text) + "'"); };
  Bytes out;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    // Bytes in the sequence; a byte that cannot lead one gives 0.
    const size_t length = lead < 0x80   ? 1
                          : lead < 0xC0 ? 0
                          : lead < 0xE0 ? 2
                          : lead < 0xF0 ? 3
                          : lead < 0xF5 ? 4
                                        : 0;
    if (length == 0 || i + length > text.size()) not_utf8();
    constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};  // by length: no overlong forms
    uint32_t cp = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) not_utf8();
      cp = cp << 6 | (next & 0x3Fu);
    }
    if (cp < kLeast[length]) not_utf8();
    std::optional<uint8_t> byte = Cp1251Byte(cp);
    if (!byte) {
      UsageError("signature has a character Windows-1251 lacks: '" +
                 std::string(text.substr(i, length)) + "'");
    }
    out.push_back(*byte);
    i += length;
  }
  if (out.size() > kMaxData) UsageError("signature longer than 1016 bytes");
  return out;
}

void AddFault(std::string_view text, Faults* f) {
  size_t colon = text.find(':');
  std::string_view kind = text.substr(0, colon);
  std::string_view arg = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  if (text == "silent") {
    f->silent = true;
  } else if (text == "bad-checksum") {
    f->bad_checksum = true;
  } else if (text == "foreign-net") {
    f->foreign_net = true;
  } else if (kind == "pause") {
    size_t c = arg.find(':');
    if (c == std::string_view::npos) UsageError("pause wants pause:<after>:<ms>");
    f->pause_after = NumberOrDie(arg.substr(0, c), 10, 0, 65535, "pause position");
    f->pause_ms = NumberOrDie(arg.substr(c + 1), 10, 0, 60000, "pause time");
  } else if (kind == "late") {
    f->late_ms = NumberOrDie(arg, 10, 0, 60000, "late time");
  } else if (kind == "truncate") {
    f->truncate = NumberOrDie(arg, 10, 0, 65535, "truncate count");
  } else if (kind == "length") {
    f->length = NumberOrDie(arg, 10, 0, 65535, "length");
  } else if (kind == "burst") {
    f->burst = NumberOrDie(arg, 10, kBurstMin, kBurstMax, "burst size");
  } else {
    UsageError("unknown fault '" + std::string(text) + "'");
  }
}

void AddDemoTable(Instrument* inst) {
  Param signature;
  // "КАЛДОРИН-СИМ V1.0" in Windows-1251.
  signature.data = {0xCA, 0xC0, 0xCB, 0xC4, 0xCE, 0xD0, 0xC8, 0xCD, 0x2D,
                    0xD1, 0xC8, 0xCC, 0x20, 0x56, 0x31, 0x2E, 0x30};
  inst->table[{0, 0}] = signature;
  inst->table[{1, 0}] = ParseParamType("float:3.1415927");
  inst->table[{1, 1}] = ParseParamType("counter");
  inst->table[{2, 0}] = ParseParamType("kdfp:2A1B2C87");
  inst->table[{3, 0}] = ParseParamType("ascii:V1.2");
  inst->table[{4, 0}] = ParseParamType("error:1F");
}

Options ParseOptions(int argc, char** argv) {
  Options opt;
  // Options before the first --net are the first instrument's; each later --net adds one.
  opt.instruments.emplace_back();
  bool have_net = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_inline = false;
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_inline = true;
    }
    auto next = [&]() -> std::string_view {
      if (has_inline) return value;
      if (i + 1 >= argc) UsageError(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      std::exit(0);
    } else if (arg == "--version") {
      std::fputs("parampoll-sim " PARAMPOLL_VERSION "\n", stdout);
      std::exit(0);
    } else if (arg == "--link") {
      opt.link = next();
    } else if (arg == "--net") {
      const int net = static_cast<int>(NumberOrDie(next(), 10, 0, 255, "network number"));
      if (have_net) {
        for (const Instrument& inst : opt.instruments) {
          if (inst.net == net) UsageError("network number " + std::to_string(net) + " given twice");
        }
        opt.instruments.emplace_back();
      }
      opt.instruments.back().net = net;
      have_net = true;
    } else if (arg == "--param") {
      AddParam(next(), &opt.instruments.back());
    } else if (arg == "--signature") {
      opt.instruments.back().signature = Cp1251FromUtf8(next());
    } else if (arg == "--turnaround") {
      opt.turnaround_ms = NumberOrDie(next(), 10, 0, 60000, "turnaround");
    } else if (arg == "--byte-us") {
      opt.byte_us = NumberOrDie(next(), 10, 0, 1000000, "byte time");
    } else if (arg == "--fault") {
      AddFault(next(), &opt.instruments.back().faults);
    } else if (arg == "--log") {
      opt.log = true;
    } else if (arg == "--count-file") {
      opt.count_file = next();
    } else {
      UsageError("unknown option '" + std::string(argv[i]) + "'");
    }
  }
  if (opt.link.empty()) UsageError("--link PATH is required");
  for (Instrument& inst : opt.instruments) {
    if (!inst.have_params) AddDemoTable(&inst);
    if (inst.signature) {
      Param signature;
      signature.data = *inst.signature;
      inst.table[{0, 0}] = signature;
    }
  }
  return opt;
}

// ---- time ----

timespec Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

timespec AddMicros(timespec t, long long us) {
  long long ns = t.tv_nsec + (us % 1000000) * 1000;
  t.tv_sec += static_cast<time_t>(us / 1000000 + ns / 1000000000);
  t.tv_nsec = static_cast<long>(ns % 1000000000);
  return t;
}

long long MicrosBetween(timespec a, timespec b) {
  return (static_cast<long long>(b.tv_sec) - a.tv_sec) * 1000000 + (b.tv_nsec - a.tv_nsec) / 1000;
}

// ---- signals ----

volatile sig_atomic_t g_stop = 0;
int g_wake_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  g_stop = 1;
  int saved = errno;
  [[maybe_unused]] ssize_t n = write(g_wake_pipe[1], "x", 1);
  errno = saved;
}

void InstallSignals() {
  if (pipe(g_wake_pipe) != 0) {
    std::perror("parampoll-sim: pipe");
    std::exit(1);
  }
  for (int fd : g_wake_pipe) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: sleeps and waits return to see the flag
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// Sleeps until the absolute monotonic deadline. False when asked to stop meanwhile.
bool SleepUntil(const timespec& deadline) {
  for (;;) {
    if (g_stop) return false;
    int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    if (rc == 0) return !g_stop;
    if (rc != EINTR) return !g_stop;
  }
}

// ---- the simulator ----

class Simulator {
 public:
  explicit Simulator(Options opt) : opt_(std::move(opt)) {}
  ~Simulator();
  bool Start();
  int Run();

 private:
  void Log(const char* prefix, const uint8_t* data, size_t len) const;
  void WriteCount() const;
  void Extract();
  void Handle(const Bytes& request);
  Instrument* Addressed(uint8_t net);
  static Bytes BuildReply(Instrument& inst, const Bytes& request, Param** counter_param);
  bool Send(Bytes reply);
  // Writes all of `data` in as many writes as the pty wants. False on stop or a stall.
  bool WriteAll(const uint8_t* data, size_t len);

  Options opt_;
  int master_ = -1;
  int slave_ = -1;  // held open so the master never sees a hang-up when the tool closes
  bool linked_ = false;
  Bytes rx_;
  timespec last_rx_{};
  unsigned long replies_sent_ = 0;
};

Simulator::~Simulator() {
  if (linked_) unlink(opt_.link.c_str());
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

bool Simulator::Start() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    std::perror("parampoll-sim: cannot open a pseudo-terminal");
    return false;
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  const char* slave_name = ptsname(master_);
  if (slave_name == nullptr) {
    std::perror("parampoll-sim: ptsname");
    return false;
  }
  std::string slave_path = slave_name;
  slave_ = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    std::perror("parampoll-sim: cannot open the pty slave");
    return false;
  }
  // Raw: above all no echo, or the simulator would read its own replies back.
  termios tio{};
  if (tcgetattr(slave_, &tio) != 0) {
    std::perror("parampoll-sim: tcgetattr");
    return false;
  }
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  if (tcsetattr(slave_, TCSANOW, &tio) != 0) {
    std::perror("parampoll-sim: tcsetattr");
    return false;
  }

  struct stat st {};
  if (lstat(opt_.link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "parampoll-sim: %s exists and is not a symbolic link\n",
                   opt_.link.c_str());
      return false;
    }
    if (unlink(opt_.link.c_str()) != 0) {
      std::perror("parampoll-sim: cannot remove the old link");
      return false;
    }
  }
  if (symlink(slave_path.c_str(), opt_.link.c_str()) != 0) {
    std::fprintf(stderr, "parampoll-sim: cannot link %s: %s\n", opt_.link.c_str(),
                 std::strerror(errno));
    return false;
  }
  linked_ = true;
  WriteCount();
  return true;
}

void Simulator::Log(const char* prefix, const uint8_t* data, size_t len) const {
  if (!opt_.log) return;
  std::string line = prefix;
  char hex[4];
  for (size_t i = 0; i < len; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", data[i]);
    line += hex;
  }
  line += '\n';
  // One write per line keeps lines whole.
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, line.data(), line.size());
}

void Simulator::WriteCount() const {
  if (opt_.count_file.empty()) return;
  std::string tmp = opt_.count_file + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "parampoll-sim: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
    return;
  }
  std::fprintf(f, "%lu\n", replies_sent_);
  std::fclose(f);
  if (std::rename(tmp.c_str(), opt_.count_file.c_str()) != 0) {
    std::fprintf(stderr, "parampoll-sim: cannot rename to %s: %s\n", opt_.count_file.c_str(),
                 std::strerror(errno));
  }
}

int Simulator::Run() {
  std::printf("ready %s\n", opt_.link.c_str());
  std::fflush(stdout);

  while (!g_stop) {
    int timeout = -1;
    if (!rx_.empty()) {
      long long left_us = kStaleRequestMs * 1000LL - MicrosBetween(last_rx_, Now());
      timeout = left_us <= 0 ? 0 : static_cast<int>((left_us + 999) / 1000);
    }
    pollfd fds[2] = {{master_, POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
    int rc = poll(fds, 2, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      std::perror("parampoll-sim: poll");
      return 1;
    }
    if (g_stop) break;
    if (rc == 0) {
      if (!rx_.empty() && MicrosBetween(last_rx_, Now()) >= kStaleRequestMs * 1000LL) {
        Log("stale", rx_.data(), rx_.size());
        rx_.clear();
      }
      continue;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      uint8_t buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        rx_.insert(rx_.end(), buf, buf + n);
        last_rx_ = Now();
        Extract();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // With the slave held open this does not happen; do not spin on it if it does.
        std::perror("parampoll-sim: read");
        return 1;
      }
    }
  }
  return 0;
}

// Takes every complete frame off the front of rx_, skipping what cannot be one.
void Simulator::Extract() {
  Bytes skipped;
  auto skip = [&](size_t n) {
    skipped.insert(skipped.end(), rx_.begin(), rx_.begin() + static_cast<long>(n));
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(n));
  };
  while (!rx_.empty() && !g_stop) {
    if (rx_[0] != 0) {
      size_t next = 1;
      while (next < rx_.size() && rx_[next] != 0) ++next;
      skip(next);
      continue;
    }
    if (rx_.size() < 4) break;
    size_t len = rx_[2] + 256u * rx_[3];
    if (len < 4 || len + 4 > kMaxRequest) {
      skip(1);
      continue;
    }
    if (rx_.size() < len + 4) break;
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < len + 4; ++i) sum = static_cast<uint8_t>(sum + rx_[i]);
    if (sum != rx_[len + 3]) {
      skip(1);
      continue;
    }
    if (!skipped.empty()) {
      Log("skip", skipped.data(), skipped.size());
      skipped.clear();
    }
    Bytes request(rx_.begin(), rx_.begin() + static_cast<long>(len + 4));
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(len + 4));
    Log("rx", request.data(), request.size());
    Handle(request);
  }
  if (!skipped.empty()) Log("skip", skipped.data(), skipped.size());
}

Instrument* Simulator::Addressed(uint8_t net) {
  for (Instrument& inst : opt_.instruments) {
    if (inst.net == net) return &inst;
  }
  return nullptr;
}

Bytes Simulator::BuildReply(Instrument& inst, const Bytes& request, Param** counter_param) {
  uint8_t cmd = request[4];
  uint8_t z = request[5];
  uint8_t r = request[6];
  Bytes data;
  uint8_t mark = cmd;
  auto error = [&](uint8_t code) {
    mark = kErrorMark;
    data = {code};
  };
  if (cmd != kCmdReadParam) {
    error(kErrUnknownCommand);
  } else if (auto it = inst.table.find({z, r}); it == inst.table.end()) {
    error(kErrUnknownParam);
  } else if (Param& p = it->second; p.kind == Param::kError) {
    error(p.code);
  } else if (p.kind == Param::kCounter) {
    data = FloatBytes(static_cast<float>(p.counter + 1));
    *counter_param = &p;
  } else {
    data = p.data;
  }
  size_t len = data.size() + 4;
  Bytes reply = {0,
                 static_cast<uint8_t>(inst.net),
                 static_cast<uint8_t>(len),
                 static_cast<uint8_t>(len >> 8),
                 mark,
                 z,
                 r};
  reply.insert(reply.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : reply) sum = static_cast<uint8_t>(sum + b);
  reply.push_back(sum);
  return reply;
}

void Simulator::Handle(const Bytes& request) {
  // Only the addressed instrument answers; a number nobody has gets silence.
  Instrument* inst = Addressed(request[1]);
  if (inst == nullptr) return;
  timespec received = last_rx_;
  Param* counter_param = nullptr;
  Bytes reply = BuildReply(*inst, request, &counter_param);
  const Faults& f = inst->faults;
  const std::string tx = "net " + std::to_string(inst->net) + " tx";
  if (f.silent) return;

  long start_ms = f.late_ms >= 0 ? f.late_ms : opt_.turnaround_ms;
  timespec start = AddMicros(received, start_ms * 1000LL);
  auto checksum = [](Bytes& frame) {
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < frame.size(); ++i) sum = static_cast<uint8_t>(sum + frame[i]);
    frame.back() = sum;
  };

  if (f.foreign_net) reply[1] = static_cast<uint8_t>(reply[1] + 1);
  if (f.burst > 0) {
    Bytes burst(reply.begin(), reply.begin() + 7);
    size_t n = static_cast<size_t>(f.burst);
    burst[2] = static_cast<uint8_t>(n - 4);
    burst[3] = static_cast<uint8_t>((n - 4) >> 8);
    for (size_t k = 7; k < n; ++k) burst.push_back(static_cast<uint8_t>(k % 251 + 1));
    checksum(burst);
    if (!SleepUntil(start) || !WriteAll(burst.data(), burst.size())) return;
    Log(tx.c_str(), burst.data(), burst.size());
  } else {
    if (f.length >= 0) {
      reply[2] = static_cast<uint8_t>(f.length);
      reply[3] = static_cast<uint8_t>(f.length >> 8);
    }
    checksum(reply);
    if (f.bad_checksum) reply.back() = static_cast<uint8_t>(reply.back() + 1);
    if (f.truncate >= 0 && static_cast<size_t>(f.truncate) < reply.size()) {
      reply.resize(static_cast<size_t>(f.truncate));
    }
    for (size_t k = 0; k < reply.size(); ++k) {
      long long at_us = static_cast<long long>(k + 1) * opt_.byte_us;
      if (f.pause_after >= 0 && k >= static_cast<size_t>(f.pause_after)) {
        at_us += f.pause_ms * 1000LL;
      }
      if (!SleepUntil(AddMicros(start, at_us)) || !WriteAll(&reply[k], 1)) return;
    }
    Log(tx.c_str(), reply.data(), reply.size());
  }
  if (counter_param != nullptr) ++counter_param->counter;
  ++replies_sent_;
  WriteCount();
}

bool Simulator::WriteAll(const uint8_t* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(master_, data, len);
    if (n > 0) {
      data += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (g_stop) return false;
      continue;
    }
    if (n < 0 && errno != EAGAIN) {
      std::perror("parampoll-sim: write");
      return false;
    }
    // The slave's input queue is full: nobody reads. Wait a while, then drop the reply.
    pollfd fds[2] = {{master_, POLLOUT, 0}, {g_wake_pipe[0], POLLIN, 0}};
    int rc = poll(fds, 2, kWriteStallMs);
    if (g_stop) return false;
    if (rc == 0) {
      std::fprintf(stderr, "parampoll-sim: nobody reads the line, %zu bytes dropped\n", len);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt = ParseOptions(argc, argv);
  InstallSignals();
  Simulator sim(std::move(opt));
  if (!sim.Start()) return 1;
  return sim.Run();
}
