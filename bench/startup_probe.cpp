// The start-up benchmark's probe of the tool (bench/startup_bench.sh): the application itself,
// run through RunPollApp as parampoll's main() runs it, with the benchmark's hook around it.
// The first dialog shown reports "shown-ms" (bench_hook.h) and is ended at once, without the
// tool's exit (no settings file is written).

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QObject>

#include "bench_hook.h"
#include "poll_app.h"
#include "resource.h"

namespace {

// Waits for the first top-level dialog to be shown, then hands it to ReportShownAndEnd and
// leaves the application's events alone.
class CShownProbe : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      auto* dialog = qobject_cast<QDialog*>(watched);
      if (dialog != nullptr && dialog->isWindow()) {
        QCoreApplication::instance()->removeEventFilter(this);
        ReportShownAndEnd(*dialog, IDCANCEL);
      }
    }
    return false;
  }
};

// Runs as the application object is made, before the tool creates its window.
void InstallShownProbe() {
  QCoreApplication::instance()->installEventFilter(new CShownProbe(QCoreApplication::instance()));
}
Q_COREAPP_STARTUP_FUNCTION(InstallShownProbe)

}  // namespace

int main(int argc, char* argv[]) {
  return RunPollApp(argc, argv);
}
