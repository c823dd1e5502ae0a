// parampoll.exe: the poll dialog's application.
#include "poll_app_win.h"
// clang-format off
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <string>
#include <string_view>

#include "system_text_win.h"
#include "win_text.h"

namespace {

// The argument of the Start menu's shortcut: the dialog keeps its settings file and its logs
// in the folder it starts in, and a shortcut's folder is one for all users, fixed at install
// time, where only an administrator may write.
constexpr std::wstring_view kDocumentsArgument = L"--documents";

bool HasArgument(std::wstring_view wanted) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return false;
  bool found = false;
  for (int i = 1; i < argc && !found; ++i) found = wanted == argv[i];
  LocalFree(argv);
  return found;
}

// Makes <the user's Documents>\parampoll the working folder, creating it when missing. Where
// that fails the dialog still starts, in the folder it was started in, after a box that names
// the folder and the system's reason: the instrument can be polled all the same, and the
// dialog says so itself when it cannot write its settings or log there.
void EnterDocumentsFolder() {
  std::wstring folder = L"Документы\\parampoll";
  DWORD error = ERROR_SUCCESS;
  wchar_t* documents = nullptr;
  const HRESULT found =
      SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_CREATE, nullptr, &documents);
  if (FAILED(found)) {
    error = static_cast<DWORD>(found);
  } else {
    folder = std::wstring(documents) + L"\\parampoll";
  }
  CoTaskMemFree(documents);
  if (error == ERROR_SUCCESS && !CreateDirectoryW(folder.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    error = GetLastError();
  }
  if (error == ERROR_SUCCESS && !SetCurrentDirectoryW(folder.c_str())) error = GetLastError();
  if (error == ERROR_SUCCESS) return;

  wchar_t here[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, here);
  const std::wstring text = L"Папка для настроек и журналов " + folder + L" недоступна: " +
                            WideFromCp1251(Cp1251FromWin32Error(error)) +
                            L".\r\n\r\nПрограмма запускается в папке " + here + L".";
  MessageBoxW(nullptr, text.c_str(), L"Опрос параметра", MB_OK | MB_ICONWARNING);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*prev*/, PWSTR /*cmd_line*/, int /*show*/) {
  if (HasArgument(kDocumentsArgument)) EnterDocumentsFolder();
  return RunPollApp(instance);
}
