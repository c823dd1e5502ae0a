// parampoll.exe's application object. Runs the main dialog modally and ends with it.
#include "poll_app_win.h"

#include "poll_dialog_win.h"
// clang-format off
#include <commctrl.h>
// clang-format on

#include "platform.h"
#include "serial_line.h"

namespace {

class CPollApp {
 public:
  explicit CPollApp(HINSTANCE instance) : m_hInstance(instance) {}

  // Runs the dialog until it ends. Returns false: the application has nothing more to do.
  bool InitInstance() {
    // The common controls (the tool tips, the system's look of the controls).
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // PARAMPOLL_COM<n> names another device for a port, as on Linux.
    CWinPollDialog dlg(m_hInstance, DefaultSerialLine(), SystemClock(),
                       CPortDevices::FromEnvironment());
    dlg.Run();  // its end code is not looked at
    return false;
  }

 private:
  HINSTANCE m_hInstance;
};

}  // namespace

int RunPollApp(HINSTANCE instance) {
  CPollApp app(instance);
  app.InitInstance();
  return 0;
}
