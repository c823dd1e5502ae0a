// parampoll-cli --scan: the instruments on one port's line, a record for each as it is found.
#pragma once

#include "cli_options.h"
#include "cli_run_output.h"

class CPortDevices;
class ISerialLine;

// Scans the network numbers of `options` (--nets) on the line of its port: COM --port (1
// when only --device is given) opens --device when given, else what `devices` gives it.
// Writes a record per instrument found through `output` in the options' format, flushed
// as it is found; while standard error is a terminal, a progress line there, rewritten in
// place and cleared at the end (`terminal` converts it). SIGINT, SIGTERM and SIGHUP end the
// scan with what was found written. Returns the exit status: CLI_EXIT_OK when an instrument
// answered, CLI_EXIT_NO_REPLY when none did, CLI_EXIT_PORT when the port did not open (its
// failure on standard error, as a poll says it), CLI_EXIT_USAGE when the options name no port.
int RunScan(const CliOptions& options, CPortDevices& devices, ISerialLine& line, CRunOutput& output,
            const CTerminalText& terminal);
