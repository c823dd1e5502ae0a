// The simulator's frames and command line against the bytes its manual page gives
// (parampoll-sim(1): the frames' layout, the demo table, the faults, the example bus). The
// expected frames are typed in as the page writes bytes, their checksums summed by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim_frames.h"
#include "sim_options.h"

namespace {

using Args = std::vector<std::string>;

// "00 01 0A" as bytes, the way the page writes them.
SimBytes Hex(std::string_view text) {
  SimBytes bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    ++i;
  }
  return bytes;
}

std::string HexText(std::span<const uint8_t> bytes) {
  std::string text;
  char hex[4];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%s%02X", text.empty() ? "" : " ", b);
    text += hex;
  }
  return text;
}

// The options of a command line (after the program's name) that must be good.
SimOptions Parsed(const Args& args) {
  SimOptions options;
  std::string error;
  EXPECT_TRUE(ParseSimOptions(args, options, error)) << error;
  return options;
}

// An instrument's table and faults in one comparable line: "Z,R=data" each, by Z and R.
std::string Describe(const SimInstrument& inst) {
  std::string text = "net " + std::to_string(inst.nNet) + ":";
  char address[8];
  for (const auto& [zr, param] : inst.table) {
    std::snprintf(address, sizeof address, " %02X,%02X=", zr.first, zr.second);
    text += address;
    if (param.kind == SimParamKind::kCounter) {
      text += "counter";
    } else if (param.kind == SimParamKind::kError) {
      text += "error " + HexText(std::vector<uint8_t>{param.nCode});
    } else {
      text += HexText(param.data);
    }
  }
  const SimFaults& f = inst.faults;
  if (f.bSilent) text += " silent";
  if (f.bBadChecksum) text += " bad-checksum";
  if (f.bForeignNet) text += " foreign-net";
  if (f.nPauseAfter >= 0) {
    text += " pause=" + std::to_string(f.nPauseAfter) + "/" + std::to_string(f.nPauseMs);
  }
  if (f.nLateMs >= 0) text += " late=" + std::to_string(f.nLateMs);
  if (f.nTruncate >= 0) text += " truncate=" + std::to_string(f.nTruncate);
  if (f.nLength >= 0) text += " length=" + std::to_string(f.nLength);
  if (f.nBurst > 0) text += " burst=" + std::to_string(f.nBurst);
  return text;
}

std::string Describe(const SimOptions& o) {
  if (o.bHelp) return "help";
  if (o.bVersion) return "version";
  std::string text = "link=" + o.strLink + " turnaround=" + std::to_string(o.nTurnaroundMs) +
                     " byte-us=" + std::to_string(o.nByteUs) + (o.bLog ? " log" : "") +
                     (o.strCountFile.empty() ? "" : " count=" + o.strCountFile);
  for (const SimInstrument& inst : o.instruments) text += " | " + Describe(inst);
  return text;
}

// The page's demo table, its values as bytes: the signature "КАЛДОРИН-СИМ V1.0", IEEE
// 3.1415927 (DB 0F 49 40), the counter, KDFP 2A1B2C87, ASCII "V1.2", error 1F.
const std::string kDemoSignature = " 00,00=CA C0 CB C4 CE D0 C8 CD 2D D1 C8 CC 20 56 31 2E 30";
const std::string kDemoValues =
    " 01,00=DB 0F 49 40 01,01=counter 02,00=2A 1B 2C 87 03,00=56 31 2E 32 04,00=error 1F";
const std::string kDemoTable = kDemoSignature + kDemoValues;

}  // namespace

// request  00 net L L cmd Z R [data] cs
// reply    00 net L L 10 Z R <data> cs
// error    00 net 05 00 40 Z R <code> cs   code 01: unknown command, 02: unknown parameter
TEST(SimFrames, AnswersTheDemoTableAsThePageGivesIt) {
  struct Case {
    const char* what;
    uint32_t nCounted;  // replies the parameter has counted before this one
    std::string_view request;
    std::string_view reply;
  };
  const Case cases[] = {
      {"Z=0 R=0 the signature", 0, "00 01 04 00 10 00 00 15",
       "00 01 15 00 10 00 00 CA C0 CB C4 CE D0 C8 CD 2D D1 C8 CC 20 56 31 2E 30 09"},
      {"Z=1 R=0 IEEE 3.1415927", 0, "00 01 04 00 10 01 00 16",
       "00 01 08 00 10 01 00 DB 0F 49 40 8D"},
      {"Z=1 R=1 counter, first reply: IEEE 1", 0, "00 01 04 00 10 01 01 17",
       "00 01 08 00 10 01 01 00 00 80 3F DA"},
      {"Z=1 R=1 counter, second reply: IEEE 2", 1, "00 01 04 00 10 01 01 17",
       "00 01 08 00 10 01 01 00 00 00 40 5B"},
      {"Z=2 R=0 KDFP 2A1B2C87", 0, "00 01 04 00 10 02 00 17",
       "00 01 08 00 10 02 00 2A 1B 2C 87 13"},
      {"Z=3 R=0 ASCII V1.2", 0, "00 01 04 00 10 03 00 18", "00 01 08 00 10 03 00 56 31 2E 32 03"},
      {"Z=4 R=0 error 1F", 0, "00 01 04 00 10 04 00 19", "00 01 05 00 40 04 00 1F 69"},
      {"unknown parameter: error 02", 0, "00 01 04 00 10 09 09 27", "00 01 05 00 40 09 09 02 5A"},
      {"unknown command 11: error 01", 0, "00 01 04 00 11 01 00 17", "00 01 05 00 40 01 00 01 48"},
      {"a request with data", 0, "00 01 06 00 10 01 00 05 06 23",
       "00 01 08 00 10 01 00 DB 0F 49 40 8D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without --param an instrument has the demo table.
    SimOptions options = Parsed({"--link", "tty"});
    ASSERT_EQ(options.instruments.size(), 1u);
    SimInstrument& inst = options.instruments[0];
    inst.table.at({1, 1}).nCounter = c.nCounted;
    const SimBytes request = Hex(c.request);
    const SimBytes expected = Hex(c.reply);

    const SimScan scan = ScanRequest(request);
    EXPECT_EQ(scan.kind, SimScan::kRequest);
    EXPECT_EQ(scan.nBytes, request.size());
    ASSERT_EQ(AddressedInstrument(options.instruments, request), &inst);
    const SimReply reply = BuildReply(inst, request);
    EXPECT_EQ(HexText(reply.frame), HexText(expected));
    // The page's counter is Z=1 R=1: its reply counts once it is sent.
    EXPECT_EQ(reply.bCounter, request[5] == 1 && request[6] == 1);
    // No fault: the bytes go out as built.
    EXPECT_EQ(HexText(WireReply(reply.frame, SimFaults{})), HexText(expected));
  }
}

TEST(SimFrames, ChecksumIsTheSumOfTheBytesBeforeItMod256) {
  struct Case {
    std::string_view bytes;
    uint8_t nSum;
  };
  const Case cases[] = {
      {"", 0x00},
      {"00 01 04 00 10 01 00", 0x16},
      {"FF 01", 0x00},
      {"FF FF FF", 0xFD},
      {"00 01 15 00 10 00 00 CA C0 CB C4 CE D0 C8 CD 2D D1 C8 CC 20 56 31 2E 30", 0x09},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SimChecksum(Hex(c.bytes)), c.nSum) << c.bytes;
  }
}

// Only well-formed requests (byte 0 = 00, right checksum) are taken; bytes that cannot start
// a frame are skipped, up to the next 00.
TEST(SimFrames, FindsRequestsInTheLinesBytes) {
  struct Case {
    const char* what;
    std::string_view bytes;
    SimScan::Kind kind;
    size_t nBytes;
  };
  const Case cases[] = {
      {"a request", "00 01 04 00 10 01 00 16", SimScan::kRequest, 8},
      {"a request, the next one behind it", "00 01 04 00 10 01 00 16 00 01", SimScan::kRequest, 8},
      {"wrong checksum", "00 01 04 00 10 01 00 17", SimScan::kSkip, 1},
      {"noise before a request", "FF 55 00 01 04 00 10 01 00 16", SimScan::kSkip, 2},
      {"length below 4", "00 01 03 00 10 01 00 15", SimScan::kSkip, 1},
      {"length announcing 1025 bytes", "00 01 FD 03 10 01 00", SimScan::kSkip, 1},
      {"length announcing 1024 bytes: wait", "00 01 FC 03 10 01 00", SimScan::kNeedMore, 0},
      {"a partial request", "00 01 04 00 10 01", SimScan::kNeedMore, 0},
      {"no length yet", "00 01", SimScan::kNeedMore, 0},
      {"nothing", "", SimScan::kNeedMore, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SimScan scan = ScanRequest(Hex(c.bytes));
    EXPECT_EQ(scan.kind, c.kind);
    EXPECT_EQ(scan.nBytes, c.nBytes);
  }
}

// The page's example: a bus of three with the demo table at 1, 7 and 200, the one at 7
// signed "ПРИБОР-7 V2.0". Only the addressed instrument answers; another number gets silence.
TEST(SimFrames, OnlyTheAddressedInstrumentOfABusAnswers) {
  SimOptions options = Parsed({"--link", "bus", "--net", "1", "--net", "7", "--signature",
                               "ПРИБОР-7 V2.0", "--net", "200"});
  struct Case {
    const char* what;
    std::string_view request;
    std::string_view reply;  // empty: silence
  };
  const Case cases[] = {
      {"7: its signature", "00 07 04 00 10 00 00 1B",
       "00 07 11 00 10 00 00 CF D0 C8 C1 CE D0 2D 37 20 56 32 2E 30 58"},
      {"1: the demo signature", "00 01 04 00 10 00 00 15",
       "00 01 15 00 10 00 00 CA C0 CB C4 CE D0 C8 CD 2D D1 C8 CC 20 56 31 2E 30 09"},
      {"200: IEEE 3.1415927", "00 C8 04 00 10 01 00 DD", "00 C8 08 00 10 01 00 DB 0F 49 40 54"},
      {"2: nobody", "00 02 04 00 10 01 00 17", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SimBytes request = Hex(c.request);
    ASSERT_EQ(ScanRequest(request).kind, SimScan::kRequest);
    const SimInstrument* inst = AddressedInstrument(options.instruments, request);
    if (c.reply.empty()) {
      EXPECT_EQ(inst, nullptr);
      continue;
    }
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(HexText(BuildReply(*inst, request).frame), HexText(Hex(c.reply)));
  }
}

// --fault as it changes the bytes of the reply to Z=1 R=0 (00 01 08 00 10 01 00 DB 0F 49 40
// 8D); silence and timing are the line's, and leave the bytes as they are.
TEST(SimFrames, FaultsChangeTheReplysBytesAsThePageSays) {
  struct Case {
    Args faults;
    std::string_view wire;
  };
  const Case cases[] = {
      {{}, "00 01 08 00 10 01 00 DB 0F 49 40 8D"},
      {{"silent", "pause:3:40", "late:7"}, "00 01 08 00 10 01 00 DB 0F 49 40 8D"},
      {{"bad-checksum"}, "00 01 08 00 10 01 00 DB 0F 49 40 8E"},
      {{"foreign-net"}, "00 02 08 00 10 01 00 DB 0F 49 40 8E"},
      {{"foreign-net", "bad-checksum"}, "00 02 08 00 10 01 00 DB 0F 49 40 8F"},
      {{"truncate:5"}, "00 01 08 00 10"},
      {{"truncate:40"}, "00 01 08 00 10 01 00 DB 0F 49 40 8D"},
      {{"length:300"}, "00 01 2C 01 10 01 00 DB 0F 49 40 B2"},
      {{"length:300", "truncate:4"}, "00 01 2C 01"},
  };
  const SimBytes request = Hex("00 01 04 00 10 01 00 16");
  for (const Case& c : cases) {
    Args args = {"--link", "tty"};
    for (const std::string& fault : c.faults) args.insert(args.end(), {"--fault", fault});
    const SimOptions options = Parsed(args);
    const SimInstrument& inst = options.instruments.at(0);
    EXPECT_EQ(HexText(WireReply(BuildReply(inst, request).frame, inst.faults)),
              HexText(Hex(c.wire)))
        << Describe(inst);
  }

  // burst:300: 00 net L L 10 Z R, filler, checksum, L = n-4, the byte at offset k = k mod
  // 251 + 1; the checksum covers them all.
  const SimOptions options = Parsed({"--link", "tty", "--fault", "burst:300"});
  const SimBytes burst =
      WireReply(BuildReply(options.instruments[0], request).frame, options.instruments[0].faults);
  ASSERT_EQ(burst.size(), 300u);
  EXPECT_EQ(HexText(std::span(burst).first(8)), "00 01 28 01 10 01 00 08");
  EXPECT_EQ(burst[250], 0xFB);
  EXPECT_EQ(burst[251], 0x01);
  EXPECT_EQ(burst[298], 0x30);
  EXPECT_EQ(burst[299], 0x41);
}

TEST(SimOptions, ParsesCommandLines) {
  struct Case {
    Args args;
    std::string expected;
  };
  const Case cases[] = {
      {{"--link", "tty"}, "link=tty turnaround=2 byte-us=1042 | net 1:" + kDemoTable},
      // The page's example bus: each --signature replaces its instrument's Z=0 R=0 only.
      {{"--link", "bus", "--net", "1", "--net", "7", "--signature", "ПРИБОР-7 V2.0", "--net",
        "200"},
       "link=bus turnaround=2 byte-us=1042 | net 1:" + kDemoTable +
           " | net 7:" + " 00,00=CF D0 C8 C1 CE D0 2D 37 20 56 32 2E 30" + kDemoValues +
           " | net 200:" + kDemoTable},
      // Options before the first --net are the first instrument's, each --net's after it
      // that one's; a --param replaces the demo table; the line's options anywhere.
      {{"--link=tty",
        "--param",
        "1,0,float:2.5",
        "--param",
        "4,0,error:1f",
        "--fault",
        "silent",
        "--net",
        "5",
        "--param",
        "1,1,counter",
        "--turnaround",
        "0",
        "--net",
        "6",
        "--param",
        "0a,FF,hex:0D0A 11",
        "--param",
        "2,0,kdfp:2A1B2C87",
        "--param",
        "3,0,ascii:V1.2",
        "--signature",
        "Ёж",
        "--fault",
        "pause:3:40",
        "--fault",
        "late:7",
        "--fault",
        "foreign-net",
        "--byte-us=100",
        "--log",
        "--count-file",
        "count"},
       "link=tty turnaround=0 byte-us=100 log count=count | net 5: 01,00=00 00 20 40 "
       "01,01=counter 04,00=error 1F silent | net 6: 00,00=A8 E6 02,00=2A 1B 2C 87 "
       "03,00=56 31 2E 32 0A,FF=0D 0A 11 foreign-net pause=3/40 late=7"},
      // --help and --version end the parsing where they stand, --link or not.
      {{"--help", "--net", "999"}, "help"},
      {{"--link", "tty", "-h"}, "help"},
      {{"--net", "7", "--version", "--bogus"}, "version"},
  };
  for (const Case& c : cases) {
    SimOptions options;
    std::string error;
    ASSERT_TRUE(ParseSimOptions(c.args, options, error)) << c.expected << ": " << error;
    EXPECT_EQ(Describe(options), c.expected);
  }
}

TEST(SimOptions, RefusesBadCommandLines) {
  struct Case {
    Args args;
    std::string error;
  };
  const Case cases[] = {
      {{"--link", "bus", "--net", "7", "--net", "1", "--net", "7"}, "network number 7 given twice"},
      {{"--link", "bus", "--net", "256"}, "bad network number '256'"},
      {{"--link", "bus", "--bogus"}, "unknown option '--bogus'"},
      {{"--link", "bus", "--bogus=1"}, "unknown option '--bogus=1'"},
      {{"--bogus", "--help"}, "unknown option '--bogus'"},
      {{"--net", "3"}, "--link PATH is required"},
      {{"--link"}, "--link needs a value"},
      {{"--link", "bus", "--param", "1,0"}, "--param wants Z,R,TYPE"},
      {{"--link", "bus", "--param", "100,0,counter"}, "bad Z '100'"},
      {{"--link", "bus", "--param", "1,0,float:x"}, "bad float 'x'"},
      {{"--link", "bus", "--param", "1,0,kdfp:2A1B"}, "kdfp needs 8 hex digits, got '2A1B'"},
      {{"--link", "bus", "--param", "1,0,float"}, "parameter type 'float' needs a value"},
      {{"--link", "bus", "--signature", "中"},
       "signature has a character Windows-1251 lacks: '中'"},
      {{"--link", "bus", "--signature", "A\xC3"}, "signature is not UTF-8: 'A\xC3'"},
      {{"--link", "bus", "--signature", "\xC0\x80"}, "signature is not UTF-8: '\xC0\x80'"},
      {{"--link", "bus", "--fault", "burst:299"}, "bad burst size '299'"},
      {{"--link", "bus", "--fault", "pause:3"}, "pause wants pause:<after>:<ms>"},
      {{"--link", "bus", "--fault", "wobble"}, "unknown fault 'wobble'"},
  };
  for (const Case& c : cases) {
    SimOptions options;
    std::string error;
    EXPECT_FALSE(ParseSimOptions(c.args, options, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}
