// A plan's run on scripted lines and a clock the test moves: what each poll reports, the
// count that ends each point, interrupted polls left uncounted, and a stop that cuts a silent
// exchange at once.
#include "plan_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "fake_clock.h"
#include "scripted_line.h"
#include "wait_for.h"

namespace {

// A line whose exchanges a test scripts, each on the line's own thread: a reply, silence, a
// poll interrupted before its first byte (as a signal would cut it), or silence that lasts
// until the line is interrupted (a silent instrument when the run stops). Each exchange moves
// the clock on by `exchange_ms`.
class ScriptLine : public ISerialLine {
 public:
  enum Kind { kReply, kInterrupted, kSilentUntilInterrupt };
  struct Step {
    Kind kind = kReply;
    Bytes reply;
  };

  ScriptLine(FakeClock& clock, int exchange_ms) : clock_(clock), exchange_ms_(exchange_ms) {}

  void Reply(Bytes reply) { script_.push_back({kReply, std::move(reply)}); }
  void Interrupted() { script_.push_back({kInterrupted, {}}); }
  void SilentUntilInterrupt() { script_.push_back({kSilentUntilInterrupt, {}}); }

  bool Open(const std::string& device) override {
    devices.push_back(device);
    return true;
  }
  void Write(const uint8_t*, size_t) override {}
  size_t Read(uint8_t* buf, size_t len) override {
    clock_.monotonic_ns += int64_t{exchange_ms_} * NS_PER_MS;
    Step step;
    if (!script_.empty()) {
      step = script_.front();
      script_.pop_front();
    }
    signal_interrupted_ = step.kind == kInterrupted;
    if (step.kind == kSilentUntilInterrupt) {
      std::unique_lock<std::mutex> lock(mutex_);
      reading_ = true;
      changed_.notify_all();
      // Long enough that a run which never interrupts its lines reports no reply only after
      // the test has looked.
      changed_.wait_for(lock, std::chrono::seconds(10), [this] { return interrupted_; });
      ended_by_interrupt = interrupted_;
      return 0;
    }
    const size_t n = std::min(len, step.reply.size());
    std::copy_n(step.reply.begin(), n, buf);
    return n;
  }
  void Close() override {}
  void Release() override { ++releases; }
  void Interrupt() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }
  void ClearInterrupt() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = false;
  }
  bool Interrupted() const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return interrupted_ || signal_interrupted_;
  }

  // Waits until a read is silent for the interrupt.
  void WaitReading() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return reading_; });
  }

  std::vector<std::string> devices;
  std::atomic<int> releases{0};
  bool ended_by_interrupt = false;  // read on the line's thread, after the run has stopped

 private:
  FakeClock& clock_;
  const int exchange_ms_;
  std::deque<Step> script_;
  bool signal_interrupted_ = false;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool interrupted_ = false;
  bool reading_ = false;
};

// Every poll the run reports, kept for the test.
class Polls : public IPlanSink {
 public:
  void OnPointPoll(const PollOutcome& poll) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    all.push_back(poll);
  }
  void OnLineEnded(size_t line) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    ended.push_back(line);
  }
  std::vector<PollOutcome> Of(const std::string& point) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PollOutcome> found;
    for (const PollOutcome& p : all)
      if (p.strPoint == point) found.push_back(p);
    return found;
  }

  std::vector<PollOutcome> all;
  std::vector<size_t> ended;

 private:
  mutable std::mutex mutex_;
};

PlanPoint Point(const char* name, int z, int period_ms) {
  PlanPoint p;
  p.strName = name;
  p.strUnit = "м3/ч";
  p.nNetNumber = 5;
  p.nZ = z;
  p.nPeriod = period_ms;
  return p;
}

class PlanRunTest : public ::testing::Test {
 protected:
  // A line of the plan, polled through `line` (which the run then owns).
  void AddLine(const char* name, std::vector<PlanPoint> points, std::unique_ptr<ScriptLine> line) {
    ScriptLine* raw = line.get();
    plan_.lines.push_back({name, 0, std::string("/dev/") + name, std::move(points), 0});
    lines_.push_back(raw);
    owned_.push_back(std::move(line));
  }
  std::vector<PlanRunLine> RunLines() {
    std::vector<PlanRunLine> run;
    for (size_t i = 0; i < plan_.lines.size(); ++i) {
      PlanRunLine l;
      l.plan = &plan_.lines[i];
      l.strDevice = plan_.lines[i].strDevice;
      l.serial = std::move(owned_[i]);
      run.push_back(std::move(l));
    }
    return run;
  }

  FakeClock clock_;
  PollPlan plan_;
  std::vector<ScriptLine*> lines_;
  std::vector<std::unique_ptr<ScriptLine>> owned_;
  Polls polls_;
};

TEST_F(PlanRunTest, CountEndsEachPointAtItsNthPollAndEachPollNamesItsPoint) {
  clock_.jump_on_wait = true;  // the periods pass without real time
  auto line = std::make_unique<ScriptLine>(clock_, 30);
  for (int i = 0; i < 6; ++i) line->Reply(FloatReply(5, i % 2 == 0 ? 0x1F : 0x20, 0, 1.5f));
  AddLine("boiler", {Point("flow", 0x1F, 100), Point("temp", 0x20, 100)}, std::move(line));
  // Replies beyond the count would be polls the count should have prevented.
  lines_[0]->Reply(FloatReply(5, 0x1F, 0, 9.0f));
  {
    CPlanRun run(RunLines(), polls_, clock_, 3);
    run.Start();
    ASSERT_TRUE(run.WaitDone(10000)) << "the counted polls did not end the line";
    // A network line's connection goes with the run. (The run owns the line: it is read
    // while the run is still there.)
    EXPECT_EQ(lines_[0]->releases, 1);
  }
  for (const auto& [name, z] : {std::pair{"flow", 0x1F}, std::pair{"temp", 0x20}}) {
    SCOPED_TRACE(name);
    const std::vector<PollOutcome> polls = polls_.Of(name);
    ASSERT_EQ(polls.size(), 3u);
    for (const PollOutcome& p : polls) {
      EXPECT_EQ(p.nResult, EXCH_OK);
      EXPECT_FALSE(p.bInterrupted);
      EXPECT_EQ(p.strLine, "boiler");
      EXPECT_EQ(p.strUnit, "м3/ч");
      EXPECT_EQ(p.nNetNumber, 5);
      EXPECT_EQ(p.nZ, z);
      EXPECT_EQ(p.nLine, 0u);
      EXPECT_EQ(p.nPoint, z == 0x1F ? 0u : 1u);
      EXPECT_DOUBLE_EQ(p.dRoundTripMs, 30.0);  // measured on the run's clock
      EXPECT_EQ(p.exchange.m_strDevice, "/dev/boiler");
    }
  }
  EXPECT_EQ(polls_.ended, std::vector<size_t>{0});
}

TEST_F(PlanRunTest, InterruptedPollsAreReportedButNotCounted) {
  clock_.jump_on_wait = true;
  auto line = std::make_unique<ScriptLine>(clock_, 20);
  line->Interrupted();
  line->Reply(FloatReply(5, 0x1F, 0, 1.0f));
  line->Interrupted();
  line->Reply(FloatReply(5, 0x1F, 0, 2.0f));
  AddLine("boiler", {Point("flow", 0x1F, 100)}, std::move(line));
  {
    CPlanRun run(RunLines(), polls_, clock_, 2);
    run.Start();
    ASSERT_TRUE(run.WaitDone(10000));
  }
  const std::vector<PollOutcome> polls = polls_.Of("flow");
  ASSERT_EQ(polls.size(), 4u);  // two answers counted, two interrupted polls between them
  const bool interrupted[] = {true, false, true, false};
  for (size_t i = 0; i < polls.size(); ++i) {
    EXPECT_EQ(polls[i].bInterrupted, interrupted[i]) << i;
    EXPECT_EQ(polls[i].nResult, interrupted[i] ? EXCH_NO_REPLY : EXCH_OK) << i;
  }
}

TEST_F(PlanRunTest, StopCutsASilentExchangeAtOnceAndReportsNoReplyForIt) {
  // The clock stands still: the second line's point is due only after a day.
  auto silent = std::make_unique<ScriptLine>(clock_, 0);
  silent->SilentUntilInterrupt();
  auto idle = std::make_unique<ScriptLine>(clock_, 0);
  idle->Reply(FloatReply(5, 0x20, 0, 1.0f));
  AddLine("silent", {Point("flow", 0x1F, 1000)}, std::move(silent));
  AddLine("idle", {Point("temp", 0x20, 86400000)}, std::move(idle));
  {
    CPlanRun run(RunLines(), polls_, clock_);
    run.Start();
    lines_[0]->WaitReading();
    // The other line's first poll comes on a thread of its own; the stop has to find it
    // waiting for the next day.
    ASSERT_TRUE(WaitFor([this] { return polls_.Of("temp").size() == 1; }));
    EXPECT_FALSE(run.WaitDone(0));
    run.Stop();  // without the interrupt this waits out the read's ten seconds
    EXPECT_TRUE(lines_[0]->ended_by_interrupt) << "the stop did not interrupt the line";
  }
  for (const PollOutcome& p : polls_.Of("flow")) {
    EXPECT_TRUE(p.bInterrupted) << "a stop became a measurement of no reply";
  }
  // The other line had polled its point once and was waiting for the next day: the stop
  // ended that wait too.
  EXPECT_EQ(polls_.Of("temp").size(), 1u);
  EXPECT_EQ(polls_.ended.size(), 2u);
}

}  // namespace
