#include "system_error_text.h"

#include <cstring>

#include "cp1251.h"

namespace {

// strerror_r comes in two shapes: the GNU one returns the text, the XSI one fills the buffer.
[[maybe_unused]] const char* ErrorText(int rc, const char* buf) {
  return rc == 0 ? buf : "";
}
[[maybe_unused]] const char* ErrorText(const char* text, const char*) {
  return text;
}

}  // namespace

std::string SystemErrorText(int error) {
  char buf[256] = "";
  return Cp1251FromSystemText(ErrorText(strerror_r(error, buf, sizeof buf), buf));
}
