// parampoll.exe: the poll dialog's application.
#include "poll_app_win.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*prev*/, PWSTR /*cmd_line*/, int /*show*/) {
  return RunPollApp(instance);
}
