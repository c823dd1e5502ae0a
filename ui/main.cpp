// The application object: runs the main dialog modally and ends with it.

#include <unistd.h>
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "app_icon.h"
#include "poll_window.h"
#include "resource.h"

namespace {

// Milliseconds since this process started: from the benchmark's own start mark when it gives
// one (CLOCK_MONOTONIC in ns), else from the kernel's start time of the process.
double MsSinceProcessStart() {
  timespec now{};
  const QByteArray t0 = qgetenv("PARAMPOLL_BENCH_T0_NS");
  if (!t0.isEmpty()) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double now_ns = static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
    return (now_ns - t0.toDouble()) / 1e6;
  }
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time in clock ticks
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double now_ms =
      static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  return now_ms - std::stod(field) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

class CPollApp : public QApplication {
 public:
  CPollApp(int& argc, char** argv) : QApplication(argc, argv) {}

  // Runs the dialog until it ends. Returns false: the application has nothing more to do.
  bool InitInstance();
};

bool CPollApp::InitInstance() {
  setWindowIcon(ApplicationIcon());
  // Qt's own texts (an edit field's menu) in the dialog's language, when the translations
  // are installed. Loaded once the window is up, so that it does not delay the start.
  QTimer::singleShot(0, this, [this] {
    auto* translator = new QTranslator(this);
    if (translator->load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      installTranslator(translator);
    }
  });
  CPollWindow dlg;
  if (qEnvironmentVariable("PARAMPOLL_BENCH_QUIT_WHEN_SHOWN") == QLatin1String("1")) {
    // Start-up benchmark: report when the dialog is up, then leave without the tool's exit
    // (no settings file is written).
    QTimer::singleShot(0, &dlg, [&dlg] {
      std::printf("shown-ms %.1f\n", MsSinceProcessStart());
      std::fflush(stdout);
      dlg.done(IDCANCEL);
    });
  }
  dlg.exec();  // its end code is not looked at
  return false;
}

int main(int argc, char* argv[]) {
  CPollApp app(argc, argv);
  if (app.InitInstance()) return CPollApp::exec();
  return 0;
}
