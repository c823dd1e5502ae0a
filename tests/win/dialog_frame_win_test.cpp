// The program's dialog templates made in this process, with the fonts they get at a system
// code page and their places (dialog_frame_win.h), and the system's error texts on their way
// to the screen (system_text_win.h). Needs a display (Xvfb under wine);
// scripts/test-windows-dialog.sh runs it at a Cyrillic and at a Western locale.
//
// PARAMPOLL_EXPECT_ACP: the ANSI code page the script started it under, checked first so
// that a locale that did not take cannot pass for the other one.
// PARAMPOLL_EXPECT_SPOILED: set where the system's texts have characters Windows-1251 lacks
// (a French locale's "é"), so that putting them back is really shown.
#include "resource.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cp1251.h"
#include "dialog_frame_win.h"
#include "system_text_win.h"
#include "win_resource.h"
#include "win_text.h"

namespace {

INT_PTR CALLBACK PlainProc(HWND, UINT, WPARAM, LPARAM) {
  return FALSE;
}

// One of the program's templates, made hidden in this process.
class Dialog {
 public:
  explicit Dialog(int id)
      : m_hWnd(CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), nullptr,
                                  &PlainProc, 0)) {
    if (m_hWnd != nullptr) ShowWindow(m_hWnd, SW_HIDE);
  }
  ~Dialog() {
    if (m_hWnd != nullptr) DestroyWindow(m_hWnd);
  }
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  HWND Wnd() const { return m_hWnd; }
  std::vector<HWND> Children() const {
    std::vector<HWND> children;
    EnumChildWindows(
        m_hWnd,
        [](HWND child, LPARAM param) -> BOOL {
          reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
  }

 private:
  HWND m_hWnd;
};

HFONT FontOf(HWND hwnd) {
  return reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
}

LOGFONTW LogFontOf(HFONT font) {
  LOGFONTW lf{};
  GetObjectW(font, sizeof lf, &lf);
  return lf;
}

// Whether the font GDI realises for `font` has Cyrillic letters.
bool DrawsCyrillic(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  FONTSIGNATURE sig{};
  GetTextCharsetInfo(dc, &sig, 0);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return (sig.fsCsb[0] & FS_CYRILLIC) != 0;
}

// The controls that draw text (an icon has no font) and their fonts.
std::vector<std::pair<HWND, HFONT>> TextControls(const Dialog& d) {
  std::vector<std::pair<HWND, HFONT>> controls;
  for (HWND child : d.Children()) {
    if (HFONT font = FontOf(child)) controls.emplace_back(child, font);
  }
  return controls;
}

struct TemplateCase {
  const char* name;
  int id;
};

const TemplateCase kTemplates[] = {
    {"main", IDD_POLL_DIALOG}, {"about", IDD_ABOUTBOX}, {"log error", IDD_LOG_ERROR}};

TEST(DialogFont, StaysTheTemplatesUnderCodePage1251) {
  for (const TemplateCase& t : kTemplates) {
    SCOPED_TRACE(t.name);
    Dialog d(t.id);
    ASSERT_NE(d.Wnd(), nullptr);
    const HFONT font = FontOf(d.Wnd());
    EXPECT_STREQ(LogFontOf(font).lfFaceName, L"MS Sans Serif");
    const auto before = TextControls(d);
    ASSERT_FALSE(before.empty());
    FitDialogFont(d.Wnd(), 1251);
    for (const auto& [control, was] : before) {
      EXPECT_EQ(was, font);
      EXPECT_EQ(FontOf(control), font);
    }
  }
}

TEST(DialogFont, HasCyrillicAtTheTemplatesHeightUnderOtherCodePages) {
  for (const UINT code_page : {1252u, 1250u, 1253u, 932u}) {
    for (const TemplateCase& t : kTemplates) {
      SCOPED_TRACE(std::string(t.name) + " at " + std::to_string(code_page));
      Dialog d(t.id);
      ASSERT_NE(d.Wnd(), nullptr);
      const LOGFONTW template_font = LogFontOf(FontOf(d.Wnd()));
      RECT before{};
      GetWindowRect(d.Wnd(), &before);
      const auto controls = TextControls(d);
      ASSERT_FALSE(controls.empty());
      FitDialogFont(d.Wnd(), code_page);
      const HFONT font = FontOf(controls.front().first);
      const LOGFONTW lf = LogFontOf(font);
      EXPECT_STREQ(lf.lfFaceName, L"MS Shell Dlg 2");
      EXPECT_EQ(lf.lfCharSet, RUSSIAN_CHARSET);
      EXPECT_EQ(lf.lfHeight, template_font.lfHeight);
      EXPECT_TRUE(DrawsCyrillic(font));
      for (const auto& [control, was] : controls) {
        EXPECT_EQ(FontOf(control), font) << GetDlgCtrlID(control);
      }
      // The dialog keeps the size the template's font gave it.
      RECT after{};
      GetWindowRect(d.Wnd(), &after);
      EXPECT_EQ(after.right - after.left, before.right - before.left);
      EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
    }
  }
}

// What the program does at the code page of this process: the template's font under 1251,
// else one with Cyrillic, where the template's would draw none.
TEST(DialogFont, FollowsTheSystemCodePage) {
  const char* expected = std::getenv("PARAMPOLL_EXPECT_ACP");
  ASSERT_NE(expected, nullptr) << "run through scripts/test-windows-dialog.sh";
  ASSERT_EQ(GetACP(), static_cast<UINT>(std::atoi(expected)));
  Dialog main(IDD_POLL_DIALOG);
  ASSERT_NE(main.Wnd(), nullptr);
  HWND send = GetDlgItem(main.Wnd(), IDC_SEND);
  const HFONT template_font = FontOf(send);
  if (GetACP() != 1251) {
    EXPECT_FALSE(DrawsCyrillic(template_font)) << "wine hides the fault";
  }
  PrepareDialog(main.Wnd(), nullptr);
  const HFONT font = FontOf(send);
  EXPECT_TRUE(DrawsCyrillic(font));
  EXPECT_EQ(font == template_font, GetACP() == 1251);
}

// A work area's centre and a window's, each to a pixel of rounding.
void ExpectCentredOn(const RECT& window, const RECT& area) {
  EXPECT_NEAR(window.left + window.right, area.left + area.right, 2);
  EXPECT_NEAR(window.top + window.bottom, area.top + area.bottom, 2);
}

RECT WorkArea(HWND hwnd) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info);
  return info.rcWork;
}

// The owner where a dialog centred over it would leave the work area: it is kept inside.
TEST(CenterDialog, KeepsTheDialogInsideTheWorkArea) {
  Dialog owner(IDD_LOG_ERROR);
  Dialog box(IDD_ABOUTBOX);  // larger than its owner
  ASSERT_NE(owner.Wnd(), nullptr);
  ASSERT_NE(box.Wnd(), nullptr);
  ShowWindow(owner.Wnd(), SW_SHOWNOACTIVATE);
  const RECT work = WorkArea(owner.Wnd());
  RECT size{};
  GetWindowRect(box.Wnd(), &size);
  const LONG width = size.right - size.left;
  const LONG height = size.bottom - size.top;
  struct Corner {
    const char* name;
    int x, y;
    LONG want_left, want_top;
  };
  const Corner corners[] = {
      {"top left", work.left - 300, work.top - 300, work.left, work.top},
      {"bottom right", work.right - 10, work.bottom - 10, work.right - width, work.bottom - height},
  };
  for (const Corner& c : corners) {
    SCOPED_TRACE(c.name);
    SetWindowPos(owner.Wnd(), nullptr, c.x, c.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    CenterDialog(box.Wnd(), owner.Wnd());
    RECT rc{};
    GetWindowRect(box.Wnd(), &rc);
    EXPECT_EQ(rc.left, c.want_left);
    EXPECT_EQ(rc.top, c.want_top);
  }
  // In the middle of the screen it is centred over its owner.
  SetWindowPos(owner.Wnd(), nullptr, (work.left + work.right) / 2 - 50,
               (work.top + work.bottom) / 2 - 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  CenterDialog(box.Wnd(), owner.Wnd());
  RECT over{}, rc{};
  GetWindowRect(owner.Wnd(), &over);
  GetWindowRect(box.Wnd(), &rc);
  ExpectCentredOn(rc, over);
}

// The system's error texts, in a text that polling composed in Windows-1251, reach the
// screen as the system wrote them.
TEST(SystemTexts, ReachTheScreenAsTheSystemWroteThem) {
  int spoiled = 0;
  for (const DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                            ERROR_BAD_DEVICE, ERROR_DISK_FULL, ERROR_WRITE_PROTECT}) {
    SCOPED_TRACE(error);
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    std::wstring system(text);
    LocalFree(text);
    while (!system.empty() && (system.back() == L'\r' || system.back() == L'\n' ||
                               system.back() == L' ' || system.back() == L'.')) {
      system.pop_back();
    }
    const std::string cause = Cp1251FromWin32Error(error);
    // Windows-1251 alone lost letters of it.
    std::wstring plain(cause.size(), L'\0');
    MultiByteToWideChar(1251, 0, cause.data(), static_cast<int>(cause.size()), plain.data(),
                        static_cast<int>(plain.size()));
    spoiled += plain != system;
    const std::string shown = Cp1251FromUtf8("Ошибка при записи файла p261217.1:\n") + cause +
                              Cp1251FromUtf8(" (порт COM1)");
    EXPECT_EQ(WideFromCp1251(shown),
              L"Ошибка при записи файла p261217.1:\n" + system + L" (порт COM1)");
  }
  if (std::getenv("PARAMPOLL_EXPECT_SPOILED") != nullptr) {
    EXPECT_GT(spoiled, 0) << "no system text here has letters Windows-1251 lacks";
  }
}

}  // namespace
