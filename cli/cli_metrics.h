// --metrics: the run's figures (poll_metrics.h) served over HTTP for a Prometheus server, at
// GET /metrics in the text exposition format, from a thread of the server's own.
//
// The server is bounded so that no client can hold up the run or take what the polls need:
// a few connections at a time (those above are closed at once), a small request (a larger
// one is refused), a few seconds for a request to arrive. On Windows --metrics is refused.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli_options.h"
#include "record_sink.h"

// The server's bounds.
inline constexpr unsigned METRICS_CONNECTIONS = 16;         // connections open at a time
inline constexpr unsigned METRICS_REQUEST_TIMEOUT_S = 5;    // a connection idle longer is closed
inline constexpr size_t METRICS_REQUEST_BYTES = 16 * 1024;  // a request's line and headers

// "HOST:PORT", ":PORT" or "PORT" (HOST then 127.0.0.1); an IPv6 HOST in brackets:
// "[::1]:9101". PORT 0..65535, 0: any free port. False with the reason in `error`.
bool ParseMetricsAddress(std::string_view text, MetricsAddress& out, std::string& error);

// Starts serving a CPollMetrics at `address`, with the broker's figures from `health` (may be
// nullptr). Returns the sink that counts the run's records, the server stopping when it
// ends, and the page's URL in `url` ("http://127.0.0.1:9101/metrics", the port as bound);
// nullptr with the reason in `error` when the address cannot be served (taken, not this
// machine's, not allowed).
std::unique_ptr<IRecordSink> StartMetrics(const MetricsAddress& address,
                                          const IDeliveryHealth* health, std::string& url,
                                          std::string& error);
