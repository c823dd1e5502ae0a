/*
 * Starts benchmark child processes and reads their figures from /proc while they run. StartPoller
 * forks and execs a program with its standard streams redirected, and returns at once without
 * waiting. RssKib and CpuMsOf sample the live child by PID, so they must run before Reap collects
 * it, because a reaped child's /proc entries are gone. FindLog then finds the log the child wrote.
 */
#include "bench_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

pid_t StartPoller(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd, const std::string& device, const std::string& err_file,
                  const std::string& out_file) {
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers point into argv_s, so argv_s must stay alive and unchanged until execv.
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // putenv in the child keeps this very pointer in its environment, so the string must live until
  // execv, which it does as a local of this function.
  const std::string com1 = "PARAMPOLL_COM1=" + device;
  // With O_CLOEXEC these descriptors close on exec; the dup2 copies do not carry the flag, so only
  // descriptors 0, 1 and 2 reach the program.
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int out_fd = out_file.empty()
                         ? null_fd
                         : open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = fork();
  if (pid == 0) {
    // The codes differ (126 for chdir, 127 for exec), so the wait status from Reap tells the two
    // failures apart.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    putenv(const_cast<char*>(com1.c_str()));
    dup2(null_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // When out_fd is null_fd it is closed once, through null_fd.
  if (out_fd != null_fd) close(out_fd);
  close(null_fd);
  close(err_fd);
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

long RssKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // atol skips the spaces and stops at the unit, so "VmRSS:    3512 kB" gives 3512.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

double CpuMsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = stat.rfind(')');  // the command name may hold spaces
  if (paren == std::string::npos) return -1;
  // Fields after the name, from field 3 (state) on; utime and stime are fields 14 and 15.
  std::vector<std::string> fields;
  // The "+ 2" skips ") ", so fields[k] holds field k + 3; utime (14) is fields[11] and stime (15)
  // is fields[12].
  size_t pos = paren + 2;
  while (pos < stat.size()) {
    const size_t end = stat.find(' ', pos);
    fields.push_back(stat.substr(pos, end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  if (fields.size() < 13) return -1;
  const double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
  // For example, 25 ticks at 100 ticks per second give 250 ms.
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string FindLog(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    const bool digits = name.size() > 8 && name.find_first_not_of("0123456789", 1) == 7 &&
                        name.find_first_not_of("0123456789", 8) == std::string::npos;
    // Matches 'p', six digits, a '.', then one or more digits, as in "p123456.7"; the first match
    // in directory order wins.
    if (name[0] == 'p' && name[7] == '.' && digits) return e.path().string();
  }
  return {};
}
