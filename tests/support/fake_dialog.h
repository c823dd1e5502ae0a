// A dialog without widgets for tests: it keeps what the poll logic sets and lets a test act
// like a user (type, select, click, press Enter) and like the event loop (timer ticks).
//
// Every control starts enabled, unchecked and empty. Modal boxes (file error, question,
// save-file dialog, about box) return at once; a test can run code "inside" one through its
// hook, which is how timer ticks that arrive during a box are simulated.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialog_ops.h"

class CPollDlg;

class FakeDialog : public IDialogOps {
 public:
  struct FileError {
    std::string file;
    std::string cause;
    size_t waiting_lines = 0;
  };

  // IDialogOps
  std::string GetText(int id) override;
  void SetText(int id, std::string_view text) override;
  bool IsChecked(int id) override;
  void SetCheck(int id, bool checked) override;
  void ResetContent(int id) override;
  void AddString(int id, std::string_view text) override;
  int GetCurSel(int id) override;
  void SetCurSel(int id, int index) override;
  void Enable(int id, bool enable) override;
  bool IsEnabled(int id) override;
  int GetFocusId() override { return focus; }
  void SetFocus(int id) override;
  void SetTimer(int timer_id, int interval_ms) override;
  void KillTimer(int timer_id) override;
  void Beep() override;
  void SetToolTip(int id, std::string_view text) override { tooltips[id] = std::string(text); }
  void SetTitle(std::string_view text) override;
  void ShowLogError(std::string_view file_name, std::string_view cause,
                    size_t waiting_lines) override;
  void ReportFileError(std::string_view file_name, std::string_view cause,
                       size_t waiting_lines) override;
  void ShowLogWritten(std::string_view file_name) override;
  size_t Ask(std::string_view question, std::span<const std::string> answers, size_t default_answer,
             size_t cancel_answer) override;
  bool ChooseSaveFile(std::string_view title, std::string_view suggested_name,
                      ChosenFile& chosen) override;
  void RunAboutBox() override;
  void DefaultSysCommand(unsigned command) override;
  void EndDialog(int result) override;

  // The user. Texts are Windows-1251. A disabled control does not react: Click returns false.
  void Type(int id, std::string_view text) { texts[id] = std::string(text); }
  void Select(int id, int index) { selection[id] = index; }
  // A check box toggles and its handler runs (IDC_NO_DISPLAY has none); a push button runs
  // its handler. The clicked control takes the focus first, as a mouse click gives it.
  bool Click(CPollDlg& dlg, int id);
  void PressEnter(CPollDlg& dlg);

  // The event loop: one tick of a live timer. False (and nothing done) for a timer that does
  // not exist.
  bool Tick(CPollDlg& dlg, int timer_id);
  bool HasTimer(int timer_id) const { return timers.count(timer_id) != 0; }
  int Interval(int timer_id) const;

  std::string Text(int id) const;
  bool Checked(int id) const;

  std::map<int, std::string> texts;
  std::map<int, bool> checks;
  std::map<int, std::vector<std::string>> items;
  std::map<int, int> selection;
  std::set<int> disabled;
  int focus = 0;
  int focus_on_disabled = 0;  // times the focus was moved to a disabled control
  std::map<int, int> timers;  // live timers: id -> interval in ms
  int beeps = 0;
  std::map<int, std::string> tooltips;
  std::string title;
  std::vector<FileError> file_errors;
  // Questions asked, and the answers each offered (its default and its cancel answer
  // marked "[default]", "[cancel]" after the text).
  std::vector<std::string> questions;
  std::vector<std::vector<std::string>> offered_answers;
  // The user's answers to the coming questions, by their texts, first one first. A question
  // with none left gets its cancel answer, as Esc gives it; so does one whose answers lack
  // the one given, which goes to answers_not_offered.
  std::deque<std::string> answers_to_give;
  std::vector<std::string> answers_not_offered;
  // Save-file dialogs opened: their titles and suggested names.
  std::vector<std::pair<std::string, std::string>> save_dialogs;
  // The files the user chooses in the coming save-file dialogs, first one first; nullopt (or
  // none left): the dialog is cancelled.
  std::deque<std::optional<std::string>> files_to_choose;
  int about_runs = 0;
  std::vector<unsigned> default_sys_commands;
  std::optional<int> end_result;
  int end_calls = 0;
  int open_boxes = 0;      // modal boxes open right now
  int max_open_boxes = 0;  // the deepest nesting of modal boxes seen

  // In order: "SetTimer <id> <ms>", "KillTimer <id>", "Beep", "FileError <file>",
  // "Ask", "ChooseSaveFile", "About", "EndDialog <result>".
  std::vector<std::string> events;

  // The log-error box holds nothing up: it opens once the handler that asked for it has
  // returned (after Click, Tick or PressEnter), and inside_file_error runs while it is open.
  // A call while one is open only updates it.
  bool log_box_open = false;
  int log_box_updates = 0;
  // The files each ShowLogWritten named, in order; and how many of them found the log-error
  // box open (or about to open), whose text they replaced.
  std::vector<std::string> logs_written;
  int log_box_written = 0;

  // Run while the corresponding modal box is open.
  std::function<void()> inside_file_error;
  std::function<void()> inside_ask;
  std::function<void()> inside_about;

 private:
  void RunBox(const std::function<void()>& inside);
  void RunPendingLogBox();
  bool log_box_pending_ = false;
};
