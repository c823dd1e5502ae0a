// The simulator's command line (see sim_options.h).

#include "sim_options.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace {

// SimHelpText returns this text unchanged. The ranges it gives for --net (0..255), length
// (0..65535) and burst (300..2048) are the same ranges the setters below check.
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

// A parse under way: what the options set so far, and the reason of the first bad one.
struct SimParse {
  // The options being filled. Every setter writes to instruments.back(), which always exists
  // because ParseSimOptions adds one instrument before it reads any option.
  SimOptions& out;
  // Receives the one-line reason. The first setter that fails writes it and parsing stops at once,
  // so no later option can overwrite it.
  std::string& error;
  // The first --net renumbers the instrument that already exists. Each later --net appends a new
  // one.
  bool bHaveNet = false;  // a --net seen: the next one adds an instrument
};

// Returns false after storing the message, so callers can write `return Fail(...)` in one step.
bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// The copy exists because strtol needs a NUL-terminated string, which a string_view need not be.
// Empty text is rejected first because strtol on "" returns 0 with `end` at the start, which would
// pass the end check. Since strtol skips leading whitespace and takes a sign, " 7" and "+7" are
// accepted; "7x" fails the end check.
bool ParseLong(std::string_view text, int base, long min, long max, long& out) {
  if (text.empty()) return false;
  const std::string copy(text);
  char* end = nullptr;
  // strtol sets errno only on a range error, so a stale ERANGE left by an earlier call would
  // otherwise reject a good number.
  errno = 0;
  const long value = std::strtol(copy.c_str(), &end, base);
  // On any failure `out` keeps its previous value.
  if (errno != 0 || end != copy.c_str() + copy.size() || value < min || value > max) {
    return false;
  }
  out = value;
  return true;
}

// A number in min..max, or false with "bad <what> '<text>'".
bool Number(std::string_view text, int base, long min, long max, const char* what, long& out,
            std::string& error) {
  // For example, Number("1G", 16, 0, 0xFF, "Z", ...) fails and stores the reason "bad Z '1G'".
  if (ParseLong(text, base, min, max, out)) return true;
  return Fail(error, std::string("bad ") + what + " '" + std::string(text) + "'");
}

// Returns the value of one hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hex digits; spaces between pairs are allowed.
bool ParseHexBytes(std::string_view text, SimBytes& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    // Spaces are allowed only between pairs. In "0 D" the space is read as the second digit of a
    // pair, so the parse fails.
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // An odd count of digits fails: with "ABC", the byte AB is taken, then at i=2 there is no
    // second digit. Empty text yields no bytes and true, so "hex:" gives an empty data field.
    if (i + 1 >= text.size()) return false;
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// "TYPE:VALUE" of --param.
bool ParseParamType(std::string_view type, SimParam& p, std::string& error) {
  // The split is at the first colon only, so the value may itself hold colons: "ascii:a:b" gives
  // the text "a:b".
  const size_t colon = type.find(':');
  const std::string_view kind = type.substr(0, colon);
  const std::string_view value = colon == std::string_view::npos ? "" : type.substr(colon + 1);
  // Only a bare "counter" is accepted. "counter:5" falls through every branch and is refused as an
  // unknown parameter type.
  if (kind == "counter" && colon == std::string_view::npos) {
    p.kind = SimParamKind::kCounter;
  } else if (colon == std::string_view::npos) {
    return Fail(error, "parameter type '" + std::string(type) + "' needs a value");
  } else if (kind == "float") {
    const std::string copy(value);
    char* end = nullptr;
    // The empty check is needed because strtof on "" leaves `end` at the start. strtof also takes
    // "nan" and "inf".
    const float f = std::strtof(copy.c_str(), &end);
    if (copy.empty() || end != copy.c_str() + copy.size()) {
      return Fail(error, "bad float '" + copy + "'");
    }
    p.data = FloatBytes(f);
  } else if (kind == "kdfp") {
    // The length is checked on characters before parsing. The bytes are kept in the order written:
    // "2A1B2C87" gives 2A 1B 2C 87.
    if (value.size() != 8 || !ParseHexBytes(value, p.data)) {
      return Fail(error, "kdfp needs 8 hex digits, got '" + std::string(value) + "'");
    }
  } else if (kind == "ascii") {
    // The bytes are taken exactly as given, with no code-page conversion (unlike --signature). The
    // text may be empty.
    p.data.assign(value.begin(), value.end());
  } else if (kind == "hex") {
    if (!ParseHexBytes(value, p.data)) {
      return Fail(error, "bad hex bytes '" + std::string(value) + "'");
    }
  } else if (kind == "error") {
    // The code is hex: "error:1F" gives 0x1F. The data field stays empty.
    long code = 0;
    if (!Number(value, 16, 0, 0xFF, "error code", code, error)) return false;
    p.kind = SimParamKind::kError;
    p.nCode = static_cast<uint8_t>(code);
  } else {
    return Fail(error, "unknown parameter type '" + std::string(kind) + "'");
  }
  // This limit holds for every kind, but only ascii and hex can reach it, since float and kdfp
  // give four bytes each.
  if (p.data.size() > SIM_MAX_DATA) return Fail(error, "data field longer than 1016 bytes");
  return true;
}

// --param Z,R,TYPE:VALUE
bool SetParam(SimParse& parse, std::string_view text) {
  // The third field is everything after the second comma, so it may hold commas: "1,0,ascii:a,b"
  // gives TYPE "ascii:a,b". With fewer than two commas, c2 is npos.
  const size_t c1 = text.find(',');
  const size_t c2 = c1 == std::string_view::npos ? c1 : text.find(',', c1 + 1);
  if (c2 == std::string_view::npos) return Fail(parse.error, "--param wants Z,R,TYPE");
  long z = 0;
  long r = 0;
  SimParam p;
  // Z and R are hex 0..FF ("1A,0,..." gives Z 0x1A). Evaluation stops at the first failure, so its
  // message is the one kept.
  if (!Number(text.substr(0, c1), 16, 0, 0xFF, "Z", z, parse.error) ||
      !Number(text.substr(c1 + 1, c2 - c1 - 1), 16, 0, 0xFF, "R", r, parse.error) ||
      !ParseParamType(text.substr(c2 + 1), p, parse.error)) {
    return false;
  }
  // The parameter goes to the latest instrument, the one opened by the last --net. A repeated Z,R
  // replaces the earlier entry.
  SimInstrument& inst = parse.out.instruments.back();
  inst.table[{static_cast<int>(z), static_cast<int>(r)}] = std::move(p);
  // This flag keeps ParseSimOptions from adding the demo table to this instrument.
  inst.bHaveParams = true;
  return true;
}

// --signature TEXT: UTF-8 as the command line gives it, kept as Windows-1251.
bool SetSignature(SimParse& parse, std::string_view text) {
  SimBytes bytes;
  std::string_view bad;
  // An empty `bad` means the text was not UTF-8; otherwise `bad` holds the character the code page
  // lacks.
  if (!Utf8ToCp1251(text, bytes, bad)) {
    if (bad.empty())
      return Fail(parse.error, "signature is not UTF-8: '" + std::string(text) + "'");
    return Fail(parse.error,
                "signature has a character Windows-1251 lacks: '" + std::string(bad) + "'");
  }
  // The limit is checked on the converted bytes. A Cyrillic letter is two bytes in UTF-8 but one
  // in Windows-1251.
  if (bytes.size() > SIM_MAX_DATA) return Fail(parse.error, "signature longer than 1016 bytes");
  // The signature is held apart from the table and written to Z=0 R=0 only after every option is
  // parsed. It therefore wins over the demo entry and over a --param 0,0, wherever that option
  // stands.
  parse.out.instruments.back().signature = std::move(bytes);
  return true;
}

// --fault KIND[:ARGS]
bool SetFault(SimParse& parse, std::string_view text) {
  // Faults add up on the current instrument; nothing clears one that is already set.
  SimFaults& f = parse.out.instruments.back().faults;
  std::string& error = parse.error;
  const size_t colon = text.find(':');
  const std::string_view kind = text.substr(0, colon);
  const std::string_view arg = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  // The flag kinds must match exactly, so "silent:1" ends as an unknown fault.
  if (text == "silent") {
    f.bSilent = true;
  } else if (text == "bad-checksum") {
    f.bBadChecksum = true;
  } else if (text == "foreign-net") {
    f.bForeignNet = true;
  } else if (kind == "pause") {
    // "pause:3:20" gives nPauseAfter 3 and nPauseMs 20. A missing second colon is refused before
    // any number is read.
    const size_t c = arg.find(':');
    if (c == std::string_view::npos) return Fail(error, "pause wants pause:<after>:<ms>");
    return Number(arg.substr(0, c), 10, 0, 65535, "pause position", f.nPauseAfter, error) &&
           Number(arg.substr(c + 1), 10, 0, 60000, "pause time", f.nPauseMs, error);
  } else if (kind == "late") {
    return Number(arg, 10, 0, 60000, "late time", f.nLateMs, error);
  } else if (kind == "truncate") {
    return Number(arg, 10, 0, 65535, "truncate count", f.nTruncate, error);
  } else if (kind == "length") {
    return Number(arg, 10, 0, 65535, "length", f.nLength, error);
  } else if (kind == "burst") {
    // A burst is limited to SIM_BURST_MIN..SIM_BURST_MAX bytes; outside that range it is a bad
    // burst size.
    return Number(arg, 10, SIM_BURST_MIN, SIM_BURST_MAX, "burst size", f.nBurst, error);
  } else {
    return Fail(error, "unknown fault '" + std::string(text) + "'");
  }
  return true;
}

// --net N: the first one numbers the first instrument, each later one adds an instrument.
bool SetNet(SimParse& parse, std::string_view text) {
  long net = 0;
  if (!Number(text, 10, 0, 255, "network number", net, parse.error)) return false;
  std::vector<SimInstrument>& instruments = parse.out.instruments;
  // Duplicates are checked only when an instrument is added. The first --net only renumbers the
  // sole instrument, so "--net 5 --net 1" is accepted, while "--net 7 --net 7" fails on the
  // second.
  if (parse.bHaveNet) {
    for (const SimInstrument& inst : instruments) {
      if (inst.nNet == net) {
        return Fail(parse.error, "network number " + std::to_string(net) + " given twice");
      }
    }
    instruments.emplace_back();
  }
  instruments.back().nNet = static_cast<int>(net);
  parse.bHaveNet = true;
  return true;
}

// One option of the command line: its name, whether a value follows it, what it sets (false
// with the reason in the parse's error).
struct SimOption {
  std::string_view name;
  bool bValue;
  // Options without a value receive an empty view here, or their ignored "=..." part.
  bool (*set)(SimParse& parse, std::string_view value);
};

// ParseSimOptions looks up each name by exact match. --help and --version are not listed because
// they end parsing before the lookup.
constexpr SimOption kOptions[] = {
    {"--link", true,
     [](SimParse& p, std::string_view v) {
       // A repeated --link keeps the last path given.
       p.out.strLink = v;
       return true;
     }},
    {"--net", true, SetNet},
    {"--param", true, SetParam},
    {"--signature", true, SetSignature},
    {"--turnaround", true,
     [](SimParse& p, std::string_view v) {
       return Number(v, 10, 0, 60000, "turnaround", p.out.nTurnaroundMs, p.error);
     }},
    {"--byte-us", true,
     [](SimParse& p, std::string_view v) {
       // A byte time of 0 sends every byte at the turnaround deadline, with no spacing.
       return Number(v, 10, 0, 1000000, "byte time", p.out.nByteUs, p.error);
     }},
    {"--fault", true, SetFault},
    {"--log", false,
     [](SimParse& p, std::string_view) {
       // "--log=x" is accepted; its inline value is ignored.
       p.out.bLog = true;
       return true;
     }},
    {"--count-file", true,
     [](SimParse& p, std::string_view v) {
       p.out.strCountFile = v;
       return true;
     }},
};

}  // namespace

bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error) {
  // Resetting first means an `out` that was used before starts from the defaults.
  out = SimOptions{};
  // The implicit first instrument gives --param, --signature and --fault a target before any
  // --net.
  out.instruments.emplace_back();
  SimParse parse{out, error};
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view value;
    bool has_inline = false;
    // Only arguments that start with "--" are split, and at the first '=': "--param=1,0,ascii:a=b"
    // gives the value "1,0,ascii:a=b".
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_inline = true;
    }
    // An early return skips the --link check and the table setup. An option before this one that
    // failed has already returned false.
    if (arg == "--help" || arg == "-h") {
      out.bHelp = true;
      return true;
    }
    if (arg == "--version") {
      out.bVersion = true;
      return true;
    }
    const SimOption* option = nullptr;
    for (const SimOption& o : kOptions) {
      if (o.name == arg) option = &o;
    }
    // The message quotes the whole argument, including any "=value".
    if (option == nullptr) return Fail(error, "unknown option '" + args[i] + "'");
    if (option->bValue && !has_inline) {
      // The next argument is taken as the value even when it starts with "--": "--link --log" sets
      // the link to "--log".
      if (i + 1 >= args.size()) return Fail(error, std::string(arg) + " needs a value");
      value = args[++i];
    }
    if (!option->set(parse, value)) return false;
  }
  // --link is checked only after everything else has parsed, so it may stand anywhere.
  if (out.strLink.empty()) return Fail(error, "--link PATH is required");
  for (SimInstrument& inst : out.instruments) {
    // The demo table goes in before the signature, so a --signature overrides the demo entry at
    // Z=0 R=0.
    if (!inst.bHaveParams) AddDemoTable(inst);
    if (inst.signature) {
      SimParam signature;
      signature.data = *inst.signature;
      inst.table[{0, 0}] = signature;
    }
  }
  return true;
}

// The pointer refers to static storage and stays valid for the whole run.
const char* SimHelpText() {
  return kHelp;
}
