#include "poll_dialog_win.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dialog_frame_win.h"
#include "file_error_text.h"
#include "win_resource.h"
#include "win_text.h"

namespace {

// The about box: its template, its icon, string IDS_ABOUT_TEXT in its text field. OK, Esc and
// the close box end it.
INT_PTR CALLBACK AboutProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM /*lParam*/) {
  switch (msg) {
    case WM_INITDIALOG: {
      PrepareDialog(hwnd, GetWindow(hwnd, GW_OWNER));
      const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE));
      // A text that cannot be loaded leaves the field empty; the box opens all the same.
      const wchar_t* text = nullptr;
      const int len = LoadStringW(instance, IDS_ABOUT_TEXT, reinterpret_cast<LPWSTR>(&text), 0);
      SetDlgItemTextW(hwnd, IDC_ABOUT_TEXT, len > 0 ? std::wstring(text, len).c_str() : L"");
      return TRUE;  // the focus to the first tab stop, OK
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        ::EndDialog(hwnd, LOWORD(wParam));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

// DialogBoxParamW's loop hands keys only to the main dialog. While the modeless log-error box
// is open, a message hook of this thread gives the box its own keys (Enter, Esc, Tab).
HWND g_keysBox = nullptr;
HHOOK g_keysHook = nullptr;

LRESULT CALLBACK BoxKeysHook(int code, WPARAM wParam, LPARAM lParam) {
  auto* msg = reinterpret_cast<MSG*>(lParam);
  if (code == HC_ACTION && wParam == PM_REMOVE && g_keysBox != nullptr &&
      msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST &&
      IsDialogMessageW(g_keysBox, msg)) {
    msg->message = WM_NULL;  // handled: the loop passes on nothing
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void HandKeysTo(HWND box) {
  g_keysBox = box;
  if (g_keysHook == nullptr) {
    g_keysHook = SetWindowsHookExW(WH_GETMESSAGE, &BoxKeysHook, nullptr, GetCurrentThreadId());
  }
}

void StopHandingKeys() {
  if (g_keysHook != nullptr) UnhookWindowsHookEx(g_keysHook);
  g_keysHook = nullptr;
  g_keysBox = nullptr;
}

// The system's save dialog. comdlg32 is loaded here, the first time it is asked for: loaded
// with the program, it and the libraries it brings in (the shell's) add some 6 MB to the
// dialog's working set for a box that most runs never open. False as GetSaveFileNameW gives
// it, and when comdlg32 cannot be loaded.
bool RunSaveFileDialog(OPENFILENAMEW& ofn) {
  using SaveFileFn = BOOL(WINAPI*)(OPENFILENAMEW*);
  static const SaveFileFn save_file = [] {
    HMODULE comdlg = LoadLibraryExW(L"comdlg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return comdlg == nullptr ? nullptr
                             : reinterpret_cast<SaveFileFn>(reinterpret_cast<void*>(
                                   GetProcAddress(comdlg, "GetSaveFileNameW")));
  }();
  return save_file != nullptr && save_file(&ofn) != FALSE;
}

HICON LoadAppIcon(HINSTANCE instance, int size) {
  return static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, size, size, 0));
}

}  // namespace

CWinPollDialog::CWinPollDialog(HINSTANCE instance, ISerialLine& line, IClock& clock,
                               CPortDevices devices)
    : m_hInstance(instance),
      m_hIcon(LoadAppIcon(instance, GetSystemMetrics(SM_CXICON))),
      m_hSmallIcon(LoadAppIcon(instance, GetSystemMetrics(SM_CXSMICON))),
      m_dlg(*this, line, clock, std::move(devices)) {}

CWinPollDialog::~CWinPollDialog() {
  if (m_hIcon != nullptr) DestroyIcon(m_hIcon);
  if (m_hSmallIcon != nullptr) DestroyIcon(m_hSmallIcon);
}

INT_PTR CWinPollDialog::Run() {
  return DialogBoxParamW(m_hInstance, MAKEINTRESOURCEW(IDD_POLL_DIALOG), nullptr, &DialogProc,
                         reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CWinPollDialog::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CWinPollDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<CWinPollDialog*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    self->m_hWnd = hwnd;
  }
  if (self == nullptr) return FALSE;  // messages before WM_INITDIALOG
  return self->OnMessage(msg, wParam, lParam);
}

INT_PTR CWinPollDialog::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      OnInitDialog();
      return TRUE;  // the focus to the first tab stop, the port list
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_CLOSE:  // the close box, Alt+F4
      m_dlg.OnCancel();
      return TRUE;
    case WM_TIMER:
      m_dlg.OnTimer(static_cast<int>(wParam));
      return TRUE;
    case WM_SYSCOMMAND:
      m_sysCommandParam = lParam;
      m_dlg.OnSysCommand(static_cast<unsigned>(wParam), static_cast<long>(lParam));
      SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, 0);
      return TRUE;
    case WM_PAINT:
      if (!IsIconic(m_hWnd)) return FALSE;
      OnPaintMinimized();
      return TRUE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(m_hIcon);
    case WM_QUERYENDSESSION:
      SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, TRUE);  // the tool never holds the session up
      return TRUE;
    case WM_ENDSESSION:
      if (wParam != FALSE) OnEndSession();
      SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

void CWinPollDialog::OnInitDialog() {
  PrepareDialog(m_hWnd, nullptr);
  SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));

  // The system menu: no maximise, no size; a separator and the about item at its end.
  if (HMENU menu = GetSystemMenu(m_hWnd, FALSE)) {
    DeleteMenu(menu, SC_MAXIMIZE, MF_BYCOMMAND);
    DeleteMenu(menu, SC_SIZE, MF_BYCOMMAND);
    const wchar_t* about = nullptr;
    const int len = LoadStringW(m_hInstance, IDS_ABOUTBOX, reinterpret_cast<LPWSTR>(&about), 0);
    if (len > 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, std::wstring(about, len).c_str());
    }
  }

  // One tool tip control for the controls' tips (SetToolTip); wide enough for several lines.
  m_hToolTip =
      CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                      WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, m_hInstance, nullptr);
  if (m_hToolTip != nullptr) {
    SendMessageW(m_hToolTip, TTM_SETMAXTIPWIDTH, 0, 400);
    SendMessageW(m_hToolTip, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(30000, 0));
  }

  m_dlg.OnInitDialog();
}

void CWinPollDialog::OnCommand(int id, int code) {
  switch (id) {
    case IDOK:  // the Enter key (or the hidden button): the navigation of OnOK
      m_dlg.OnOK();
      break;
    case IDCANCEL:  // Esc, the exit button
      m_dlg.OnCancel();
      break;
    case IDC_SEND:
      if (code == BN_CLICKED) m_dlg.OnSend();
      break;
    case IDC_STOP:
      if (code == BN_CLICKED) m_dlg.OnStop();
      break;
    case IDC_PERIODIC:  // after the box has toggled itself
      if (code == BN_CLICKED) m_dlg.OnPeriodic();
      break;
    case IDC_LOG_TO_FILE:
      if (code == BN_CLICKED) m_dlg.OnLogToFile();
      break;
    default:
      break;
  }
}

void CWinPollDialog::OnPaintMinimized() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT rc;
  GetClientRect(m_hWnd, &rc);
  const int x = (rc.right - rc.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (rc.bottom - rc.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, m_hIcon);
  EndPaint(m_hWnd, &ps);
}

void CWinPollDialog::OnEndSession() {
  m_terminating = true;
  // What the user should know goes to standard error, when someone reads it.
  for (const std::string& note : m_dlg.OnTerminate()) {
    const std::string line = Utf8FromWide(WideFromCp1251(note)) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  std::fflush(stderr);
}

// --- IDialogOps ---

std::string CWinPollDialog::GetText(int id) {
  return Cp1251FromWide(WindowTextW(Item(id)));
}

void CWinPollDialog::SetText(int id, std::string_view text) {
  SetWindowTextW(Item(id), WideFromCp1251(text).c_str());
}

bool CWinPollDialog::IsChecked(int id) {
  return IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED;
}

void CWinPollDialog::SetCheck(int id, bool checked) {
  CheckDlgButton(m_hWnd, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void CWinPollDialog::ResetContent(int id) {
  SendDlgItemMessageW(m_hWnd, id, CB_RESETCONTENT, 0, 0);
}

void CWinPollDialog::AddString(int id, std::string_view text) {
  const std::wstring item = WideFromCp1251(text);
  SendDlgItemMessageW(m_hWnd, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
}

int CWinPollDialog::GetCurSel(int id) {
  const LRESULT sel = SendDlgItemMessageW(m_hWnd, id, CB_GETCURSEL, 0, 0);
  return sel == CB_ERR ? -1 : static_cast<int>(sel);
}

void CWinPollDialog::SetCurSel(int id, int index) {
  SendDlgItemMessageW(m_hWnd, id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void CWinPollDialog::Enable(int id, bool enable) {
  EnableWindow(Item(id), enable ? TRUE : FALSE);
}

bool CWinPollDialog::IsEnabled(int id) {
  return IsWindowEnabled(Item(id)) != FALSE;
}

int CWinPollDialog::GetFocusId() {
  HWND focus = ::GetFocus();
  // A control's own child (the edit inside a combo box) stands for the control.
  while (focus != nullptr && focus != m_hWnd && GetParent(focus) != m_hWnd)
    focus = GetParent(focus);
  if (focus == nullptr || focus == m_hWnd) return 0;
  return GetDlgCtrlID(focus);
}

void CWinPollDialog::SetFocus(int id) {
  if (HWND item = Item(id)) ::SetFocus(item);
}

void CWinPollDialog::SetTimer(int timer_id, int interval_ms) {
  ::SetTimer(m_hWnd, static_cast<UINT_PTR>(timer_id), static_cast<UINT>(std::max(interval_ms, 0)),
             nullptr);
}

void CWinPollDialog::KillTimer(int timer_id) {
  ::KillTimer(m_hWnd, static_cast<UINT_PTR>(timer_id));
}

void CWinPollDialog::SetToolTip(int id, std::string_view text) {
  HWND item = Item(id);
  if (m_hToolTip == nullptr || item == nullptr) return;
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = m_hWnd;
  ti.uId = reinterpret_cast<UINT_PTR>(item);
  SendMessageW(m_hToolTip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  if (text.empty()) return;
  std::wstring tip = WideFromCp1251(text);
  ti.lpszText = tip.data();
  SendMessageW(m_hToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

void CWinPollDialog::Beep() {
  if (m_terminating) return;
  MessageBeep(MB_OK);
}

void CWinPollDialog::SetTitle(std::string_view title) {
  SetWindowTextW(m_hWnd, WideFromCp1251(title).c_str());
}

void CWinPollDialog::ReportFileError(std::string_view file_name, std::string_view cause,
                                     size_t waiting_lines) {
  if (m_terminating) return;
  MessageBoxW(m_hWnd, WideFromCp1251(FileErrorText(file_name, cause, waiting_lines)).c_str(),
              WindowTextW(m_hWnd).c_str(), MB_OK | MB_ICONERROR);
}

void CWinPollDialog::ShowLogError(std::string_view file_name, std::string_view cause,
                                  size_t waiting_lines) {
  if (m_terminating) return;
  const std::wstring text = WideFromCp1251(FileErrorText(file_name, cause, waiting_lines));
  if (m_hLogErrorBox == nullptr) {
    // Modeless: the handler that failed returns, and the timers go on polling and flushing
    // while the box waits for the user. The main window takes no input meanwhile.
    m_hLogErrorBox = CreateDialogParamW(m_hInstance, MAKEINTRESOURCEW(IDD_LOG_ERROR), m_hWnd,
                                        &LogErrorProc, reinterpret_cast<LPARAM>(this));
    if (m_hLogErrorBox == nullptr) return;
    SetWindowTextW(m_hLogErrorBox, WindowTextW(m_hWnd).c_str());
    EnableWindow(m_hWnd, FALSE);
    ShowWindow(m_hLogErrorBox, SW_SHOW);
  }
  SetDlgItemTextW(m_hLogErrorBox, IDC_LOG_ERROR_TEXT, text.c_str());  // one box at a time
  SetLogBoxIcon(m_hLogErrorBox, 32513);  // IDI_ERROR: an error again after ShowLogWritten
}

void CWinPollDialog::ShowLogWritten(std::string_view file_name) {
  if (m_hLogErrorBox == nullptr) return;  // closed already: the title says it
  SetDlgItemTextW(m_hLogErrorBox, IDC_LOG_ERROR_TEXT,
                  WideFromCp1251(LogWrittenText(file_name)).c_str());
  SetLogBoxIcon(m_hLogErrorBox, 32516);  // IDI_INFORMATION
}

void CWinPollDialog::SetLogBoxIcon(HWND box, int system_icon) {
  HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(system_icon));
  SendDlgItemMessageW(box, IDC_LOG_ERROR_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
}

INT_PTR CALLBACK CWinPollDialog::LogErrorProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    PrepareDialog(hwnd, GetWindow(hwnd, GW_OWNER));
    SetLogBoxIcon(hwnd, 32513);  // the system's error icon, IDI_ERROR
    MessageBeep(MB_ICONHAND);
    HandKeysTo(hwnd);
    return TRUE;
  }
  if (msg == WM_DESTROY) {
    StopHandingKeys();
    return FALSE;
  }
  auto* self = reinterpret_cast<CWinPollDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (self != nullptr && msg == WM_COMMAND &&
      (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EnableWindow(self->m_hWnd, TRUE);
    DestroyWindow(hwnd);
    self->m_hLogErrorBox = nullptr;
    return TRUE;
  }
  if (self != nullptr && msg == WM_CLOSE) {
    SendMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
  }
  return FALSE;
}

size_t CWinPollDialog::Ask(std::string_view question, std::span<const std::string> answers,
                           size_t default_answer, size_t cancel_answer) {
  if (m_terminating) return cancel_answer;
  // A task dialog: a message box with buttons of our own texts, in their order.
  constexpr int kFirstAnswer = 100;  // the buttons' identifiers, clear of IDOK..IDCONTINUE
  std::vector<std::wstring> texts;
  for (const std::string& answer : answers) texts.push_back(WideFromCp1251(answer));
  std::vector<TASKDIALOG_BUTTON> buttons;
  for (size_t i = 0; i < texts.size(); ++i)
    buttons.push_back({kFirstAnswer + static_cast<int>(i), texts[i].c_str()});
  const std::wstring title = WindowTextW(m_hWnd);
  const std::wstring content = WideFromCp1251(question);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = m_hWnd;
  config.hInstance = m_hInstance;
  // Esc and the close box give IDCANCEL, the cancel answer.
  config.dwFlags =
      TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW | TDF_USE_HICON_MAIN;
  config.pszWindowTitle = title.c_str();
  config.hMainIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32514));  // IDI_QUESTION
  config.pszContent = content.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.data();
  config.nDefaultButton = kFirstAnswer + static_cast<int>(default_answer);
  int pressed = 0;
  if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return cancel_answer;
  const int index = pressed - kFirstAnswer;
  return index >= 0 && static_cast<size_t>(index) < answers.size() ? static_cast<size_t>(index)
                                                                   : cancel_answer;
}

bool CWinPollDialog::ChooseSaveFile(std::string_view title, std::string_view suggested_name,
                                    ChosenFile& chosen) {
  if (m_terminating) return false;
  std::vector<wchar_t> file(32768, L'\0');  // room for a long path
  const std::wstring suggested = WideFromCp1251(suggested_name);
  std::copy_n(suggested.begin(), std::min(suggested.size(), file.size() - 1), file.begin());
  std::wstring folder(MAX_PATH, L'\0');
  const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  folder.resize(n < folder.size() ? n : 0);
  const std::wstring caption = WideFromCp1251(title);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = m_hWnd;
  ofn.lpstrFilter = L"Все файлы (*.*)\0*.*\0";
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrTitle = caption.c_str();
  // No question about a file that exists: the lines go to its end. The working directory
  // stays: the log and the settings file are named relative to it.
  ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!RunSaveFileDialog(ofn)) return false;
  const std::wstring path(file.data());
  chosen.strName = AnsiFromWide(path);
  chosen.strText = Cp1251FromWide(path);
  return true;
}

void CWinPollDialog::RunAboutBox() {
  if (m_terminating) return;
  DialogBoxParamW(m_hInstance, MAKEINTRESOURCEW(IDD_ABOUTBOX), m_hWnd, &AboutProc, 0);
}

void CWinPollDialog::DefaultSysCommand(unsigned command) {
  DefWindowProcW(m_hWnd, WM_SYSCOMMAND, command, m_sysCommandParam);
}

void CWinPollDialog::EndDialog(int result) {
  ::EndDialog(m_hWnd, result);
}
