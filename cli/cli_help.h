// The headless poller's usage lines and --help, written from the table of options
// (cli_options.h). Texts are UTF-8 (the console converts them for the terminal).
#pragma once

// The short usage lines shown after a command-line error.
const char* UsageSummary();

// The whole --help text.
const char* HelpText();
