#include "settings_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "locked_file.h"

namespace {

// Two nibble letters of v, least significant first. C++ division truncates toward zero and
// its remainder has the sign of v, so a negative value gives letters below 'A'.
void PutTwoLetters(std::string& out, int v) {
  out += static_cast<char>('A' + v % 16);
  out += static_cast<char>('A' + (v / 16) % 16);
}

int Letter(char c) {
  return static_cast<signed char>(c) - 'A';
}

int TwoLetters(std::string_view b, size_t at) {
  return Letter(b[at + 1]) * 16 + Letter(b[at]);
}

int FourLetters(std::string_view b, size_t at) {
  return Letter(b[at + 3]) * 4096 + Letter(b[at + 2]) * 256 + Letter(b[at + 1]) * 16 +
         Letter(b[at]);
}

bool InRange(int v, int lo, int hi) {
  return v >= lo && v <= hi;
}

}  // namespace

std::string EncodeSettings(const PollSettings& s) {
  std::string out(SETTINGS_HEADER, SETTINGS_HEADER_SIZE);
  PutTwoLetters(out, s.nPort);
  PutTwoLetters(out, s.nNetNumber);
  PutTwoLetters(out, s.nZ);
  PutTwoLetters(out, s.nR);
  PutTwoLetters(out, s.nDataType);
  PutTwoLetters(out, s.nPeriod % 256);
  PutTwoLetters(out, (s.nPeriod / 256) % 256);
  out += s.bPeriodic ? '1' : '0';
  out += s.bLogToFile ? '1' : '0';
  out += s.bNoDisplay ? '1' : '0';
  out += '0';
  return out;
}

int DecodeSettings(std::string_view bytes, PollSettings& out) {
  if (bytes.size() < SETTINGS_HEADER_SIZE ||
      bytes.substr(0, SETTINGS_HEADER_SIZE) != std::string_view(SETTINGS_HEADER))
    return SETTINGS_ABSENT;
  if (bytes.size() < 28) return SETTINGS_INVALID;

  PollSettings s;
  s.nPort = TwoLetters(bytes, 14);
  s.nNetNumber = TwoLetters(bytes, 16);
  s.nZ = TwoLetters(bytes, 18);
  s.nR = TwoLetters(bytes, 20);
  s.nDataType = TwoLetters(bytes, 22);
  s.nPeriod = FourLetters(bytes, 24);
  auto flag = [&](size_t at) { return at < bytes.size() && bytes[at] == '1' ? 1 : 0; };
  s.bPeriodic = flag(28);
  s.bLogToFile = flag(29);
  s.bNoDisplay = flag(30);

  bool valid = InRange(s.nPort, 1, 9) && InRange(s.nNetNumber, 0, 255) && InRange(s.nZ, 0, 255) &&
               InRange(s.nR, 0, 255) && InRange(s.nDataType, 0, 2) && InRange(s.nPeriod, 0, 65535);
  if (!valid) return SETTINGS_INVALID;
  out = s;
  return SETTINGS_LOADED;
}

int ReadSettingsFile(const char* name, PollSettings& out) {
  int fd = OpenLocked(name, O_RDONLY);
  if (fd < 0) return SETTINGS_ABSENT;
  char buf[SETTINGS_FILE_SIZE];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {  // a read error counts like a file that cannot be opened
      ::close(fd);
      return SETTINGS_ABSENT;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return DecodeSettings(std::string_view(buf, got), out);
}

bool WriteSettingsFile(const char* name, const PollSettings& s, std::string& cause) {
  // No O_TRUNC: the contents go only once the lock is ours.
  int fd = OpenLocked(name, O_WRONLY | O_CREAT);
  if (fd < 0) {
    cause = FileErrorCause(errno);
    return false;
  }
  const std::string bytes = EncodeSettings(s);
  int err = 0;
  if (::ftruncate(fd, 0) != 0) err = errno;
  size_t done = 0;
  while (err == 0 && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      err = errno;
    else if (n == 0)
      err = EIO;
    else
      done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    cause = FileErrorCause(err);
    return false;
  }
  return true;
}
