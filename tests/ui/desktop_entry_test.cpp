// The desktop entry: its command is the wrapper installed beside the program, and the wrapper
// starts the real window in ~/parampoll, made when missing, where the window then keeps its
// settings file. Run as the menu runs it: from some other folder, with the wrapper and the
// program side by side in a bin folder, on Qt's offscreen platform; ended by SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "child_process.h"
#include "temp_dir.h"
#include "wait_for.h"

namespace {

std::string Basename(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

std::string Link(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// The value of `key` in the [Desktop Entry] group of a desktop file.
std::string DesktopKey(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

// Whether process `pid` has a handler for `sig` (its SigCgt mask in /proc).
bool Catches(pid_t pid, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
      return (mask >> (sig - 1)) & 1u;
    }
  }
  return false;
}

TEST(DesktopEntry, RunsTheWrapperInstalledBesideTheProgram) {
  const std::string exec = DesktopKey(PARAMPOLL_DESKTOP_FILE, "Exec");
  EXPECT_EQ(exec, Basename(PARAMPOLL_DESKTOP_WRAPPER));
  EXPECT_EQ(DesktopKey(PARAMPOLL_DESKTOP_FILE, "Path"), "") << "Path= would not make the folder";
  struct stat st {};
  ASSERT_EQ(stat(PARAMPOLL_DESKTOP_WRAPPER, &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the wrapper is not executable";
}

enum class Home { kNoFolder, kFolderWithALog, kFileInTheWay };

struct StartCase {
  const char* name;
  Home home;
};

void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.name;
}

class DesktopStart : public testing::TestWithParam<StartCase> {};

// The window runs in ~/parampoll and writes its settings file there; a folder already there
// keeps what it has. Where a file takes the folder's name, the window still starts, in the
// folder it was started from, and the wrapper says why on stderr.
TEST_P(DesktopStart, WindowRunsInTheDataFolder) {
  const StartCase& c = GetParam();
  TempDir root;
  const std::string home = root.File("home");
  const std::string bin = root.File("bin");
  const std::string elsewhere = root.File("elsewhere");
  for (const std::string& dir : {home, bin, elsewhere}) ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string wrapper = bin + "/" + Basename(PARAMPOLL_DESKTOP_WRAPPER);
  WriteFileBytes(wrapper, ReadFileBytes(PARAMPOLL_DESKTOP_WRAPPER));
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
  ASSERT_EQ(symlink(PARAMPOLL_APP_PATH, (bin + "/parampoll").c_str()), 0);

  const std::string folder = home + "/parampoll";
  const std::string old_log = folder + "/p240101.1";
  if (c.home == Home::kFolderWithALog) {
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    WriteFileBytes(old_log, "an earlier day's log");
  }
  if (c.home == Home::kFileInTheWay) WriteFileBytes(folder, "not a folder");
  const std::string expected_dir = c.home == Home::kFileInTheWay ? elsewhere : folder;

  const std::string output = root.File("output");
  ChildSetup setup;
  setup.dir = elsewhere;
  setup.env =
      EnvironmentWith({"HOME=" + home, "QT_QPA_PLATFORM=offscreen",
                       "XDG_CONFIG_HOME=" + root.File("config"), "XDG_RUNTIME_DIR=" + root.path()});
  setup.out_file = setup.err_file = output;
  setup.death_signal = SIGKILL;  // nothing outlives a crashed test
  const pid_t pid = StartChild({wrapper}, setup);
  ASSERT_GT(pid, 0);
  const std::string app = RealPath(PARAMPOLL_APP_PATH);
  const std::string proc = "/proc/" + std::to_string(pid);
  // The shell has made way for the program, in the same process, and its window is up (its
  // termination handler is in place).
  const bool up = WaitFor([&] { return Link(proc + "/exe") == app && Catches(pid, SIGTERM); });
  EXPECT_TRUE(up) << ReadFileBytes(output);
  EXPECT_EQ(Link(proc + "/cwd"), RealPath(expected_dir));
  kill(pid, SIGTERM);
  const int status = EndChild(pid, "the window after SIGTERM", std::chrono::seconds(20));
  EXPECT_TRUE(WIFEXITED(status)) << "status " << status;

  struct stat st {};
  EXPECT_EQ(stat((expected_dir + "/tolvekmy.cfg").c_str(), &st), 0)
      << "no settings file where the window ran; output: " << ReadFileBytes(output);
  if (c.home == Home::kFolderWithALog) {
    EXPECT_EQ(ReadFileBytes(old_log), "an earlier day's log");
  }
  const std::string said = ReadFileBytes(output);
  if (c.home == Home::kFileInTheWay) {
    EXPECT_NE(said.find("~/parampoll"), std::string::npos) << said;
    EXPECT_EQ(ReadFileBytes(folder), "not a folder");
  } else {
    EXPECT_EQ(said.find("parampoll-desktop:"), std::string::npos) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(Homes, DesktopStart,
                         testing::Values(StartCase{"NoFolderYet", Home::kNoFolder},
                                         StartCase{"FolderWithALog", Home::kFolderWithALog},
                                         StartCase{"FileInTheWay", Home::kFileInTheWay}),
                         [](const testing::TestParamInfo<StartCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
