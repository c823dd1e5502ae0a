// The poll monitor's cost to polling: the real window polls parampoll-sim every 50 ms (shown
// periodic polling of a float counter) for N seconds, first with the monitor closed, then with
// it open, on Qt's offscreen platform. Prints the achieved rate of both runs, their ratio, and
// how often the monitor repainted; then the model alone: the cost of one result appended, and
// of one trend repaint over a full hour of points.
//
// Usage: monitor_bench [--seconds N]   (default 20)

#include <unistd.h>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_simulator.h"
#include "data_type.h"
#include "instrument_port.h"
#include "monitor_model.h"
#include "poll_engine.h"
#include "poll_monitor.h"
#include "poll_window.h"
#include "resource.h"
#include "serial_line.h"

namespace {

// The window, counting every result it is told of.
class CountingWindow : public CPollWindow {
 public:
  using CPollWindow::CPollWindow;
  void OnPollResult(const PollResult& result) override {
    ++results;
    CPollWindow::OnPollResult(result);
  }
  long results = 0;
};

struct Run {
  double rate = 0;  // results per second
  double repaintsPerSec = 0;
  double paintsPerSec = 0;
};

Run PollFor(const CPortDevices& devices, int seconds, bool withMonitor) {
  CountingWindow w(devices);
  w.show();
  if (withMonitor) w.OpenMonitor();
  w.SetText(IDC_NET_NUMBER, "1");
  w.SetText(IDC_Z, "1");
  w.SetText(IDC_R, "1");
  w.SetCurSel(IDC_DATA_TYPE, DATA_FLOAT);
  w.SetCheck(IDC_PERIODIC, true);
  w.Dlg().OnPeriodic();
  w.SetText(IDC_PERIOD, "50");
  QTest::qWait(200);
  w.Dlg().OnSend();
  const long first = w.results;
  QElapsedTimer clock;
  clock.start();
  QTest::qWait(seconds * 1000);
  const double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;
  Run run;
  run.rate = static_cast<double>(w.results - first) / elapsed;
  if (CPollMonitor* m = w.Monitor()) {
    run.repaintsPerSec = m->RepaintCount() / elapsed;
    run.paintsPerSec = m->Trend()->PaintCount() / elapsed;
  }
  w.Dlg().OnStop();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  BenchSimulator sim("monitor_bench", {});
  if (!sim.Start()) return 1;
  CPortDevices devices;
  devices.SetGiven(1, sim.device());
  if (chdir(sim.dir().c_str()) != 0) return 1;  // the settings file and log go there
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);  // the monitor's place is not the user's

  const Run closed = PollFor(devices, seconds, false);
  const Run open = PollFor(devices, seconds, true);
  std::printf("period 50 ms, %d s per run\n", seconds);
  std::printf("monitor closed: %.2f polls/s\n", closed.rate);
  std::printf(
      "monitor open:   %.2f polls/s (%.2f %% of closed), %.2f repaints/s, %.2f trend paints/s\n",
      open.rate, 100.0 * open.rate / closed.rate, open.repaintsPerSec, open.paintsPerSec);

  // The model alone: appending results, and repainting a full hour at the 50 ms floor.
  CMonitorModel model;
  // A valid float reply in the result's frames; only the data bytes change from point to point.
  PollResult r;
  r.nResult = EXCH_OK;
  r.nDataType = DATA_FLOAT;
  r.nPeriod = 50;
  ExchangeFrames& port = r.exchange;
  port.m_nRxLen = 12;
  const int n = 1000000;
  QElapsedTimer t;
  t.start();
  const int64_t base = QDateTime::currentMSecsSinceEpoch() - int64_t{50} * n;
  for (int i = 0; i < n; ++i) {
    port.m_rxFrame[7] = static_cast<uint8_t>(i);
    port.m_rxFrame[9] = 0x80;
    port.m_rxFrame[10] = 0x3F;
    model.Add(r, base + int64_t{50} * i, true);
  }
  std::printf("model: %.1f ns per result appended (%zu points kept)\n",
              static_cast<double>(t.nsecsElapsed()) / n, model.Size());
  CPollMonitor monitor(model);
  monitor.resize(900, 600);
  monitor.show();
  monitor.Trend()->SetFollowing(true);
  QTest::qWait(100);
  // The widest view: the whole hour in the window's pixel columns.
  for (int i = 0; i < 40; ++i) {
    QWheelEvent wheel(QPointF(400, 100), QPointF(400, 100), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(monitor.Trend(), &wheel);
  }
  monitor.Repaint();
  t.restart();
  const int paints = 50;
  for (int i = 0; i < paints; ++i) monitor.Trend()->repaint();
  std::printf("trend repaint over %lld s shown: %.2f ms\n",
              static_cast<long long>(monitor.Trend()->SpanMs() / 1000),
              static_cast<double>(t.nsecsElapsed()) / 1e6 / paints);
  return 0;
}
