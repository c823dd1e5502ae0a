#include "cli_delivery.h"

bool OpenDeliveries(const CliOptions& /*options*/, CRecordSinks& /*sinks*/,
                    CConsole& /*console*/, int& status) {
  status = 0;
  return true;
}
