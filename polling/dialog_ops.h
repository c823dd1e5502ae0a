// The window operations the poll logic needs: the stand-in for a dialog framework.
//
// The Qt front end implements it over real widgets; tests implement it with a fake. Every
// text crossing this interface is a Windows-1251 byte string. Controls are named by their
// identifiers (resource.h).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

struct PollResult;

class IDialogOps {
 public:
  virtual ~IDialogOps() = default;

  // Edit fields.
  virtual std::string GetText(int id) = 0;
  virtual void SetText(int id, std::string_view text) = 0;

  // Check boxes.
  virtual bool IsChecked(int id) = 0;
  virtual void SetCheck(int id, bool checked) = 0;

  // Drop-down lists. GetCurSel gives -1 when nothing is selected.
  virtual void ResetContent(int id) = 0;
  virtual void AddString(int id, std::string_view text) = 0;
  virtual int GetCurSel(int id) = 0;
  virtual void SetCurSel(int id, int index) = 0;

  // Enabling and keyboard focus. GetFocusId gives 0 when no control of the dialog has it.
  virtual void Enable(int id, bool enable) = 0;
  virtual bool IsEnabled(int id) = 0;
  virtual int GetFocusId() = 0;
  virtual void SetFocus(int id) = 0;

  // Window timers: a tick of `timer_id` reaches CPollDlg::OnTimer every `interval_ms`, the
  // first one interval after creation. Ticks that fall due while the thread is busy merge
  // into one. Setting an existing timer again restarts it with the new interval.
  virtual void SetTimer(int timer_id, int interval_ms) = 0;
  virtual void KillTimer(int timer_id) = 0;

  // A control's tool tip; an empty text removes it.
  virtual void SetToolTip(int id, std::string_view text) = 0;

  virtual void Beep() = 0;  // the system's default beep
  virtual void SetTitle(std::string_view title) = 0;

  // A modal error box for a failed file operation, naming the file and the cause, and, when
  // `waiting_lines` is not 0, how many measurement lines wait to be written to it.
  virtual void ReportFileError(std::string_view file_name, std::string_view cause,
                               size_t waiting_lines) = 0;

  // The same box for a failed write to the measurement log, but one that holds nothing up:
  // the caller returns at once and polling and flushing go on while the box is open. While
  // one is open, another call updates its text instead of opening a second box.
  virtual void ShowLogError(std::string_view file_name, std::string_view cause,
                            size_t waiting_lines) = 0;
  // A write to the log succeeded after the failure the box told of: every line that waited
  // is in `file_name` now. An open log-error box says so instead (LogWrittenText); none open:
  // nothing to show.
  virtual void ShowLogWritten(std::string_view file_name) = 0;

  // A modal question with these answers, shown in their order ('&' marks a key's letter);
  // gives the index of the one chosen. Enter gives `default_answer`, Esc and the close box
  // `cancel_answer`.
  virtual size_t Ask(std::string_view question, std::span<const std::string> answers,
                     size_t default_answer, size_t cancel_answer) = 0;

  // A file the user chose.
  struct ChosenFile {
    std::string strName;  // as the platform's file functions take it (platform.h)
    std::string strText;  // the same name as a Windows-1251 text, for messages
  };
  // The system's modal dialog for choosing a file to save to, titled `title`, offering
  // `suggested_name` in the working directory. It asks nothing about a file that exists
  // (what is saved is added to its end). False when the user cancelled.
  virtual bool ChooseSaveFile(std::string_view title, std::string_view suggested_name,
                              ChosenFile& chosen) = 0;

  // Runs the about box modally.
  virtual void RunAboutBox() = 0;

  // The framework's own handling of a system command (move, minimise, close, ...).
  virtual void DefaultSysCommand(unsigned command) = 0;

  // Every poll's result, shown or quiet, for the window's own onlookers (a monitor).
  virtual void OnPollResult(const PollResult& /*result*/) {}

  // Ends the dialog with `result` (IDOK, IDCANCEL). The caller returns normally afterwards.
  virtual void EndDialog(int result) = 0;
};
