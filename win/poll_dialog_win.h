// The main window as a native Win32 dialog: the template IDD_POLL_DIALOG of parampoll.rc run
// modally, every event routed to the CPollDlg handler named after it.
//
// The window holds no rule of polling. It gives CPollDlg the window operations it asks for
// (IDialogOps) over the dialog's controls; texts cross that interface as Windows-1251 and
// become UTF-16 here.
#pragma once

// resource.h first: <windows.h> makes IDOK and IDCANCEL macros of the same values.
#include "resource.h"
// clang-format off
#include <windows.h>
// clang-format on

#include "dialog_ops.h"
#include "poll_dlg.h"

class IClock;
class ISerialLine;

class CWinPollDialog final : public IDialogOps {
 public:
  // Polls go over `line`; time stamps come from `clock`. The dialog's resources come from
  // `instance`.
  // Ports open the devices `devices` gives them.
  CWinPollDialog(HINSTANCE instance, ISerialLine& line, IClock& clock, CPortDevices devices = {});
  ~CWinPollDialog() override;
  CWinPollDialog(const CWinPollDialog&) = delete;
  CWinPollDialog& operator=(const CWinPollDialog&) = delete;

  // Creates the dialog and runs it until it ends; returns its end code (-1 when it could not
  // be created).
  INT_PTR Run();

  CPollDlg& Dlg() { return m_dlg; }

  // IDialogOps.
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
  int GetFocusId() override;
  void SetFocus(int id) override;
  void SetTimer(int timer_id, int interval_ms) override;
  void KillTimer(int timer_id) override;
  void SetToolTip(int id, std::string_view text) override;
  void Beep() override;
  void SetTitle(std::string_view title) override;
  void ReportFileError(std::string_view file_name, std::string_view cause,
                       size_t waiting_lines) override;
  void ShowLogError(std::string_view file_name, std::string_view cause,
                    size_t waiting_lines) override;
  void ShowLogWritten(std::string_view file_name) override;
  size_t Ask(std::string_view question, std::span<const std::string> answers, size_t default_answer,
             size_t cancel_answer) override;
  bool ChooseSaveFile(std::string_view title, std::string_view suggested_name,
                      ChosenFile& chosen) override;
  void RunAboutBox() override;
  void DefaultSysCommand(unsigned command) override;
  void EndDialog(int result) override;

 private:
  static INT_PTR CALLBACK LogErrorProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // The log-error box's icon: a system icon (IDI_ERROR, IDI_INFORMATION).
  static void SetLogBoxIcon(HWND box, int system_icon);
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  void OnCommand(int id, int code);
  void OnPaintMinimized();
  // The end of the Windows session: the exit that nobody may hold up.
  void OnEndSession();
  HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }

  HINSTANCE m_hInstance;
  HICON m_hIcon = nullptr;       // 32x32: the window's large icon, drawn when minimised
  HICON m_hSmallIcon = nullptr;  // 16x16: caption and task bar
  HWND m_hWnd = nullptr;
  HWND m_hToolTip = nullptr;
  HWND m_hLogErrorBox = nullptr;  // the log's error box while it is open
  LPARAM m_sysCommandParam = 0;   // of the WM_SYSCOMMAND being handled
  bool m_terminating = false;     // the session ends: no box opens any more
  CPollDlg m_dlg;
};
