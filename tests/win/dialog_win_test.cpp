// parampoll.exe driven as a user would, from another process: keys and clicks posted to its
// controls, the texts and states read back from them. Needs a display (Xvfb under wine) and
// the simulator on COM1 (network number 1, its demo table); scripts/test-windows-dialog.sh
// sets both up. Each test starts the program in a directory of its own.
//
// PARAMPOLL_EXE: the program; PARAMPOLL_TEST_DIR: a directory for the tests' working
// directories (kept for the script, which compares the log with the Linux one);
// PARAMPOLL_SIM_COUNT: the simulator's count of the replies it has sent.
#include "resource.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "log_lines.h"
#include "settings_file.h"
#include "temp_dir.h"
#include "wait_for.h"
#include "win_resource.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::wstring Env(const wchar_t* name) {
  wchar_t buf[1024];
  const DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  return n > 0 && n < 1024 ? std::wstring(buf, n) : std::wstring();
}

std::wstring TextOf(HWND hwnd) {
  // WM_GETTEXT itself: GetWindowText does not ask a control of another process.
  wchar_t buf[2048];
  const LRESULT n = SendMessageW(hwnd, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buf));
  return std::wstring(buf, static_cast<size_t>(n > 0 ? n : 0));
}

// A window text for a failure message.
std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n,
                      nullptr, nullptr);
  return utf8;
}

// Replies the simulator has sent completely.
int Answered() {
  return std::atoi(ReadFileBytes(fs::path(Env(L"PARAMPOLL_SIM_COUNT")).string()).c_str());
}

// A top-level window of process `pid` with this title, other than `other`; a shown one unless
// `hidden_too`.
HWND FindTopWindow(DWORD pid, const std::wstring& title, bool hidden_too = false,
                   HWND other = nullptr) {
  struct Search {
    DWORD pid;
    const std::wstring* title;
    bool hidden_too;
    HWND other;
    HWND found;
  } s{pid, &title, hidden_too, other, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* search = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner == search->pid && hwnd != search->other &&
            (search->hidden_too || IsWindowVisible(hwnd)) && TextOf(hwnd) == *search->title) {
          search->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// The log's error box of a process: the window with the box's text field.
HWND FindLogErrorBox(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } s{pid, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* search = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner == search->pid && IsWindowVisible(hwnd) &&
            GetDlgItem(hwnd, IDC_LOG_ERROR_TEXT) != nullptr) {
          search->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// One run of parampoll.exe in a working directory of its own.
class Program {
 public:
  explicit Program(const std::string& name) : m_dir(fs::path(Env(L"PARAMPOLL_TEST_DIR")) / name) {
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  ~Program() {
    if (m_pi.hProcess != nullptr) {
      if (WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(m_pi.hProcess, 9);
      CloseHandle(m_pi.hProcess);
      CloseHandle(m_pi.hThread);
    }
  }

  const fs::path& Dir() const { return m_dir; }

  // Starts the program and waits for its main window.
  void Start() {
    std::wstring cmd = L"\"" + Env(L"PARAMPOLL_EXE") + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               m_dir.wstring().c_str(), &si, &m_pi))
        << "cannot start PARAMPOLL_EXE";
    ASSERT_TRUE(WaitFor([this] {
      m_hwnd = FindTopWindow(m_pi.dwProcessId, L"Опрос параметра");
      return m_hwnd != nullptr;
    })) << "the main window did not appear";
  }

  HWND Wnd() const { return m_hwnd; }
  HWND Item(int id) const { return GetDlgItem(m_hwnd, id); }
  std::wstring Text(int id) const { return TextOf(Item(id)); }
  bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
  bool Checked(int id) const { return SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  std::wstring ListText(int id) const {
    const LRESULT sel = SendMessageW(Item(id), CB_GETCURSEL, 0, 0);
    if (sel == CB_ERR) return L"<none>";
    wchar_t buf[256]{};
    SendMessageW(Item(id), CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(buf));
    return buf;
  }
  int FocusId() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(m_pi.dwThreadId, &info) || info.hwndFocus == nullptr) return 0;
    return GetDlgCtrlID(info.hwndFocus);
  }

  // The user's actions.
  void Type(int id, const std::wstring& text) {
    SendMessageW(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  void Choose(int id, int index) {
    SendMessageW(Item(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  // A click: returns once the dialog has handled it (a poll included).
  void Click(int id) { SendMessageW(Item(id), BM_CLICK, 0, 0); }
  // A key pressed on the focused control, through the dialog's own message loop. Posted: the
  // caller waits for what the key does.
  void Key(UINT vk) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(m_pi.dwThreadId, &info);
    HWND target = info.hwndFocus != nullptr ? info.hwndFocus : m_hwnd;
    PostMessageW(target, WM_KEYDOWN, vk, 1);
    PostMessageW(target, WM_KEYUP, vk, 0xC0000001);
  }
  // Waits until the dialog's loop has taken every message posted to it before the call. A
  // sent message would overtake them; a mark posted behind them, the exit button's pushed
  // look, comes through only after them, and is taken off again.
  bool TakenPosted() {
    HWND mark = Item(IDCANCEL);
    PostMessageW(mark, BM_SETSTATE, TRUE, 0);
    const bool taken =
        WaitFor([&] { return (SendMessageW(mark, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0; });
    SendMessageW(mark, BM_SETSTATE, FALSE, 0);
    return taken;
  }

  bool Ended(std::chrono::milliseconds limit = 10s) {
    return WaitForSingleObject(m_pi.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  }
  DWORD Pid() const { return m_pi.dwProcessId; }

 private:
  fs::path m_dir;
  PROCESS_INFORMATION m_pi{};
  HWND m_hwnd = nullptr;
};

RECT RectOf(HWND hwnd) {
  RECT rc{};
  GetWindowRect(hwnd, &rc);
  return rc;
}

// The work area of the monitor that shows `hwnd`.
RECT WorkAreaOf(HWND hwnd) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

// `window`'s centre on `area`'s, to a pixel of rounding.
void ExpectCentredOn(HWND window, const RECT& area) {
  const RECT rc = RectOf(window);
  EXPECT_NEAR(rc.left + rc.right, area.left + area.right, 2);
  EXPECT_NEAR(rc.top + rc.bottom, area.top + area.bottom, 2);
}

TEST(WinDialog, StartsWithTheEmptyStateAndTheSystemMenu) {
  Program p("startup");
  p.Start();
  EXPECT_EQ(p.ListText(IDC_PORT), L"COM1");
  EXPECT_EQ(SendMessageW(p.Item(IDC_PORT), CB_GETCOUNT, 0, 0), 9);
  EXPECT_EQ(p.ListText(IDC_DATA_TYPE), L"Число (float)");
  for (int id : {IDC_NET_NUMBER, IDC_Z, IDC_R, IDC_PERIOD, IDC_VALUE, IDC_SENT, IDC_RECEIVED})
    EXPECT_EQ(p.Text(id), L"") << id;
  for (int id : {IDC_PERIODIC, IDC_LOG_TO_FILE, IDC_NO_DISPLAY}) EXPECT_FALSE(p.Checked(id)) << id;
  ExpectCentredOn(p.Wnd(), WorkAreaOf(p.Wnd()));  // the template sits at 0,0
  EXPECT_FALSE(p.Enabled(IDC_PERIOD));
  EXPECT_FALSE(p.Enabled(IDC_NO_DISPLAY));
  EXPECT_FALSE(p.Enabled(IDC_STOP));
  EXPECT_TRUE(p.Enabled(IDC_SEND));
  EXPECT_FALSE(IsWindowVisible(p.Item(IDOK)));
  EXPECT_EQ(p.FocusId(), IDC_PORT);
  EXPECT_EQ(p.Text(IDC_PERIODIC), L"Периодический опрос");
  EXPECT_EQ(p.Text(IDCANCEL), L"Выход");

  const LONG_PTR style = GetWindowLongPtrW(p.Wnd(), GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_TRUE(GetWindowLongPtrW(p.Wnd(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  // Not checked from here: wine answers GetSystemMenu and the window's icons only inside the
  // program's own process. The about test below reaches the menu's command.

  // Enter walks the fields; Esc ends the program, which saves the defaults.
  p.Key(VK_RETURN);
  WaitFor([&] { return p.FocusId() == IDC_NET_NUMBER; });
  EXPECT_EQ(p.FocusId(), IDC_NET_NUMBER);
  p.Key(VK_ESCAPE);
  ASSERT_TRUE(p.Ended());
  EXPECT_EQ(ReadFileBytes((p.Dir() / SETTINGS_FILE_NAME).string()), EncodeSettings(PollSettings{}));
}

TEST(WinDialog, SendShowsTheFramesAndTheValueAndEscSavesTheEntries) {
  Program p("send");
  p.Start();
  p.Type(IDC_NET_NUMBER, L"1");
  p.Type(IDC_Z, L"0");
  p.Type(IDC_R, L"0");
  p.Choose(IDC_DATA_TYPE, 2);
  p.Click(IDC_SEND);
  EXPECT_EQ(p.Text(IDC_SENT), L"00, 01, 04, 00, 10, 00, 00, 15");
  EXPECT_EQ(p.Text(IDC_RECEIVED),
            L"00, 01, 15, 00, 10, 00, 00, CA, C0, CB, C4, CE, D0, C8, CD, 2D, D1, C8, CC, 20, 56, "
            L"31, 2E, 30, 09");
  EXPECT_EQ(p.Text(IDC_VALUE), L"КАЛДОРИН-СИМ V1.0");

  p.Type(IDC_Z, L"1a");
  p.Type(IDC_R, L"5");
  p.Type(IDC_NET_NUMBER, L"12");
  p.Choose(IDC_DATA_TYPE, 1);
  p.Choose(IDC_PORT, 2);
  p.Click(IDC_LOG_TO_FILE);
  p.Type(IDC_PERIOD, L"500");  // disabled, but the exit stores what it holds
  p.Click(IDC_SEND);           // COM3 is not mapped: the port error, and why in the tool tip
  EXPECT_NE(p.Text(IDC_VALUE), L"");
  p.Key(VK_ESCAPE);
  ASSERT_TRUE(p.Ended());
  PollSettings want;
  want.nPort = 3;
  want.nNetNumber = 12;
  want.nZ = 0x1a;
  want.nR = 5;
  want.nDataType = 1;
  want.nPeriod = 500;
  want.bLogToFile = 1;
  EXPECT_EQ(ReadFileBytes((p.Dir() / SETTINGS_FILE_NAME).string()), EncodeSettings(want));

  // The next start shows them.
  Program again("send-again");
  fs::copy_file(p.Dir() / SETTINGS_FILE_NAME, again.Dir() / SETTINGS_FILE_NAME);
  again.Start();
  EXPECT_EQ(again.ListText(IDC_PORT), L"COM3");
  EXPECT_EQ(again.ListText(IDC_DATA_TYPE), L"Число (KDFP)");
  EXPECT_EQ(again.Text(IDC_Z), L"1a");
  EXPECT_EQ(again.Text(IDC_R), L"5");
  EXPECT_EQ(again.Text(IDC_NET_NUMBER), L"12");
  EXPECT_EQ(again.Text(IDC_PERIOD), L"500");
  EXPECT_TRUE(again.Checked(IDC_LOG_TO_FILE));
}

TEST(WinDialog, PeriodicPollingLogsUntilStop) {
  ASSERT_FALSE(Env(L"PARAMPOLL_SIM_COUNT").empty());
  Program p("periodic");
  p.Start();
  p.Type(IDC_NET_NUMBER, L"1");
  p.Type(IDC_Z, L"1");
  p.Type(IDC_R, L"0");
  p.Click(IDC_PERIODIC);
  EXPECT_TRUE(p.Enabled(IDC_PERIOD));
  p.Click(IDC_LOG_TO_FILE);
  EXPECT_TRUE(p.Enabled(IDC_NO_DISPLAY));
  p.Type(IDC_PERIOD, L"100");
  const int answered = Answered();
  p.Click(IDC_SEND);
  EXPECT_TRUE(p.Enabled(IDC_STOP));
  for (int id : {IDC_SEND, IDC_PORT, IDC_NET_NUMBER, IDC_PERIODIC, IDC_LOG_TO_FILE, IDC_PERIOD})
    EXPECT_FALSE(p.Enabled(id)) << id;
  EXPECT_EQ(p.FocusId(), IDC_STOP);
  EXPECT_NE(TextOf(p.Wnd()), L"Опрос параметра");  // the title names the log while logging
  // Five polls answered, each shown and logged before the key below is taken: more records
  // than the four of the script's Linux run that the log is compared with. (The log itself is
  // not read meanwhile: the program opens it with share mode 0 for each record.)
  WaitFor([&] { return Answered() >= answered + 5; });
  EXPECT_EQ(p.Text(IDC_VALUE), L"3.1415927");
  p.Key(VK_RETURN);  // Enter on Stop: stops, and with logging on the focus goes to the exit
  WaitFor([&] { return !p.Enabled(IDC_STOP) && p.FocusId() == IDCANCEL; });
  EXPECT_FALSE(p.Enabled(IDC_STOP));
  EXPECT_TRUE(p.Enabled(IDC_SEND));
  EXPECT_EQ(p.FocusId(), IDCANCEL);
  p.Key(VK_RETURN);  // Enter on the exit: the program ends
  ASSERT_TRUE(p.Ended());

  // One log, and nothing else beside the settings.
  int others = 0;
  for (const auto& entry : fs::directory_iterator(p.Dir()))
    others += entry.path().filename() != SETTINGS_FILE_NAME;
  EXPECT_EQ(others, 1);
  const std::string name = FindMeasurementLog(p.Dir().string());
  ASSERT_NE(name, "");
  const std::string log = ReadFileBytes(name);
  EXPECT_EQ(log.find("\r\r\n"), std::string::npos) << "text-mode line ends in " << name;
  EXPECT_GE(CountLines(log), 5u) << name;  // header and records
}

TEST(WinDialog, LogErrorBoxTakesEnterWhilePollingGoesOn) {
  Program p("logerror");
  p.Start();
  p.Type(IDC_NET_NUMBER, L"1");
  p.Type(IDC_Z, L"1");
  p.Type(IDC_R, L"0");
  p.Click(IDC_PERIODIC);
  p.Click(IDC_LOG_TO_FILE);
  p.Type(IDC_PERIOD, L"100");
  p.Click(IDC_SEND);
  // The log, held open with share mode 0 here: the program's next write to it fails.
  HANDLE held = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(WaitFor([&] {
    const std::string log = FindMeasurementLog(p.Dir().string());
    if (log.empty()) return false;
    held = CreateFileW(fs::path(log).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    return held != INVALID_HANDLE_VALUE;
  })) << "no log to hold";
  HWND box = nullptr;
  const bool shown = WaitFor([&] { return (box = FindLogErrorBox(p.Pid())) != nullptr; });
  CloseHandle(held);
  ASSERT_TRUE(shown) << "no log error box";
  ExpectCentredOn(box, RectOf(p.Wnd()));
  EXPECT_FALSE(IsWindowEnabled(p.Wnd()));
  // Enter on the box's focused OK, through the main dialog's message loop.
  HWND ok = GetDlgItem(box, IDOK);
  PostMessageW(ok, WM_KEYDOWN, VK_RETURN, 1);
  PostMessageW(ok, WM_KEYUP, VK_RETURN, 0xC0000001);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(box); })) << "Enter did not close the box";
  EXPECT_TRUE(IsWindowEnabled(p.Wnd()));
  EXPECT_TRUE(p.Enabled(IDC_STOP));  // polling went on under the box
  p.Click(IDC_STOP);
}

// A child window (at any depth) of `parent` with this text.
HWND FindChildByText(HWND parent, const std::wstring& text) {
  struct Search {
    const std::wstring* text;
    HWND found;
  } s{&text, nullptr};
  EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* search = reinterpret_cast<Search*>(param);
        if (TextOf(hwnd) == *search->text) {
          search->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// "pYYMMDD.1": the log a program started today in an empty directory writes.
std::wstring TodaysFirstLog() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  wchar_t name[32];
  swprintf(name, 32, L"p%02u%02u%02u.1", t.wYear % 100, t.wMonth, t.wDay);
  return name;
}

// The log held by another program: the lines of a logged send wait in memory, and the title
// says how many. At the exit the question offers to save them; the save dialog opens in the
// working directory, and the file typed there takes them.
TEST(WinDialog, WaitingLinesShowInTheTitleAndGoToAFileChosenAtTheExit) {
  Program p("waiting");
  const fs::path log = p.Dir() / TodaysFirstLog();
  WriteFileBytes(log.string(), "");
  HANDLE held = CreateFileW(log.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  p.Start();
  p.Type(IDC_NET_NUMBER, L"1");
  p.Type(IDC_Z, L"1");
  p.Type(IDC_R, L"0");
  p.Click(IDC_LOG_TO_FILE);
  p.Click(IDC_SEND);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = FindLogErrorBox(p.Pid())) != nullptr; }));
  PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }));
  const std::wstring title = L"Опрос параметра - 2 строки ждут записи";  // header and record
  EXPECT_EQ(TextOf(p.Wnd()), title);

  PostMessageW(p.Wnd(), WM_COMMAND, IDCANCEL, 0);  // the exit button
  HWND question = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (question = FindTopWindow(p.Pid(), title, false, p.Wnd())); }))
      << "no exit question";
  for (const wchar_t* answer : {L"&Сохранить в файл...", L"&Выйти без записи", L"&Остаться"})
    EXPECT_NE(FindChildByText(question, answer), nullptr) << "no answer " << answer;
  PostMessageW(FindChildByText(question, L"&Сохранить в файл..."), BM_CLICK, 0, 0);

  HWND save = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    return (save = FindTopWindow(p.Pid(),
                                 L"Сохранить строки измерений (дописываются в "
                                 L"конец файла)"));
  })) << "no save dialog";
  // The file name field: edt1 in wine's dialog, the combo box cmb13 in Windows'.
  HWND name = GetDlgItem(save, 0x480);
  if (name == nullptr) name = GetDlgItem(save, 0x47C);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(TextOf(name), TodaysFirstLog() + L".unsaved");
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"kept.txt"));
  PostMessageW(save, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(p.Ended());
  CloseHandle(held);

  const std::string kept = ReadFileBytes((p.Dir() / "kept.txt").string());
  EXPECT_EQ(
      kept.rfind("COM1, \xF1\xE5\xF2\xE5\xE2\xEE\xE9 \xED\xEE\xEC\xE5\xF0 1, Z=1h, R=0h\r\n", 0),
      0u)
      << kept;  // "сетевой номер" in Windows-1251
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 2);
  EXPECT_EQ(ReadFileBytes(log.string()), "");
}

// The log held with share mode 0, as another program holding it: the tool's writes to it fail
// until Release.
class HeldFile {
 public:
  explicit HeldFile(const fs::path& path) {
    m_h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    EXPECT_NE(m_h, INVALID_HANDLE_VALUE) << path;
  }
  ~HeldFile() { Release(); }
  void Release() {
    if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    m_h = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE m_h = INVALID_HANDLE_VALUE;
};

// The log refuses the lines of a logged send, then takes them: the box still open says they
// were written and the title stops counting them. At an exit whose write fails the user
// stays; the lines are written as soon as the log takes them again, with no second exit.
TEST(WinDialog, LogErrorBoxLearnsTheLinesWereWrittenAndStayingKeepsRetrying) {
  Program p("logwritten");
  const fs::path log = p.Dir() / TodaysFirstLog();
  WriteFileBytes(log.string(), "");
  auto held = std::make_unique<HeldFile>(log);
  p.Start();
  p.Type(IDC_NET_NUMBER, L"1");
  p.Type(IDC_Z, L"1");
  p.Type(IDC_R, L"0");
  p.Click(IDC_LOG_TO_FILE);
  p.Click(IDC_SEND);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = FindLogErrorBox(p.Pid())) != nullptr; }));
  const std::wstring error_text = TextOf(GetDlgItem(box, IDC_LOG_ERROR_TEXT));
  EXPECT_NE(error_text.find(L"\n\n2 строки измерений ожидают записи."), std::wstring::npos);
  EXPECT_EQ(TextOf(p.Wnd()), L"Опрос параметра - 2 строки ждут записи");

  held->Release();  // the retry timer writes them
  const std::wstring written =
      L"Файл " + TodaysFirstLog() +
      L" снова доступен: строки измерений, ожидавшие записи, записаны в него.";
  EXPECT_TRUE(WaitFor([&] { return TextOf(GetDlgItem(box, IDC_LOG_ERROR_TEXT)) == written; }))
      << "the box still says: " << Utf8(TextOf(GetDlgItem(box, IDC_LOG_ERROR_TEXT)));
  EXPECT_TRUE(IsWindow(box));
  // Nothing waits any more; the log's name comes with the next poll it takes.
  const std::wstring title = L"Опрос параметра";
  EXPECT_EQ(TextOf(p.Wnd()), title);
  EXPECT_EQ(CountLines(ReadFileBytes(log.string())), 2u);
  PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }));

  held = std::make_unique<HeldFile>(log);
  p.Click(IDC_SEND);  // a new fault, a new box
  ASSERT_TRUE(WaitFor([&] { return (box = FindLogErrorBox(p.Pid())) != nullptr; }));
  EXPECT_NE(
      TextOf(GetDlgItem(box, IDC_LOG_ERROR_TEXT)).find(L"\n\n1 строка измерений ожидает записи."),
      std::wstring::npos);
  PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }));
  const std::wstring waiting_title = title + L" - 1 строка ждёт записи";
  EXPECT_EQ(TextOf(p.Wnd()), waiting_title);

  PostMessageW(p.Wnd(), WM_COMMAND, IDCANCEL, 0);  // the exit: its write fails too
  HWND question = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    return (question = FindTopWindow(p.Pid(), waiting_title, false, p.Wnd()));
  })) << "no exit question";
  HWND stay = FindChildByText(question, L"&Остаться");
  ASSERT_NE(stay, nullptr);
  PostMessageW(stay, BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(question); }));
  EXPECT_FALSE(p.Ended(0ms));

  held->Release();
  EXPECT_TRUE(WaitFor([&] { return TextOf(p.Wnd()) == title; }))
      << "the title still says: " << Utf8(TextOf(p.Wnd()));
  EXPECT_EQ(CountLines(ReadFileBytes(log.string())), 3u);
  p.Key(VK_ESCAPE);  // nothing waits: no question
  ASSERT_TRUE(p.Ended());
}

TEST(WinDialog, AboutBoxFromTheSystemMenu) {
  Program p("about");
  p.Start();
  for (WPARAM command : {WPARAM{IDM_ABOUTBOX}, WPARAM{0x001F}}) {
    PostMessageW(p.Wnd(), WM_SYSCOMMAND, command, 0);  // as the menu item sends it
    HWND about = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (about = FindTopWindow(p.Pid(), L"О программе")); }))
        << command;
    ExpectCentredOn(about, RectOf(p.Wnd()));
    const std::wstring text = TextOf(GetDlgItem(about, IDC_ABOUT_TEXT));
    EXPECT_EQ(text.rfind(L"Программа опроса одного параметра по протоколу приборов КАЛДОРИН. "
                         L"\r\n\r\n ",
                         0),
              0u);
    EXPECT_NE(text.find(L"перемычки 4-6 и 7-8"), std::wstring::npos);
    EXPECT_TRUE(GetWindowLongPtrW(GetDlgItem(about, IDC_ABOUT_TEXT), GWL_STYLE) & ES_READONLY);
    // Enter on the focused OK closes it.
    HWND ok = GetDlgItem(about, IDOK);
    PostMessageW(ok, WM_KEYDOWN, VK_RETURN, 1);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(about); })) << command;
  }
  // 0x0020 is no about command: nothing opens, not even a box not shown yet.
  PostMessageW(p.Wnd(), WM_SYSCOMMAND, 0x0020, 0);
  ASSERT_TRUE(p.TakenPosted());
  EXPECT_EQ(FindTopWindow(p.Pid(), L"О программе", /*hidden_too=*/true), nullptr);
}

TEST(WinDialog, EndOfSessionSavesWithoutABox) {
  Program p("endsession");
  p.Start();
  p.Type(IDC_NET_NUMBER, L"7");
  p.Click(IDC_SEND);  // the entries count from the last send
  EXPECT_EQ(SendMessageW(p.Wnd(), WM_QUERYENDSESSION, 0, 0), TRUE);
  SendMessageW(p.Wnd(), WM_ENDSESSION, TRUE, 0);
  PollSettings want;
  want.nNetNumber = 7;
  want.nPeriod = 0;  // the empty field at the send
  EXPECT_EQ(ReadFileBytes((p.Dir() / SETTINGS_FILE_NAME).string()), EncodeSettings(want));
}

}  // namespace
