// Why an exchange failed, told from what really came over a pseudo-terminal from the
// simulator misbehaving on purpose.
#include "exchange_explain.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "cp1251.h"
#include "cp1251_text.h"
#include "instrument_port.h"
#include "serial_line.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace {

// One fault scenario: the simulator's arguments, the network number and Z, R put in the request,
// the class expected, a prefix the text must start with and a piece it must contain; an empty
// string passes either check, since std::string finds it at position 0.
struct Case {
  const char* name;
  std::vector<std::string> sim_args;
  int net, z, r;
  int klass;
  const char* text_start;  // UTF-8
  const char* text_part;   // UTF-8, somewhere in the text
};

class ExplainTest : public ::testing::TestWithParam<Case> {};

// Lets GoogleTest print a failing parameter by its row name.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace

// The explanation reads the same port object the exchange just used, so it judges from the frames
// and failure that exchange left behind.
TEST_P(ExplainTest, ClassTextAndHint) {
  const Case& c = GetParam();
  SimProcess sim(c.sim_args);
  ASSERT_TRUE(sim.ok());
  CInstrumentPort port(DefaultSerialLine());
  const PortAddress where{7, sim.device()};
  const int result = port.Exchange(where, c.net, CMD_READ_PARAM, c.z, c.r, 0);
  const ExchangeExplanation e = ExplainExchange(port, result, c.net, c.z, c.r);
  EXPECT_EQ(e.nClass, c.klass) << Utf8FromCp1251(e.strText);
  // rfind(s, 0) == 0 holds only when the text begins with s.
  EXPECT_EQ(e.strText.rfind(W(c.text_start), 0), 0u) << Utf8FromCp1251(e.strText);
  EXPECT_NE(e.strText.find(W(c.text_part)), std::string::npos) << Utf8FromCp1251(e.strText);
  // A hint is expected exactly when something went wrong.
  EXPECT_EQ(e.strHint.empty(), c.klass == EXPLAIN_OK);
}

// The final lambda names each instance after its row, so names must stay unique identifiers;
// OtherInstrument asks net 2 of a simulator answering net 1, and AddressOutOfRange asks a Z wider
// than the request's one byte, so the valid reply cannot match it.
INSTANTIATE_TEST_SUITE_P(
    Faults, ExplainTest,
    testing::Values(
        Case{"Valid", {}, 1, 1, 0, EXPLAIN_OK, "", ""},
        Case{"Silent", {"--fault", "silent"}, 1, 1, 0, EXPLAIN_SILENT, "Ответа нет", "200 мс"},
        Case{"OtherInstrument", {}, 2, 1, 0, EXPLAIN_SILENT, "Ответа нет", "200 мс"},
        // 12 bytes are due; 5 come, then the line falls silent.
        Case{"Truncated",
             {"--fault", "truncate:5"},
             1,
             1,
             0,
             EXPLAIN_PARTIAL,
             "Пришло байт: 5, но не целый пакет (00, 01, 08, 00, 10)",
             "пауза больше 40 мс"},
        Case{"PauseCutsTheReply",
             {"--fault", "pause:9:80"},
             1,
             1,
             0,
             EXPLAIN_PARTIAL,
             "Пришло байт: 9,",
             "пауза больше 40 мс"},
        // 30 ms a byte: no silence ends the read, the 200 ms limit does.
        Case{"SlowLine",
             {"--byte-us", "30000"},
             1,
             1,
             0,
             EXPLAIN_PARTIAL,
             "Пришло байт: ",
             "граница 200 мс"},
        Case{"BadChecksum",
             {"--fault", "bad-checksum"},
             1,
             1,
             0,
             EXPLAIN_CHECKSUM,
             "Пакет пришёл целым, но с неверной контрольной суммой",
             "ожидалась 8Dh, пришла 8Eh"},
        Case{"ForeignNet",
             {"--fault", "foreign-net"},
             1,
             1,
             0,
             EXPLAIN_FOREIGN,
             "Пришёл верный пакет, но для другого запроса",
             "сетевой номер 2, Z=01h, R=00h вместо сетевой номер 1, Z=01h, R=00h"},
        Case{"AddressOutOfRange",
             {},
             1,
             0x101,
             0,
             EXPLAIN_FOREIGN,
             "Пришёл верный пакет",
             "вместо запрошенного"},
        Case{"InstrumentError",
             {},
             1,
             4,
             0,
             EXPLAIN_INSTRUMENT_ERROR,
             "Прибор ответил ошибкой 1Fh",
             ""}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// The temporary directory holds no file named absent, so opening port 8 fails and the text must
// name COM8 with that path.
TEST(ExplainPort, AbsentDeviceNamesTheDeviceAndTheReason) {
  TempDir dir;
  CInstrumentPort port(DefaultSerialLine());
  const PortAddress where{8, dir.File("absent")};
  const int result = port.Exchange(where, 1, CMD_READ_PARAM, 0, 0, 0);
  const ExchangeExplanation e = ExplainExchange(port, result, 1, 0, 0);
  EXPECT_EQ(e.nClass, EXPLAIN_PORT);
  EXPECT_EQ(e.strText.rfind("COM8 (" + dir.File("absent") + ")", 0), 0u);
  EXPECT_EQ(e.strHint, W("Проверьте, что адаптер подключён и выбран нужный COM-порт."));
}

// Each way a network port fails has a hint of its own, different from the local ones.
TEST(ExplainPort, NetworkFailuresHaveTheirHints) {
  // No exchange runs here: the fields a failed open would set are filled in by hand.
  ExchangeFrames port;
  port.m_nPortNumber = 2;
  port.m_strDevice = "tcp://gw:4001";
  std::vector<std::string> hints;
  // Eleven kinds; each hint is checked against every earlier one, so all eleven must be pairwise
  // different.
  for (const int kind : {PORT_NOT_FOUND, PORT_NO_PERMISSION, PORT_BUSY, PORT_NOT_TERMINAL,
                         PORT_OTHER, PORT_NET_BAD_NAME, PORT_NET_UNRESOLVED, PORT_NET_REFUSED,
                         PORT_NET_TIMEOUT, PORT_NET_CLOSED, PORT_NET_SETTINGS}) {
    // Reset on every pass so nothing set for the previous kind carries over.
    port.m_portFailure = PortFailure{};
    port.m_portFailure.nKind = kind;
    port.m_portFailure.strDevice = port.m_strDevice;
    const ExchangeExplanation e = ExplainExchange(port, EXCH_PORT_ERROR, 1, 0, 0);
    EXPECT_EQ(e.nClass, EXPLAIN_PORT);
    EXPECT_EQ(e.strText.rfind("COM2 (tcp://gw:4001): ", 0), 0u) << Utf8FromCp1251(e.strText);
    for (const std::string& other : hints) EXPECT_NE(e.strHint, other) << kind;
    hints.push_back(e.strHint);
  }
  // A bad name tells how a network port is written.
  EXPECT_NE(hints[5].find("tcp://"), std::string::npos);
}

// Silence on a network port counts the delay allowance in the time waited, and points at the
// line behind the server and at the allowance.
TEST(ExplainNetwork, SilenceCountsTheAllowance) {
  struct Row {
    const char* device;
    const char* text;
  };
  // The second device asks for a 150 ms delay, so the time waited is 200 + 150 = 350 ms, and the
  // text shows both parts.
  const Row rows[] = {
      {"tcp://gw:4001", "Ответа нет: за 200 мс не пришло ни одного байта."},
      {"rfc2217://gw:4001?delay=150",
       "Ответа нет: за 350 мс (200 мс и 150 мс на сеть) не пришло ни одного байта."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.device);
    ExchangeFrames port;
    port.m_nPortNumber = 1;
    port.m_strDevice = row.device;
    // With EXCH_NO_REPLY this matches what a read that received no byte leaves.
    port.m_replyCheck.nFault = REPLY_SILENT;
    const ExchangeExplanation e = ExplainExchange(port, EXCH_NO_REPLY, 1, 0, 0);
    EXPECT_EQ(e.nClass, EXPLAIN_SILENT);
    EXPECT_EQ(Utf8FromCp1251(e.strText), row.text);
    // Both hints point at ?delay=, including the device that gives none.
    EXPECT_NE(Utf8FromCp1251(e.strHint).find("?delay="), std::string::npos);
  }
}
