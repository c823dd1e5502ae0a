#include "termination.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cp1251.h"
#include "poll_window.h"

namespace {

// The socket pair between the signal handler ([0], written) and the GUI thread ([1], read).
int g_signalFds[2] = {-1, -1};
CTerminationGuard* g_guard = nullptr;

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Only an async-signal-safe write: the GUI thread does the rest.
extern "C" void OnTerminationSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(g_signalFds[0], &byte, 1);
  errno = saved;
}

}  // namespace

CTerminationGuard::CTerminationGuard(CPollWindow& window) : m_window(window) {
  g_guard = this;
  static bool atExitRegistered = false;
  if (!atExitRegistered) {
    atExitRegistered = true;
    std::atexit(&CTerminationGuard::AtExit);
  }

  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { Request(); });

  if (g_signalFds[0] < 0 &&
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFds) != 0) {
    std::perror("parampoll: socketpair");
    return;  // the signals keep their default action
  }
  m_notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnSignalByte(); });

  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kSignals) sigaction(sig, &action, nullptr);
}

CTerminationGuard::~CTerminationGuard() {
  // The window goes next: a signal from now on ends the process as by default, and the
  // process's exit has nothing left to save.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) sigaction(sig, &action, nullptr);
  g_guard = nullptr;
}

void CTerminationGuard::OnSignalByte() {
  char bytes[16];
  while (read(g_signalFds[1], bytes, sizeof bytes) > 0) {
  }
  Request();
}

void CTerminationGuard::Request() {
  m_requested = true;
  m_window.SetTerminating();
  QCoreApplication::exit(0);
}

void CTerminationGuard::Finish() {
  if (m_finished) return;
  m_finished = true;
  m_window.SetTerminating();
  for (const std::string& note : m_window.Dlg().OnTerminate()) {
    const std::string text = Utf8FromCp1251(note) + "\n";
    std::fputs(text.c_str(), stderr);
  }
  std::fflush(stderr);
}

void CTerminationGuard::AtExit() {
  // Reached with a guard only when the process ends while the window is open: the platform's
  // exit on a broken display connection. The display is gone; Finish does not touch it.
  if (g_guard != nullptr) g_guard->Finish();
}
