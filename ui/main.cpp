// The application object: runs the main dialog modally and ends with it.

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include "app_icon.h"
#include "poll_window.h"
#include "resource.h"

#ifdef PARAMPOLL_STARTUP_PROBE
#include "bench_hook.h"
#endif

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
#ifdef PARAMPOLL_STARTUP_PROBE
  // The start-up benchmark's build only: leaves without the tool's exit (no settings file).
  ReportShownAndEnd(dlg, IDCANCEL);
#endif
  dlg.exec();  // its end code is not looked at
  return false;
}

int main(int argc, char* argv[]) {
  CPollApp app(argc, argv);
  if (app.InitInstance()) return CPollApp::exec();
  return 0;
}
