// Where records go beyond standard output: a broker, a metrics endpoint. A front end hands
// every poll's record to the sinks the command line asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "poll_record.h"

// How the delivery to a broker stands, for the metrics.
struct DeliveryHealth {
  bool bBroker = false;  // a broker is configured
  bool bBrokerConnected = false;
  uint64_t nSpoolDepth = 0;    // records waiting in the spool
  double dOldestAgeS = 0;      // the oldest waiting record's age, seconds
  uint64_t nSpoolDropped = 0;  // records dropped at the spool's bound
};

class IDeliveryHealth {
 public:
  virtual ~IDeliveryHealth() = default;
  // From any thread.
  virtual DeliveryHealth Health() const = 0;
};

class IRecordSink {
 public:
  virtual ~IRecordSink() = default;
  // One poll's record. Calls come one at a time (a plan's lines are serialized before they
  // reach a sink) but from any thread; a sink returns quickly and never waits on the network.
  virtual void Deliver(const PollRecord& r) = 0;
  // The run is ending: hand over what is still pending within `timeout_ms`, then let go. What
  // could not be handed over is kept where the sink keeps it for the next run.
  virtual void Finish(int /*timeout_ms*/) {}
};

// Every sink of a run, in the order given; delivers each record to all of them. A sink may
// read one added before it (the metrics read the broker's health from their server's
// thread), so the sinks go in the reverse of their order: a later one stops before what it
// reads is destroyed.
class CRecordSinks : public IRecordSink {
 public:
  CRecordSinks() = default;
  CRecordSinks(CRecordSinks&& other) noexcept : m_sinks(std::move(other.m_sinks)) {}
  CRecordSinks& operator=(CRecordSinks&&) = delete;
  ~CRecordSinks() override {
    while (!m_sinks.empty()) m_sinks.pop_back();
  }

  void Add(std::unique_ptr<IRecordSink> sink) { m_sinks.push_back(std::move(sink)); }
  bool Empty() const { return m_sinks.empty(); }

  void Deliver(const PollRecord& r) override {
    for (const auto& sink : m_sinks) sink->Deliver(r);
  }
  void Finish(int timeout_ms) override {
    for (const auto& sink : m_sinks) sink->Finish(timeout_ms);
  }

 private:
  std::vector<std::unique_ptr<IRecordSink>> m_sinks;
};
