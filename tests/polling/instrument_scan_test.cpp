// The scan of a line for its instruments: what counts as found, the range, the progress, the
// port failure that ends it and the stop, on a scripted line; then over a pseudo-terminal with
// the simulator answering and a stop from another thread.
#include "instrument_scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cp1251_text.h"
#include "scripted_line.h"
#include "serial_line.h"
#include "sim_process.h"

namespace {

// A scripted line that can be interrupted, and runs `during_read` inside the read of each
// exchange (0, 1, ...), as a stop from another thread would fall while the line waits.
class InterruptibleLine : public ScriptedLine {
 public:
  std::function<void(int exchange)> during_read;

  size_t Read(uint8_t* buf, size_t len) override {
    if (during_read) during_read(reads_);
    ++reads_;
    // Interrupted, a read without a byte ends empty; a reply on its way is taken whole, as the
    // platform lines do.
    return ScriptedLine::Read(buf, len);
  }
  void Interrupt() override { interrupted_ = true; }
  void ClearInterrupt() override { interrupted_ = false; }
  bool Interrupted() const override { return interrupted_; }

 private:
  int reads_ = 0;
  bool interrupted_ = false;
};

// Everything a scan told its sink, in order.
struct Recorder : IScanSink {
  struct Net {
    int net, asked, total;
    bool operator==(const Net&) const = default;
  };
  std::vector<Net> nets;
  std::vector<FoundInstrument> found;

  void OnScanNet(int nNetNumber, int nAsked, int nTotal) override {
    nets.push_back({nNetNumber, nAsked, nTotal});
  }
  void OnInstrumentFound(const FoundInstrument& f) override { found.push_back(f); }
};

// The signature request: 00 net 04 00 10 00 00 sum.
Bytes SignatureRequest(int net) {
  return MakeFrame(net, 0x10, 0, 0, {});
}

constexpr const char kDevice[] = "/dev/ttyUSB3";

class InstrumentScanTest : public ::testing::Test {
 protected:
  InterruptibleLine line;
  CInstrumentScan scan{line, 3, kDevice};
  Recorder sink;
};

}  // namespace

// Whatever answers is found with what the window would show for it: a signature, the
// instrument's own error, a reply that fails the check (cut short, wrong checksum, for
// another address). Silence and bytes without a frame are nobody. Every request is the
// signature's, to its own network number, on the device given.
TEST_F(InstrumentScanTest, FindsWhatAnswersWithItsResult) {
  struct Net {
    Bytes reply;
    int result;  // -1: not found
    std::string value;
  };
  Bytes cut = AsciiReply(4, 0, 0, "ABC");
  cut.resize(cut.size() - 2);
  Bytes bad_sum = AsciiReply(5, 0, 0, "ABC");
  ++bad_sum.back();
  const Net nets[] = {
      {{}, -1, ""},  // 0: silence
      {AsciiReply(1, 0, 0, W("КАЛДОРИН-СИМ V1.0")), EXCH_OK, W("КАЛДОРИН-СИМ V1.0")},
      {Bytes{0x55}, -1, ""},                                           // 2: a byte, no frame
      {ErrorReply(3, 0, 0, 0x1F), 0x1F, W("Ошибка 1Fh")},              // 3: its own error
      {cut, EXCH_BAD_FRAME, W("Ошибка пакета")},                       // 4: cut short
      {bad_sum, EXCH_BAD_FRAME, W("Ошибка пакета")},                   // 5: wrong checksum
      {AsciiReply(7, 0, 0, "X"), EXCH_BAD_FRAME, W("Ошибка пакета")},  // 6: another address
      {AsciiReply(7, 0, 0, ""), EXCH_OK, ""},                          // 7: an empty text
  };
  for (const Net& n : nets) line.Reply(n.reply);

  const ScanOutcome outcome = scan.Run(0, 7, &sink);

  EXPECT_EQ(outcome.nEnd, SCAN_COMPLETE);
  EXPECT_EQ(outcome.nAsked, 8);
  std::vector<FoundInstrument> expected;
  for (int net = 0; net < 8; ++net) {
    if (nets[net].result >= 0) {
      FoundInstrument f;
      f.nNetNumber = net;
      f.nResult = nets[net].result;
      f.strValue = nets[net].value;
      expected.push_back(f);
    }
    EXPECT_EQ(line.requests.at(net), SignatureRequest(net)) << "net " << net;
  }
  ASSERT_EQ(outcome.found.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("found " + std::to_string(i));
    EXPECT_EQ(outcome.found[i].nNetNumber, expected[i].nNetNumber);
    EXPECT_EQ(outcome.found[i].nResult, expected[i].nResult);
    EXPECT_EQ(outcome.found[i].strValue, expected[i].strValue);
    EXPECT_EQ(outcome.found[i].Signature(),
              expected[i].nResult == EXCH_OK ? expected[i].strValue : "");
    EXPECT_EQ(sink.found.at(i).nNetNumber, expected[i].nNetNumber);  // told as found
    // The poll it was found by.
    EXPECT_EQ(outcome.found[i].nZ, SCAN_Z);
    EXPECT_EQ(outcome.found[i].nR, SCAN_R);
    EXPECT_EQ(outcome.found[i].nDataType, DATA_ASCII);
    EXPECT_EQ(outcome.found[i].exchange.m_txFrame[1], expected[i].nNetNumber);
  }
  EXPECT_EQ(line.opened_devices, std::vector<std::string>(8, kDevice));
  EXPECT_TRUE(outcome.strPortFailure.empty());
}

// The range: clamped to 0..255, a single number, an empty one; the progress names each
// number before it is asked, with the count asked before it.
TEST_F(InstrumentScanTest, AsksTheRangeInOrderAndTellsTheProgress) {
  struct Case {
    int first, last;
    std::vector<int> asked;
  };
  const Case cases[] = {
      {5, 5, {5}},
      {-3, 1, {0, 1}},
      {253, 400, {253, 254, 255}},
      {10, 9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    InterruptibleLine fresh;
    CInstrumentScan s(fresh, 1, kDevice);
    Recorder r;
    const ScanOutcome outcome = s.Run(c.first, c.last, &r);
    EXPECT_EQ(outcome.nEnd, SCAN_COMPLETE);
    EXPECT_EQ(outcome.nAsked, static_cast<int>(c.asked.size()));
    std::vector<Recorder::Net> nets;
    std::vector<Bytes> requests;
    for (size_t i = 0; i < c.asked.size(); ++i) {
      nets.push_back({c.asked[i], static_cast<int>(i), static_cast<int>(c.asked.size())});
      requests.push_back(SignatureRequest(c.asked[i]));
    }
    EXPECT_EQ(r.nets, nets);
    EXPECT_EQ(fresh.requests, requests);
  }
}

// A port that does not open ends the scan at once with its failure, whether at the first
// number or later (an adapter pulled out): nothing more is tried, what was found stays.
TEST_F(InstrumentScanTest, PortFailureEndsTheScan) {
  for (int failing : {0, 2}) {
    SCOPED_TRACE("failing at exchange " + std::to_string(failing));
    InterruptibleLine fresh;
    for (int i = 0; i < failing; ++i) fresh.Reply(AsciiReply(10 + i, 0, 0, "A"));
    fresh.PortFails();
    CInstrumentScan s(fresh, 3, kDevice);
    Recorder r;
    const ScanOutcome outcome = s.Run(10, 255, &r);
    EXPECT_EQ(outcome.nEnd, SCAN_PORT_ERROR);
    EXPECT_EQ(outcome.nAsked, failing);
    EXPECT_EQ(outcome.found.size(), static_cast<size_t>(failing));
    EXPECT_EQ(fresh.opened_devices.size(), static_cast<size_t>(failing + 1));
    EXPECT_EQ(outcome.portFailure.nKind, PORT_OTHER);  // the line could not tell why
    EXPECT_EQ(outcome.strPortFailure.rfind("COM3", 0), 0u) << outcome.strPortFailure;
    EXPECT_EQ(r.nets.size(), static_cast<size_t>(failing + 1));
  }
}

// A stop ends the scan where it falls: before the run (nothing is opened), while a silent
// number waits (that number counts as not asked), while a reply comes (the reply is taken and
// found). The line's interrupt from a signal handler stops it the same way and stays set.
TEST_F(InstrumentScanTest, StopEndsTheScanWhereItFalls) {
  struct Case {
    const char* name;
    int stop_in_read;   // -1: before the run
    bool by_line;       // the line's Interrupt instead of Stop
    bool reply_on_way;  // the exchange the stop falls in has a reply coming
    int asked;
    size_t found;
  };
  const Case cases[] = {
      {"before the run", -1, false, false, 0, 0},
      {"line interrupted before the run", -1, true, false, 0, 0},
      {"in a silent exchange", 2, false, false, 2, 1},
      {"line interrupted in a silent exchange", 2, true, false, 2, 1},
      {"while a reply comes", 2, false, true, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InterruptibleLine fresh;
    CInstrumentScan s(fresh, 1, kDevice);
    fresh.Silence();
    fresh.Reply(AsciiReply(1, 0, 0, "A"));
    if (c.reply_on_way)
      fresh.Reply(AsciiReply(2, 0, 0, "B"));
    else
      fresh.Silence();
    for (int i = 0; i < 5; ++i) fresh.Reply(AsciiReply(3 + i, 0, 0, "C"));
    auto stop = [&] {
      if (c.by_line)
        fresh.Interrupt();
      else
        s.Stop();
    };
    if (c.stop_in_read < 0) stop();
    fresh.during_read = [&](int exchange) {
      if (exchange == c.stop_in_read) stop();
    };
    const ScanOutcome outcome = s.Run(0, 255, nullptr);
    EXPECT_EQ(outcome.nEnd, SCAN_STOPPED);
    EXPECT_EQ(outcome.nAsked, c.asked);
    EXPECT_EQ(outcome.found.size(), c.found);
    EXPECT_EQ(fresh.opened_devices.size(), c.stop_in_read < 0 ? 0u : 3u);
    EXPECT_TRUE(fresh.Interrupted());  // left for the caller to clear
    EXPECT_TRUE(s.StopRequested());
  }
}

// Over a pseudo-terminal: the simulator at network number 7 is found with its signature
// among silent neighbours; one at 3 whose signature is an error reply is found with it.
TEST(InstrumentScanPtyTest, FindsTheSimulatorAmongSilentNumbers) {
  struct Case {
    std::vector<std::string> args;
    int net;
    int result;
    std::string value;
  };
  const Case cases[] = {
      {{"--net", "7"}, 7, EXCH_OK, W("КАЛДОРИН-СИМ V1.0")},
      {{"--net", "3", "--param", "0,0,error:2"}, 3, 2, W("Ошибка 2h")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    SimProcess sim(c.args);
    ASSERT_TRUE(sim.ok());
    std::unique_ptr<ISerialLine> line = NewPlatformSerialLine();
    CInstrumentScan scan(*line, 2, sim.device());
    const ScanOutcome outcome = scan.Run(c.net - 1, c.net + 1, nullptr);
    EXPECT_EQ(outcome.nEnd, SCAN_COMPLETE);
    EXPECT_EQ(outcome.nAsked, 3);
    ASSERT_EQ(outcome.found.size(), 1u);
    EXPECT_EQ(outcome.found[0].nNetNumber, c.net);
    EXPECT_EQ(outcome.found[0].nResult, c.result);
    EXPECT_EQ(outcome.found[0].strValue, c.value);
    EXPECT_EQ(sim.Answered(), 1);
  }
}

// A stop from another thread while the scan waits on silent numbers ends it early, with the
// instrument found before it; a device that is not there ends it with the port's failure.
TEST(InstrumentScanPtyTest, StopFromAnotherThreadAndAMissingDevice) {
  SimProcess sim({"--net", "1"});
  ASSERT_TRUE(sim.ok());
  std::unique_ptr<ISerialLine> line = NewPlatformSerialLine();
  CInstrumentScan scan(*line, 1, sim.device());
  struct StopAtFour : IScanSink {
    CInstrumentScan* scan = nullptr;
    std::thread stopper;
    void OnScanNet(int nNetNumber, int, int) override {
      if (nNetNumber == 4) stopper = std::thread([s = scan] { s->Stop(); });
    }
    void OnInstrumentFound(const FoundInstrument&) override {}
  } sink;
  sink.scan = &scan;
  const ScanOutcome outcome = scan.Run(0, 255, &sink);
  if (sink.stopper.joinable()) sink.stopper.join();
  EXPECT_EQ(outcome.nEnd, SCAN_STOPPED);
  EXPECT_GE(outcome.nAsked, 4);
  EXPECT_LT(outcome.nAsked, 256);
  ASSERT_EQ(outcome.found.size(), 1u);
  EXPECT_EQ(outcome.found[0].nNetNumber, 1);

  line->ClearInterrupt();
  CInstrumentScan missing(*line, 4, sim.device() + ".absent");
  const ScanOutcome gone = missing.Run(0, 255, nullptr);
  EXPECT_EQ(gone.nEnd, SCAN_PORT_ERROR);
  EXPECT_EQ(gone.nAsked, 0);
  EXPECT_EQ(gone.portFailure.nKind, PORT_NOT_FOUND);
  EXPECT_NE(gone.strPortFailure.find(W("нет такого устройства")), std::string::npos)
      << gone.strPortFailure;
}
