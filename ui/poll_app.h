// The application: runs the main dialog modally and ends with it. main() is this call alone, so
// that other programs (the start-up benchmark) can run the very same application.
#pragma once

// Creates the application object from the command line, runs the dialog until it ends, and
// returns the process's exit status.
int RunPollApp(int argc, char* argv[]);
