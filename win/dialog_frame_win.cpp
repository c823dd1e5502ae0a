#include "dialog_frame_win.h"

#include <utility>
#include <vector>

namespace {

constexpr UINT kCp1251 = 1251;

// A font like `model` (the template's), in a face that has Cyrillic on every Windows.
HFONT CyrillicFontLike(const LOGFONTW& model) {
  static std::vector<std::pair<LONG, HFONT>> fonts;  // by height; the dialogs share them
  for (const auto& [height, font] : fonts) {
    if (height == model.lfHeight) return font;
  }
  LOGFONTW lf{};
  lf.lfHeight = model.lfHeight;
  lf.lfWeight = model.lfWeight;
  lf.lfItalic = model.lfItalic;
  lf.lfCharSet = RUSSIAN_CHARSET;
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = DEFAULT_QUALITY;
  lf.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
  // The dialog face the system maps to Tahoma (or its own choice where Tahoma is missing).
  lstrcpynW(lf.lfFaceName, L"MS Shell Dlg 2", LF_FACESIZE);
  HFONT font = CreateFontIndirectW(&lf);
  if (font != nullptr) fonts.emplace_back(model.lfHeight, font);
  return font;
}

}  // namespace

void PrepareDialog(HWND dialog, HWND owner) {
  FitDialogFont(dialog, GetACP());
  CenterDialog(dialog, owner);
}

void CenterDialog(HWND dialog, HWND owner) {
  // A hidden or minimised owner gives no place to centre over: the work area does.
  if (owner != nullptr && (!IsWindowVisible(owner) || IsIconic(owner))) owner = nullptr;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(
          MonitorFromWindow(owner != nullptr ? owner : dialog, MONITOR_DEFAULTTONEAREST),
          &monitor)) {
    return;
  }
  const RECT work = monitor.rcWork;
  RECT over = work;
  if (owner != nullptr) GetWindowRect(owner, &over);
  RECT rc;
  if (!GetWindowRect(dialog, &rc)) return;
  const LONG width = rc.right - rc.left;
  const LONG height = rc.bottom - rc.top;
  LONG left = (over.left + over.right) / 2 - width / 2;
  LONG top = (over.top + over.bottom) / 2 - height / 2;
  // Inside the work area; where the dialog is larger, its top left corner stays visible.
  if (left + width > work.right) left = work.right - width;
  if (left < work.left) left = work.left;
  if (top + height > work.bottom) top = work.bottom - height;
  if (top < work.top) top = work.top;
  SetWindowPos(dialog, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void FitDialogFont(HWND dialog, UINT code_page) {
  if (code_page == kCp1251) return;
  const auto current = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  LOGFONTW model{};
  if (current == nullptr || GetObjectW(current, sizeof model, &model) != sizeof model) return;
  HFONT font = CyrillicFontLike(model);
  if (font == nullptr) return;
  // The controls draw the texts. The dialog itself keeps the template's font, which the
  // dialog manager made and deletes with it: WM_GETFONT on the dialog still answers that one.
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM param) -> BOOL {
        SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(param), FALSE);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(font));
}
