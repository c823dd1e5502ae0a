// The spool's writes at 640 records a second synced once a second: write calls, bytes handed
// to the system and bytes the storage was charged with, per record, with the broker away
// (nothing acknowledged) and with the broker taking every second's records. Reads
// /proc/self/io, so Linux only; runs in a temporary folder under $TMPDIR or /tmp.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "spool.h"

namespace {

constexpr int kRecordsPerSecond = 640;
constexpr int kSeconds = 60;

std::map<std::string, unsigned long long> ProcessIo() {
  std::map<std::string, unsigned long long> io;
  std::ifstream in("/proc/self/io");
  std::string key;
  unsigned long long value = 0;
  while (in >> key >> value) io[key.substr(0, key.size() - 1)] = value;
  return io;
}

void Run(const std::string& dir, bool broker) {
  CSpool spool;
  std::string error;
  if (!spool.Open({dir, 256u << 20, 1000}, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  const std::string topic = "parampoll/line1/12/flow";
  const std::string payload =
      "{\"time\":\"2026-12-17T15:22:29.123+03:00\",\"line\":\"line1\",\"address\":12,"
      "\"point\":\"flow\",\"value\":\"12.345\",\"unit\":\"m3/h\",\"status\":\"ok\",\"rtt_ms\":38}";
  const auto before = ProcessIo();
  for (int s = 0; s < kSeconds; ++s) {
    for (int i = 0; i < kRecordsPerSecond; ++i)
      spool.Append(topic, payload, 1'800'000'000'000 + s * 1000 + i);
    spool.Sync();
    if (broker) {
      const auto records = spool.Peek(kRecordsPerSecond);
      if (!records.empty()) spool.Ack(records.back().nId);
    }
  }
  const auto after = ProcessIo();
  const auto grew = [&](const char* key) {
    return static_cast<double>(after.at(key) - before.at(key));
  };
  const double records = double(kRecordsPerSecond) * kSeconds;
  std::printf("%-14s record %zu B: %.4f write calls, %.1f B written, %.1f B to storage per record;"
              " %.1f write calls a second\n",
              broker ? "broker up" : "broker away", topic.size() + payload.size(),
              grew("syscw") / records,
              grew("wchar") / records,
              grew("write_bytes") / records,
              grew("syscw") / double(kSeconds));
}

}  // namespace

int main() {
  const char* env = std::getenv("TMPDIR");
  const std::filesystem::path base = env && *env ? env : "/tmp";
  const std::filesystem::path dir = base / ("parampoll-spool-bench-" + std::to_string(getpid()));
  std::printf("spool: %d records/s, a sync a second, %d s\n", kRecordsPerSecond, kSeconds);
  Run((dir / "away").string(), false);
  Run((dir / "up").string(), true);
  std::filesystem::remove_all(dir);
}
