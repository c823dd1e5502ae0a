// parampoll-cli.exe leaves the console it shares with the user's shell on the code pages it
// found, however it ends: its own end, a bad command line, Ctrl+C during a run. The test
// makes a console of its own (under wine it needs a display: scripts/test-windows-dialog.sh
// runs it on Xvfb), sets its code pages to 437, runs the program on it and reads them back.
//
// PARAMPOLL_CLI_EXE: the program. COM9 has no device under the script.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "cli_loop.h"
#include "wait_for.h"

namespace {

using namespace std::chrono_literals;

constexpr UINT kShellCodePage = 437;  // not the program's UTF-8 (65001)

std::wstring Env(const wchar_t* name) {
  wchar_t buf[1024];
  const DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  return n > 0 && n < 1024 ? std::wstring(buf, n) : std::wstring();
}

// The test's own console, in place of whatever it was started with (under wine from a pipe:
// one without code pages).
class ConsoleOfItsOwn : public ::testing::Environment {
 public:
  void SetUp() override {
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    // Ctrl+C goes to every process of the console: this one lets it pass.
    SetConsoleCtrlHandler(&IgnoreControl, TRUE);
  }

 private:
  static BOOL WINAPI IgnoreControl(DWORD event) { return event == CTRL_C_EVENT; }
};

const auto* const kConsole = ::testing::AddGlobalTestEnvironment(new ConsoleOfItsOwn);

// The console's screen holds `text` (a line the program wrote).
bool OnScreen(const std::wstring& text) {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::wstring screen;
  if (GetConsoleScreenBufferInfo(out, &info)) {
    screen.resize(static_cast<size_t>(info.dwSize.X) * static_cast<size_t>(info.dwSize.Y));
    DWORD n = 0;
    ReadConsoleOutputCharacterW(out, screen.data(), static_cast<DWORD>(screen.size()), {0, 0}, &n);
    screen.resize(n);
  }
  CloseHandle(out);
  return screen.find(text) != std::wstring::npos;
}

// parampoll-cli.exe with `args` on this console; ends with it.
class CliOnThisConsole {
 public:
  explicit CliOnThisConsole(const std::wstring& args) {
    std::wstring cmd = L"\"" + Env(L"PARAMPOLL_CLI_EXE") + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    m_started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &m_pi) != FALSE;
    EXPECT_TRUE(m_started) << "cannot start PARAMPOLL_CLI_EXE: " << GetLastError();
  }
  ~CliOnThisConsole() {
    if (!m_started) return;
    if (WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(m_pi.hProcess, 9);
    CloseHandle(m_pi.hProcess);
    CloseHandle(m_pi.hThread);
  }
  CliOnThisConsole(const CliOnThisConsole&) = delete;
  CliOnThisConsole& operator=(const CliOnThisConsole&) = delete;

  bool Started() const { return m_started; }
  // The exit status once it has ended; -1 when it has not within the limit.
  long EndStatus(std::chrono::milliseconds limit = 20s) const {
    if (WaitForSingleObject(m_pi.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return -1;
    DWORD status = 0;
    GetExitCodeProcess(m_pi.hProcess, &status);
    return static_cast<long>(status);
  }

 private:
  bool m_started = false;
  PROCESS_INFORMATION m_pi{};
};

TEST(CliConsoleCodePage, PutBackHoweverTheProgramEnds) {
  ASSERT_FALSE(Env(L"PARAMPOLL_CLI_EXE").empty());
  struct Case {
    const char* name;
    const wchar_t* args;
    bool stop_with_ctrl_c;  // a run that goes on until the user stops it
    long status;
  };
  const Case cases[] = {
      {"--version", L"--version", false, CLI_EXIT_OK},
      {"bad command line", L"--no-such-option", false, CLI_EXIT_USAGE},
      {"Ctrl+C during a run", L"--no-settings --port 9 --period 100", true, CLI_EXIT_PORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetConsoleOutputCP(kShellCodePage));
    ASSERT_TRUE(SetConsoleCP(kShellCodePage));
    CliOnThisConsole cli(c.args);
    ASSERT_TRUE(cli.Started());
    if (c.stop_with_ctrl_c) {
      // Its first poll on the screen: the run takes Ctrl+C as a stop request by then.
      ASSERT_TRUE(WaitFor([] { return OnScreen(L"Ошибка COM порта"); })) << "no poll shown";
      EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));  // the program's, meanwhile
      ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    }
    EXPECT_EQ(cli.EndStatus(), c.status);
    EXPECT_EQ(GetConsoleOutputCP(), kShellCodePage);
    EXPECT_EQ(GetConsoleCP(), kShellCodePage);
  }
}

}  // namespace
