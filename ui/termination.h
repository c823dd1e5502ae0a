// The ends of the tool that nobody may hold up: SIGTERM, SIGHUP and SIGINT, the end of the
// desktop session, a lost display connection. Each of them saves what was measured and the
// settings through CPollDlg::OnTerminate, with no box and no question.
#pragma once

#include <QObject>

class CPollWindow;
class QSocketNotifier;

class CTerminationGuard : public QObject {
 public:
  // Needs the application object and `window`. From now on the three signals and the session
  // manager's request to save request the termination (see Request), and a process exit
  // while the guard lives (the platform ends the process when the display connection
  // breaks) runs the termination's saving first. One guard per process.
  explicit CTerminationGuard(CPollWindow& window);
  ~CTerminationGuard() override;
  CTerminationGuard(const CTerminationGuard&) = delete;
  CTerminationGuard& operator=(const CTerminationGuard&) = delete;

  // Marks the window terminating (no box opens any more) and ends every running event loop,
  // nested ones included; the caller of the window's exec then calls Finish.
  void Request();
  bool Requested() const { return m_requested; }

  // The termination's saving: CPollDlg::OnTerminate, its notes to standard error in UTF-8.
  // Touches no resource of the display. Runs once.
  void Finish();

 private:
  void OnSignalByte();
  static void AtExit();

  CPollWindow& m_window;
  QSocketNotifier* m_notifier = nullptr;
  bool m_requested = false;
  bool m_finished = false;
};
