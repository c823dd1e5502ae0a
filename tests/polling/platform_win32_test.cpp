// The Win32 platform seam on the real file system (run under wine in CI).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "cp1251.h"
#include "platform.h"
#include "temp_dir.h"

namespace {

// A handle of another program on a file, with the given share mode.
class OtherOpener {
 public:
  OtherOpener(const std::string& path, DWORD share) {
    const std::wstring wide(path.begin(), path.end());  // test paths are ASCII
    m_h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~OtherOpener() {
    if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
  }
  OtherOpener(const OtherOpener&) = delete;
  OtherOpener& operator=(const OtherOpener&) = delete;
  bool ok() const { return m_h != INVALID_HANDLE_VALUE; }

 private:
  HANDLE m_h = INVALID_HANDLE_VALUE;
};

// Line ends, a DOS end-of-file byte and bytes above 7F: a text-mode file would change them.
const std::string kBinary = std::string("a\nb\r\n\x1A\x00", 6) + "\xFF\xE0\n";

TEST(Win32Files, BytesGoToTheDiskUnchanged) {
  TempDir dir;
  const std::string path = dir.File("p110314.1");
  std::string cause;
  ASSERT_TRUE(AppendLockedFile(path.c_str(), kBinary, cause)) << cause;
  ASSERT_TRUE(AppendLockedFile(path.c_str(), kBinary, cause)) << cause;
  EXPECT_EQ(ReadFileBytes(path), kBinary + kBinary);

  std::string read;
  ASSERT_TRUE(ReadLockedFile(path.c_str(), 1000, read));
  EXPECT_EQ(read, kBinary + kBinary);
  ASSERT_TRUE(ReadLockedFile(path.c_str(), 3, read));
  EXPECT_EQ(read, kBinary.substr(0, 3));

  // Replacing a longer file leaves nothing of the old contents behind.
  ASSERT_TRUE(ReplaceLockedFile(path.c_str(), "tolvekcfg\n", cause)) << cause;
  EXPECT_EQ(ReadFileBytes(path), "tolvekcfg\n");
  ASSERT_TRUE(ReplaceLockedFile(path.c_str(), "", cause)) << cause;
  EXPECT_EQ(ReadFileBytes(path), "");
}

// A file some other program has open, even one that shares it for reading and writing, is
// left alone: every operation fails, with the same text as a lock held on POSIX.
TEST(Win32Files, FileOpenElsewhereIsLeftAlone) {
  const std::string busy = Cp1251FromUtf8("файл занят другим процессом");
  for (DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    SCOPED_TRACE("the other opener's share mode " + std::to_string(share));
    TempDir dir;
    const std::string path = dir.File("tolvekmy.cfg");
    WriteFileBytes(path, "before");
    OtherOpener other(path, share);
    ASSERT_TRUE(other.ok());

    std::string cause;
    EXPECT_FALSE(AppendLockedFile(path.c_str(), "more", cause));
    EXPECT_EQ(cause, busy);
    cause.clear();
    EXPECT_FALSE(ReplaceLockedFile(path.c_str(), "after", cause));
    EXPECT_EQ(cause, busy);
    std::string read;
    FileReadFailure failure;
    EXPECT_FALSE(ReadLockedFile(path.c_str(), 100, read, &failure));
    EXPECT_FALSE(failure.bMissing);
    EXPECT_EQ(failure.strCause, busy);
    // Whether a reader may still open it depends on the other opener's share mode.
    EXPECT_EQ(FileOpensForReading(path.c_str()), share != 0);
  }
}

TEST(Win32Files, FailuresNameTheSystemsCause) {
  TempDir dir;
  const std::string path = dir.File("no-such-dir/p110314.1");
  std::string cause;
  EXPECT_FALSE(AppendLockedFile(path.c_str(), "x", cause));
  EXPECT_FALSE(cause.empty());
  EXPECT_EQ(cause.find('\n'), std::string::npos);
  const std::string append_cause = cause;
  cause.clear();
  EXPECT_FALSE(ReplaceLockedFile(path.c_str(), "x", cause));
  EXPECT_EQ(cause, append_cause);

  // A directory in the file's place is no file either.
  const std::string sub = dir.File("sub");
  ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
  EXPECT_FALSE(AppendLockedFile(sub.c_str(), "x", cause));
  EXPECT_FALSE(cause.empty());

  // A read tells a missing file (or folder) from one that is there but does not open.
  struct Read {
    std::string path;
    bool missing;
  };
  for (const Read& r : {Read{dir.File("tolvekmy.cfg"), true}, Read{path, true}, Read{sub, false}}) {
    SCOPED_TRACE(r.path);
    std::string bytes;
    FileReadFailure failure;
    EXPECT_FALSE(ReadLockedFile(r.path.c_str(), 32, bytes, &failure));
    EXPECT_EQ(failure.bMissing, r.missing);
    EXPECT_FALSE(failure.strCause.empty());
  }
}

TEST(Win32Files, OpensForReadingNeitherCreatesNorAcceptsADirectory) {
  TempDir dir;
  const std::string file = dir.File("tolvekmy.cfg");
  EXPECT_FALSE(FileOpensForReading(file.c_str()));
  EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);  // not created
  WriteFileBytes(file, "x");
  EXPECT_TRUE(FileOpensForReading(file.c_str()));
  EXPECT_FALSE(FileOpensForReading(dir.path().c_str()));
}

}  // namespace
