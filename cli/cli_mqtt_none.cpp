// --mqtt in a build without libmosquitto (the Windows build): refused with the reason.
#include "cli_delivery.h"
#include "cli_run_output.h"

bool OpenMqttSink(const CliOptions& /*options*/, CRecordSinks& /*sinks*/, CConsole& console,
                  int& status, const IDeliveryHealth*& /*health*/) {
  console.UsageError("--mqtt: в этой сборке нет MQTT (она собрана без libmosquitto)");
  status = CLI_EXIT_USAGE;
  return false;
}
