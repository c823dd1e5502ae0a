// A serial line whose replies a test scripts, one per exchange, for single-poll results that a
// simulator cannot easily give (no reply, a port that will not open, exact reply bytes).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "serial_line.h"

using Bytes = std::vector<uint8_t>;

// A frame with its length field and checksum filled in.
inline Bytes MakeFrame(int net, int command, int z, int r, const Bytes& data) {
  const size_t length = data.size() + 4;
  Bytes f;
  f.reserve(length + 4);
  for (int b :
       {0, net, static_cast<int>(length & 0xFF), static_cast<int>(length >> 8), command, z, r})
    f.push_back(static_cast<uint8_t>(b));
  for (uint8_t b : data) f.push_back(b);
  uint8_t sum = 0;
  for (uint8_t b : f) sum = static_cast<uint8_t>(sum + b);
  f.push_back(sum);
  return f;
}

inline Bytes FloatReply(int net, int z, int r, float value) {
  uint8_t raw[4];
  std::memcpy(raw, &value, 4);  // the line carries the least significant byte first
  return MakeFrame(net, 0x10, z, r, Bytes(raw, raw + 4));
}

inline Bytes AsciiReply(int net, int z, int r, const std::string& text) {
  Bytes data(text.begin(), text.end());
  data.push_back(0);
  return MakeFrame(net, 0x10, z, r, data);
}

inline Bytes ErrorReply(int net, int z, int r, int code) {
  return MakeFrame(net, 0x40, z, r, Bytes{static_cast<uint8_t>(code)});
}

class ScriptedLine : public ISerialLine {
 public:
  struct Step {
    bool opens = true;
    Bytes reply;  // empty: nothing comes back
  };

  void Reply(Bytes reply) { script.push_back({true, std::move(reply)}); }
  void Silence() { script.push_back({true, {}}); }
  void PortFails() { script.push_back({false, {}}); }

  bool Open(const std::string& device) override {
    opened_devices.push_back(device);
    current_ = Step{};
    if (!script.empty()) {
      current_ = script.front();
      script.pop_front();
    }
    return current_.opens;
  }
  void Write(const uint8_t* data, size_t len) override { requests.emplace_back(data, data + len); }
  size_t Read(uint8_t* buf, size_t len) override {
    const size_t n = std::min(len, current_.reply.size());
    std::copy_n(current_.reply.begin(), n, buf);
    return n;
  }
  void Close() override {}
  void Release() override { ++releases; }

  std::deque<Step> script;
  int releases = 0;  // Release calls: a network line lets its connection go  // when it runs out, every exchange gets no reply
  std::vector<std::string> opened_devices;
  std::vector<Bytes> requests;

 private:
  Step current_;
};
