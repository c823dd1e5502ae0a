/*
 * Registers the record sinks the command line asks for beyond standard output and the log. The
 * broker's sink comes first when a URL is given, so the metrics sink can take its health. A
 * metrics start-up failure ends the run with the usage status.
 */
#include "cli_delivery.h"

#include <memory>
#include <string>

#include "cli_metrics.h"
#include "cli_run_output.h"

bool OpenDeliveries(const CliOptions& options, CRecordSinks& sinks, CConsole& console,
                    int& status) {
  status = CLI_EXIT_OK;
  // The broker's delivery, when there is one, tells the metrics how it stands.
  const IDeliveryHealth* health = nullptr;
  // Without --mqtt, health stays null and the metrics start with no delivery state to report.
  if (options.mqtt.strUrl && !OpenMqttSink(options, sinks, console, status, health)) return false;

  if (options.metrics) {
    std::string url, error;
    std::unique_ptr<IRecordSink> metrics = StartMetrics(*options.metrics, health, url, error);
    if (metrics == nullptr) {
      console.Message("--metrics: " + error);
      status = CLI_EXIT_USAGE;
      return false;
    }
    console.Message("метрики: " + url);
    sinks.Add(std::move(metrics));
  }
  return true;
}
