// The main dialog's poll state and its handlers, free of any window toolkit.
//
// The front end creates the window, then calls OnInitDialog, and routes every event to the
// handler named after it. All of it runs on one thread; handlers run to their end, except
// where a modal box of IDialogOps runs a nested event loop (ReportFileError, Ask,
// ChooseSaveFile, RunAboutBox), inside which timer ticks may arrive: m_bBusy keeps such a tick
// from starting a poll inside a poll.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "instrument_port.h"
#include "poll_engine.h"
#include "serial_ports.h"
#include "settings_file.h"

class IDialogOps;
class IClock;
class ISerialLine;

// The decimal value of an entry text: blanks and tabs skipped, one '+' or '-', then digits up
// to the first other character, accumulated modulo 2^32; no digits give 0.
int ParseDecimal(std::string_view text);

// The dialog's side of polling: it reads the controls into a poll request, hands it to the
// poll engine, and shows what the engine reports. No rule of a run lives here.
class CPollDlg : private IPollSink {
 public:
  // Ports open the devices `devices` gives them (the front end's, from the environment and
  // the user's port map; none given: the platform's own names).
  CPollDlg(IDialogOps& ops, ISerialLine& line, IClock& clock, CPortDevices devices = {});
  CPollDlg(const CPollDlg&) = delete;
  CPollDlg& operator=(const CPollDlg&) = delete;

  // After the window and its controls exist: defaults, log file name, settings file, lists,
  // fields, check marks, enabled states and title. Returns true (focus to the first control).
  bool OnInitDialog();

  // Moves the seven field texts and the two bound check marks between the controls and the
  // members: into the members when bSaveAndValidate, else into the controls.
  void DoDataExchange(bool bSaveAndValidate);

  void OnSend();
  void OnStop();
  // The Enter key. Its exit row behaves as OnCancel.
  void OnOK();
  // Esc, the exit button, the window's close button: stops polling, writes out the quiet
  // buffer, saves the settings and calls IDialogOps::EndDialog. When buffered measurements
  // cannot be written, the user is asked what becomes of them: saved to a file of the user's
  // choice (the question comes back when no file is chosen or the write fails), lost, or
  // kept by staying: the dialog then stays open with polling stopped and the lines kept for
  // the next exit.
  void OnCancel();
  // The end of the tool that nobody may hold up: a termination signal, the end of the
  // desktop session, a lost display. Stops polling, writes out the waiting lines (when the
  // log does not take them, into a file beside it) and saves the settings, with no box and
  // no question; does not end the dialog (the caller is ending the program). Returns what a
  // user should know, in Windows-1251 lines: where the lines went, what could not be saved.
  // Runs once; later calls return nothing.
  std::vector<std::string> OnTerminate();
  void OnTimer(int nIDEvent);
  void OnPeriodic();
  void OnLogToFile();
  void OnSysCommand(unsigned nID, long lParam);

  int LoadSettings();
  // Writes the settings file. On failure reports it through the dialog and returns false.
  bool SaveSettings();

  // Poll settings.
  int m_nPort = 1;
  int m_nNetNumber = 0;
  int m_nZ = 0;
  int m_nR = 0;
  int m_nDataType = 0;
  int m_bPeriodic = 0;
  int m_nPeriod = 1000;
  int m_bLogToFile = 0;
  int m_bNoDisplay = 0;

  // Field texts, Windows-1251.
  std::string m_strNetNumber;
  std::string m_strZ;
  std::string m_strR;
  std::string m_strPeriod;
  std::string m_strSent;
  std::string m_strReceived;
  std::string m_strValue;

  // The engine behind the dialog, which keeps the run's state (mode, busy flag, log).
  const CPollEngine& Engine() const { return m_engine; }
  // Which device each port opens; the front end changes it when the user's port map does.
  CPortDevices& Devices() { return m_devices; }
  const CPortDevices& Devices() const { return m_devices; }

 private:
  // IPollSink.
  void SetTimer(int nTimer, int interval_ms) override;
  void KillTimer(int nTimer) override;
  void Beep() override;
  void OnPollingStarted(int nMode) override;
  void OnShownTick() override;
  void OnLogInUse(const char* szLogFile) override;
  void OnLogError(const char* szLogFile, const std::string& cause, size_t waiting_lines) override;
  void OnLogWritten(const char* szLogFile) override;
  void OnPollResult(const PollResult& result) override;

  // The title: the log's name once the log is in use, and, while lines that a failed write
  // left wait in memory, how many.
  void ShowTitle();

  // The nine settings members as they are.
  PollSettings SettingsMembers() const;
  // The nine settings as the settings file stores them: the members, and the check marks as
  // they stand now.
  PollSettings CurrentSettings();
  // The controls' entries as the poll request of a send press, into the settings members.
  PollRequest ReadRequest();
  // Back to idle after polling: enabled states and focus.
  void EndPolling();
  // The exit's steps before the dialog ends. False when the user chose to stay because
  // buffered lines could not be written.
  bool Exit();
  // The exit's question about the lines the log did not take. True to end the tool (the
  // lines saved to a file the user chose, or let go), false to stay.
  bool AskAboutWaitingLines();
  // The save-file dialog for the waiting lines, and the write. False when no file was chosen
  // or the write failed (reported).
  bool SaveWaitingLinesAs();
  // Reports a failed file operation, with the measurement lines waiting for that file, unless
  // such a report is already open.
  void ReportFileError(const char* file, const std::string& cause, size_t waiting_lines);

  IDialogOps& m_ops;
  CPortDevices m_devices;
  CPollEngine m_engine;
  bool m_bFileErrorOpen = false;  // a file-error box is on the screen
  bool m_bTerminated = false;
  bool m_bLogTitle = false;      // the log has been in use: its name is in the title
  bool m_bLinesWaiting = false;  // a log fault was told and no write has succeeded since
  std::string m_strTitle;        // the title shown
};
