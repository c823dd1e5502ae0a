// The metrics server on Windows: not there. The HTTP servers Debian packages are built for
// the host only, so --metrics is refused before anything is polled.
#include "cli_metrics.h"

std::unique_ptr<IRecordSink> StartMetrics(const MetricsAddress& /*address*/,
                                          const IDeliveryHealth* /*health*/, std::string& /*url*/,
                                          std::string& error) {
  error = "в Windows метрики не отдаются (--metrics есть только в Linux)";
  return nullptr;
}
