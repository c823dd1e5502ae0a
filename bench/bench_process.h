// Child processes of the benchmarks, measured from outside through /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A child process: `program` with `args` in `cwd`, PARAMPOLL_COM1 set to `device`, standard
// input on /dev/null, standard output to `out_file` (none: /dev/null) and standard error to
// `err_file`. Returns its PID.
pid_t StartPoller(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd, const std::string& device, const std::string& err_file,
                  const std::string& out_file = "");

// Waits for a child to end; its wait status.
int Reap(pid_t pid);

// VmRSS of a process in KiB; -1 when unknown.
long RssKib(pid_t pid);

// User and system CPU time of a process in ms; -1 when unknown.
double CpuMsOf(pid_t pid);

// The measurement log in `dir` (p<date>.<n>); "" when there is none.
std::string FindLog(const std::string& dir);
