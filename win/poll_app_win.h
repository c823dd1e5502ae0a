// parampoll.exe's application: runs the main dialog modally and ends with it. wWinMain is this
// call alone, so that another program (the start-up benchmark) can run the very same
// application.
#pragma once

// resource.h first: <windows.h> makes IDOK and IDCANCEL macros of the same values.
#include "resource.h"
// clang-format off
#include <windows.h>
// clang-format on

// Runs the dialog, its resources from `instance`, until it ends; returns the process's exit
// status.
int RunPollApp(HINSTANCE instance);
