// The main dialog's poll state and its handlers, free of any window toolkit.
//
// The front end creates the window, then calls OnInitDialog, and routes every event to the
// handler named after it. All of it runs on one thread; handlers run to their end, except
// where a modal box of IDialogOps runs a nested event loop (ReportFileError, Confirm,
// RunAboutBox), inside which timer ticks may arrive: m_bBusy keeps such a tick from starting
// a poll inside a poll.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "instrument_port.h"
#include "settings_file.h"

class IDialogOps;
class IClock;
class ISerialLine;

enum PollMode : int { POLL_IDLE = 0, POLL_SHOWN = 1, POLL_QUIET = 2 };
enum : int { TIMER_POLL = 1, TIMER_QUIET_POLL = 2, TIMER_FLUSH = 3 };

// Header flag of the measurement log: one tool per process.
extern int g_bHeaderWritten;

// The decimal value of an entry text: blanks and tabs skipped, one '+' or '-', then digits up
// to the first other character, accumulated modulo 2^32; no digits give 0.
int ParseDecimal(std::string_view text);

// The flush timer's interval for a period: 50 periods and 50 ms, at most INT_MAX.
int FlushInterval(int nPeriod);

class CPollDlg {
 public:
  CPollDlg(IDialogOps& ops, ISerialLine& line, IClock& clock);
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
  // cannot be written and the user answers No to losing them, the dialog is not ended: it
  // stays open with polling stopped and the lines kept for the next exit.
  void OnCancel();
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

  int m_nPollMode = POLL_IDLE;
  int m_bBusy = 0;
  int m_bBufferBusy = 0;

  // Field texts, Windows-1251.
  std::string m_strNetNumber;
  std::string m_strZ;
  std::string m_strR;
  std::string m_strPeriod;
  std::string m_strSent;
  std::string m_strReceived;
  std::string m_strValue;

  int m_nBaseTime = -1;
  char m_szLogFile[64] = {};
  CInstrumentPort m_port;

 private:
  // The timer-start step of OnSend.
  void StartPeriodic();
  // The log step of OnSend; false when the log file could not be written.
  bool LogStep();
  void QuietPoll();
  // Writes the quiet buffer to the log and beeps; on failure reports it and keeps every line.
  bool Flush();
  // Destroys the timers of the current mode.
  void KillModeTimers();
  // Back to idle after polling: mode, flags, base time, enabled states, focus.
  void EndPolling();
  // The exit's steps before the dialog ends. False when the user chose to stay because
  // buffered lines could not be written.
  bool Exit();
  // Reports a failed file operation, unless such a report is already open.
  void ReportFileError(const char* file, const std::string& cause);

  IDialogOps& m_ops;
  IClock& m_clock;
  bool m_bFileErrorOpen = false;  // a file-error box is on the screen
};
