// Every record to an MQTT broker, none lost: each goes to the spool first (spool.h) and leaves
// it only when the broker has acknowledged it (QoS 1). The sink's own thread writes the spool
// about once a second, publishes what is on disk in order with a bounded number in flight,
// reconnects with a growing pause while the broker is away, and on reconnection sends what
// waited, oldest first, before the new records.
//
// Each point's records are numbered ("seq"), on across restarts, so a reader sees a gap for
// every record that was lost (dropped at the spool's bound, or not yet synced at a power cut).
// A number is never given to two records and numbers only go up: each point's last number
// lives in the numbering's file ("mqtt-seq", with numbers reserved ahead of use), in the copy
// kept with the spool's acknowledged position and in the spool's records, and the highest that
// survives counts; a damaged file is told once, set aside and the run goes on.
//
// Built where libmosquitto is (Linux).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "mqtt_message.h"
#include "record_sink.h"
#include "spool.h"

struct MqttOptions {
  BrokerAddress broker;
  CTopicTemplate topic;     // the records' topics; the status topic follows from it
  bool bRetain = false;     // the records' messages retained
  std::string strClientId;  // the session's name; it lasts across connections and runs
  std::string strUser;      // empty: no user name, no password
  std::string strPassword;
  std::string strCaFile;    // TLS: the CA; empty: the system's
  std::string strCertFile;  // TLS: the client's certificate and key; empty: none
  std::string strKeyFile;
  SpoolOptions spool;
  size_t nInflight = 100;  // messages sent and not yet acknowledged, at most
  int nKeepAliveS = 30;
  int nReconnectMinMs = 250;   // the pause after the first failed connection, doubled
  int nReconnectMaxMs = 5000;  // up to this
  // Asked during Finish: true ends the hand-over to the broker before its time (the user
  // insists on the end); the spool is written all the same. None: the hand-over takes its time.
  std::function<bool()> hurry;
};

class CMqttSink : public IRecordSink, public IDeliveryHealth {
 public:
  // Texts about the delivery for the user (UTF-8, one line each): the broker refused,
  // came back, the disk refused. Called from the sink's thread; a cause is told once, not at
  // every retry. Nothing secret is in them.
  using Report = std::function<void(const std::string&)>;

  // Opens the spool and the numbering and starts the sink's thread, which connects. Null
  // with the reason when the spool or the numbering cannot be opened, or a TLS file or the
  // options are refused.
  static std::unique_ptr<CMqttSink> Open(const MqttOptions& options, Report report,
                                         std::string& error);
  ~CMqttSink() override;

  void Deliver(const PollRecord& r) override;
  // Hands over what waits for at most `timeout_ms`, says "offline" and disconnects; what is
  // left stays in the spool for the next run.
  void Finish(int timeout_ms) override;
  DeliveryHealth Health() const override;

  // Messages the broker has acknowledged since Open.
  uint64_t Acknowledged() const;

  struct Impl;

 private:
  explicit CMqttSink(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};
