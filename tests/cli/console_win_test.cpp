// The Windows console side of the headless poller: a write to standard output whose reader
// has gone is told apart from any other failed write (run under wine). A pipe of the host
// (parampoll-cli.exe | head) fails in wine with another error than a Windows pipe; that case
// runs end to end in scripts/test-windows-dialog.sh.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "cli_output.h"
#include "temp_dir.h"

namespace {

// Standard output and error handed to another handle for one test.
class ScopedStdHandle {
 public:
  ScopedStdHandle(DWORD which, HANDLE h) : m_which(which), m_saved(GetStdHandle(which)) {
    SetStdHandle(which, h);
  }
  ~ScopedStdHandle() { SetStdHandle(m_which, m_saved); }
  ScopedStdHandle(const ScopedStdHandle&) = delete;
  ScopedStdHandle& operator=(const ScopedStdHandle&) = delete;

 private:
  DWORD m_which;
  HANDLE m_saved;
};

std::string ReadSome(HANDLE h) {
  char buf[64];
  DWORD n = 0;
  if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return "<read failed>";
  return std::string(buf, n);
}

}  // namespace

TEST(CliConsoleWin, ReaderGoneIsClosedOtherFailuresAreNot) {
  for (int fd : {1, 2}) {
    SCOPED_TRACE(fd == 1 ? "stdout" : "stderr");
    const DWORD which = fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;

    // A pipe: its bytes arrive while it is read, and once its reader has gone it is closed.
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
    {
      ScopedStdHandle out(which, writer);
      EXPECT_EQ(WriteAll(fd, "record\n"), WriteResult::kOk);
      EXPECT_EQ(ReadSome(reader), "record\n");
      CloseHandle(reader);
      EXPECT_EQ(WriteAll(fd, "record\n"), WriteResult::kClosed);
      EXPECT_EQ(WriteAll(fd, "record\n"), WriteResult::kClosed);  // and stays so
    }
    CloseHandle(writer);

    // A file opened for reading only: the write fails, but nobody went away.
    TempDir dir;
    const std::string path = dir.File("out.txt");
    WriteFileBytes(path, "");
    const std::wstring wide(path.begin(), path.end());  // test paths are ASCII
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    {
      ScopedStdHandle out(which, file);
      EXPECT_EQ(WriteAll(fd, "record\n"), WriteResult::kFailed);
    }
    CloseHandle(file);
  }
}
