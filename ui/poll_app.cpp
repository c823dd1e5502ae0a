// The application object: runs the main dialog modally and ends with it. A termination from
// outside (a signal, the session's end) ends the dialog's loop too, and then the tool's
// termination saves what was measured before the program returns.
#include "poll_app.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <string>
#include <utility>

#include "app_icon.h"
#include "cp1251.h"
#include "parampoll_version.h"
#include "poll_window.h"
#include "port_map_file.h"
#include "termination.h"

namespace {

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
  // The user's port map, before the port list shows which device each port opens. A map
  // that cannot be read leaves the ports at their other names; the window starts anyway.
  CPortDevices devices;
  if (std::string cause; !LoadPortDevices(devices, cause)) {
    const std::string line = "parampoll: карта портов " + PortMapFileName() +
                             " не прочитана: " + Utf8FromCp1251(cause) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  CPollWindow dlg(std::move(devices));
  CTerminationGuard termination(dlg);
  dlg.exec();  // its end code is not looked at
  if (termination.Requested()) termination.Finish();
  return false;
}

}  // namespace

int RunPollApp(int argc, char* argv[]) {
  // --version and --help answer without a display; every other argument is Qt's.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version") {
      std::fputs("parampoll " PARAMPOLL_VERSION "\n", stdout);
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(
          "Usage: parampoll [QT OPTIONS]\n"
          "The poll dialog: polls one parameter of an instrument and logs it. Its settings\n"
          "(tolvekmy.cfg) and its log are kept in the working folder.\n"
          "  --help      this text\n"
          "  --version   the version\n"
          "Qt's own options (-platform, -style, ...) are accepted as well.\n",
          stdout);
      return 0;
    }
  }
  CPollApp app(argc, argv);
  if (app.InitInstance()) return CPollApp::exec();
  return 0;
}
