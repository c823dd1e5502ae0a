/*
 * Filesystem helpers for tests. TempDir creates a uniquely named directory and removes it, with
 * everything in it, on destruction. ScopedChdir changes the working directory and restores it
 * afterwards. ReadFileBytes and WriteFileBytes move whole files as binary strings. Cleanup errors
 * are caught in std::error_code, so the destructors do not throw.
 */
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

TempDir::TempDir() {
  // A fresh name made of the time and a counter, created with create_directory, which fails
  // on a name that exists: the same on POSIX and on Windows.
  namespace fs = std::filesystem;
  const char* env = std::getenv("TMPDIR");
  std::error_code ec;
  const fs::path base =
      env != nullptr && *env != '\0' ? fs::path(env) : fs::temp_directory_path(ec);
  // The steady-clock stamp is taken once per construction. The process-wide counter makes each
  // name distinct, and up to 100 attempts step past names that already exist.
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = base / ("parampoll-test-" + std::to_string(stamp) + "-" +
                                 std::to_string(counter.fetch_add(1)));
    if (fs::create_directory(dir, ec)) {
      // generic_string uses '/' separators, which matches the "/" that File appends.
      path_ = dir.generic_string();
      return;
    }
  }
  // ec holds the error from the last attempt.
  throw std::runtime_error("cannot create a temporary directory in " + base.string() + ": " +
                           ec.message());
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedChdir::ScopedChdir(const std::string& dir) {
  std::error_code ec;
  // If reading the current directory fails, the constructor throws, so the destructor never runs
  // with a bad previous_.
  previous_ = std::filesystem::current_path(ec).string();
  if (!ec) std::filesystem::current_path(dir, ec);
  if (ec) throw std::runtime_error("cannot change into " + dir);
}

ScopedChdir::~ScopedChdir() {
  // An empty previous_ means there is no directory to return to.
  if (previous_.empty()) return;
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives the same empty result as an empty file.
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The check comes after the write, so a failure to open and a failure to write both throw.
  if (!out) throw std::runtime_error("cannot write " + path);
}
