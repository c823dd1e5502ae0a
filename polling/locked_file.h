// Opening the tool's own files (settings, measurement log) for one operation, exclusively.
#pragma once

#include <string>

// Opens `name` with `flags` and takes an exclusive advisory lock without waiting. Returns
// the descriptor, or -1 with errno set (EWOULDBLOCK: another process holds the file). Opens
// non-blocking, so that a named pipe in the file's place fails or reads empty instead of
// stalling the tool; for a regular file that changes nothing.
int OpenLocked(const char* name, int flags);

// The cause of a failed file operation, for the file-error report.
std::string FileErrorCause(int err);
