// A serial line for the benchmarks that measures the exchanges made through it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "bench_simulator.h"
#include "serial_line.h"

// A serial line timing every exchange from the port's open to its close.
class TimedLine : public ISerialLine {
 public:
  // Takes ownership of the wrapped line and passes every port call on to it; only Open and Close
  // add timing.
  explicit TimedLine(std::unique_ptr<ISerialLine> line) : line_(std::move(line)) {}
  bool Open(const std::string& device) override {
    // The start is stamped before the wrapped open, so the time covers opening. The exchange is
    // marked open even when the open fails, so a following Close still counts it.
    opened_ = std::chrono::steady_clock::now();
    open_ = true;
    return line_->Open(device);
  }
  const PortFailure& LastFailure() const override { return line_->LastFailure(); }
  bool Broken() const override { return line_->Broken(); }
  void Write(const uint8_t* data, size_t len) override { line_->Write(data, len); }
  size_t Read(uint8_t* buf, size_t len) override { return line_->Read(buf, len); }
  int LastReadEnd() const override { return line_->LastReadEnd(); }
  void Close() override {
    // The wrapped close runs before the clock is read, so each exchange's time includes closing
    // the port. A second Close without an Open adds nothing because open_ is cleared.
    line_->Close();
    if (open_) {
      total_ += std::chrono::steady_clock::now() - opened_;
      ++exchanges_;
      open_ = false;
    }
  }
  void Release() override { line_->Release(); }
  // Leaves open_ alone, so an exchange still open during Reset is counted when it closes.
  void Reset() {
    total_ = {};
    exchanges_ = 0;
  }
  int exchanges() const { return exchanges_; }
  // For example, three exchanges totalling 150 ms give 50; with no exchanges it returns 0 instead
  // of dividing by zero.
  double MeanMs() const { return exchanges_ > 0 ? Ms(total_) / exchanges_ : 0.0; }

 private:
  std::unique_ptr<ISerialLine> line_;
  std::chrono::steady_clock::time_point opened_;
  bool open_ = false;
  std::chrono::steady_clock::duration total_{};
  int exchanges_ = 0;
};
