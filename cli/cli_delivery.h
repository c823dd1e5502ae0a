// The deliveries of parampoll-cli's records beyond standard output and the log, as the
// command line asks for them.
#pragma once

#include "cli_options.h"
#include "cli_output.h"
#include "record_sink.h"

// How long the end of a run waits for the sinks to hand over what is pending.
inline constexpr int DELIVERY_FINISH_MS = 5000;

// Adds to `sinks` each delivery the options ask for. False when one cannot start, with the
// exit status in `status` and the reason already told on the console.
bool OpenDeliveries(const CliOptions& options, CRecordSinks& sinks, CConsole& console, int& status);

// The broker's delivery of --mqtt (cli_mqtt.cpp; cli_mqtt_none.cpp refuses it in a build
// without libmosquitto): adds its sink and sets `health` to it. False as OpenDeliveries.
bool OpenMqttSink(const CliOptions& options, CRecordSinks& sinks, CConsole& console, int& status,
                  const IDeliveryHealth*& health);
