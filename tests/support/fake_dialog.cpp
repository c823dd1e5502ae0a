/*
 * Keeps in plain maps what the poll logic sets on the dialog, and plays a scripted user for a
 * test. Control state lives in texts, checks, items, selection and disabled, while timers, beeps,
 * boxes and EndDialog also append to events in call order. Every modal box goes through RunBox,
 * which counts nesting and runs the test's hook in place of a message loop. ShowLogError only
 * marks the log-error box pending; Click, PressEnter and Tick open it through RunPendingLogBox
 * once the dialog handler has returned. Ask and ChooseSaveFile take their results from queues the
 * test fills beforehand.
 */
#include "fake_dialog.h"

#include "poll_dlg.h"
#include "resource.h"

std::string FakeDialog::GetText(int id) {
  return Text(id);
}

void FakeDialog::SetText(int id, std::string_view text) {
  texts[id] = std::string(text);
}

bool FakeDialog::IsChecked(int id) {
  return Checked(id);
}

void FakeDialog::SetCheck(int id, bool checked) {
  checks[id] = checked;
}

void FakeDialog::ResetContent(int id) {
  items[id].clear();
  // An emptied list has no selection, so it drops to -1 along with the items.
  selection[id] = -1;
}

void FakeDialog::AddString(int id, std::string_view text) {
  items[id].emplace_back(text);
}

int FakeDialog::GetCurSel(int id) {
  auto it = selection.find(id);
  // A list never reset or selected reads as -1, no selection.
  return it == selection.end() ? -1 : it->second;
}

void FakeDialog::SetCurSel(int id, int index) {
  const int count = static_cast<int>(items[id].size());
  // An index outside the items (3 with three items, or -2) clears the selection to -1 instead of
  // keeping the old one; Select, by contrast, stores any index unchecked.
  selection[id] = index >= 0 && index < count ? index : -1;
}

void FakeDialog::Enable(int id, bool enable) {
  if (enable)
    disabled.erase(id);
  else
    disabled.insert(id);
}

bool FakeDialog::IsEnabled(int id) {
  return disabled.count(id) == 0;
}

void FakeDialog::SetFocus(int id) {
  // The focus moves even onto a disabled control; the counter lets a test catch that.
  if (!IsEnabled(id)) ++focus_on_disabled;
  focus = id;
}

void FakeDialog::SetTimer(int timer_id, int interval_ms) {
  timers[timer_id] = interval_ms;
  events.push_back("SetTimer " + std::to_string(timer_id) + " " + std::to_string(interval_ms));
}

void FakeDialog::KillTimer(int timer_id) {
  timers.erase(timer_id);
  events.push_back("KillTimer " + std::to_string(timer_id));
}

void FakeDialog::Beep() {
  ++beeps;
  events.emplace_back("Beep");
}

void FakeDialog::SetTitle(std::string_view text) {
  title = std::string(text);
}

void FakeDialog::RunBox(const std::function<void()>& inside) {
  ++open_boxes;
  // A hook that opens another box, such as a tick delivered inside a question, shows up as a
  // maximum of 2.
  if (open_boxes > max_open_boxes) max_open_boxes = open_boxes;
  if (inside) inside();
  --open_boxes;
}

void FakeDialog::ReportFileError(std::string_view file_name, std::string_view cause,
                                 size_t waiting_lines) {
  file_errors.push_back({std::string(file_name), std::string(cause), waiting_lines});
  events.push_back("FileError " + std::string(file_name));
  RunBox(inside_file_error);
}

void FakeDialog::ShowLogError(std::string_view file_name, std::string_view cause,
                              size_t waiting_lines) {
  // While a box is open or already queued, a later error only counts as an update: it goes neither
  // to file_errors nor to events, and no second box is queued.
  if (log_box_open || log_box_pending_) {
    ++log_box_updates;
    return;
  }
  file_errors.push_back({std::string(file_name), std::string(cause), waiting_lines});
  events.push_back("FileError " + std::string(file_name));
  log_box_pending_ = true;
}

void FakeDialog::ShowLogWritten(std::string_view file_name) {
  logs_written.emplace_back(file_name);
  // Every call is recorded; log_box_written counts only those that found the box open or pending.
  if (log_box_open || log_box_pending_) ++log_box_written;
}

void FakeDialog::RunPendingLogBox() {
  if (!log_box_pending_) return;
  // Pending is cleared before the box runs, and log_box_open is set, so a ShowLogError from
  // inside_file_error counts as an update instead of queuing another box.
  log_box_pending_ = false;
  log_box_open = true;
  RunBox(inside_file_error);
  log_box_open = false;
}

size_t FakeDialog::Ask(std::string_view question, std::span<const std::string> answers,
                       size_t default_answer, size_t cancel_answer) {
  questions.emplace_back(question);
  std::vector<std::string> offered;
  for (size_t i = 0; i < answers.size(); ++i) {
    offered.push_back(answers[i] + (i == default_answer ? "[default]" : "") +
                      (i == cancel_answer ? "[cancel]" : ""));
  }
  offered_answers.push_back(offered);
  events.emplace_back("Ask");
  RunBox(inside_ask);
  // With no answers queued the cancel answer comes back, as Esc would give it.
  if (answers_to_give.empty()) return cancel_answer;
  const std::string given = answers_to_give.front();
  answers_to_give.pop_front();
  for (size_t i = 0; i < answers.size(); ++i) {
    // Matching is by exact text, first match wins: with answers {"Yes", "No"} and "No" given, 1 is
    // returned.
    if (answers[i] == given) return i;
  }
  // The given answer is consumed even when it matches none, so the next question takes the next
  // queued one.
  answers_not_offered.push_back(given);
  return cancel_answer;
}

bool FakeDialog::ChooseSaveFile(std::string_view dialog_title, std::string_view suggested_name,
                                ChosenFile& chosen) {
  save_dialogs.emplace_back(dialog_title, suggested_name);
  events.emplace_back("ChooseSaveFile");
  // The save dialog counts as an open box but has no hook of its own.
  RunBox(nullptr);
  if (files_to_choose.empty()) return false;
  const std::optional<std::string> file = files_to_choose.front();
  files_to_choose.pop_front();
  // A queued nullopt cancels this dialog and is consumed; `chosen` is left untouched whenever
  // false is returned.
  if (!file) return false;
  chosen.strName = *file;
  chosen.strText = *file;
  return true;
}

void FakeDialog::RunAboutBox() {
  ++about_runs;
  events.emplace_back("About");
  RunBox(inside_about);
}

void FakeDialog::DefaultSysCommand(unsigned command) {
  default_sys_commands.push_back(command);
}

void FakeDialog::EndDialog(int result) {
  ++end_calls;
  end_result = result;
  events.push_back("EndDialog " + std::to_string(result));
}

bool FakeDialog::Click(CPollDlg& dlg, int id) {
  // A disabled control changes nothing: focus stays and no pending log box opens.
  if (!IsEnabled(id)) return false;
  focus = id;
  switch (id) {
    case IDC_PERIODIC:
      // The check toggles before the handler runs, so the handler reads the new state.
      checks[id] = !Checked(id);
      dlg.OnPeriodic();
      break;
    case IDC_LOG_TO_FILE:
      checks[id] = !Checked(id);
      dlg.OnLogToFile();
      break;
    case IDC_NO_DISPLAY:
      checks[id] = !Checked(id);
      break;
    case IDC_SEND:
      dlg.OnSend();
      break;
    case IDC_STOP:
      dlg.OnStop();
      break;
    case IDCANCEL:
      dlg.OnCancel();
      break;
    default:
      break;
  }
  // Opens any log-error box the handler asked for, only after the handler has returned.
  RunPendingLogBox();
  return true;
}

void FakeDialog::PressEnter(CPollDlg& dlg) {
  dlg.OnOK();
  RunPendingLogBox();
}

bool FakeDialog::Tick(CPollDlg& dlg, int timer_id) {
  // A killed or never-set timer delivers nothing.
  if (!HasTimer(timer_id)) return false;
  dlg.OnTimer(timer_id);
  RunPendingLogBox();
  return true;
}

int FakeDialog::Interval(int timer_id) const {
  auto it = timers.find(timer_id);
  return it == timers.end() ? -1 : it->second;
}

std::string FakeDialog::Text(int id) const {
  auto it = texts.find(id);
  return it == texts.end() ? std::string() : it->second;
}

bool FakeDialog::Checked(int id) const {
  auto it = checks.find(id);
  return it != checks.end() && it->second;
}
