// A temporary directory for one test, removed with everything in it at the end.
#pragma once

#include <string>

class TempDir {
 public:
  // A fresh directory under $TMPDIR, or /tmp; throws std::runtime_error when none can be made.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes `dir` the working directory for its lifetime, then returns to the previous one.
// Throws std::runtime_error when it cannot change into `dir`.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string previous_;
};

// Reads a whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Creates or replaces a file with `bytes`; throws std::runtime_error when it cannot.
void WriteFileBytes(const std::string& path, const std::string& bytes);
