// What a record becomes on a broker: topics from templates, the status topic, the payload
// and the broker's address.
#include "mqtt_message.h"

#include <gtest/gtest.h>

namespace {

PollRecord Flow() {
  PollRecord r;
  r.time = WallTimeAt(1797501600123, 3 * 3600);  // 2026-12-17 13:00:00.123 +03:00
  r.nNetNumber = 5;
  r.nZ = 0x1F;
  r.nR = 0x0A;
  r.nResult = 0;
  r.strValue = "3.1415927";
  r.bNumber = true;
  r.dNumber = 3.1415927;
  r.strPoint = "flow";
  r.strUnit = "м3/ч";
  r.strLine = "/dev/serial/by-id/usb-FTDI+A#1";
  return r;
}

}  // namespace

TEST(MqttMessage, TemplatesMakeTopicsWithoutWildcardsAndTheirStatusTopic) {
  struct Case {
    const char* text;
    const char* topic;
    const char* status;
  };
  const Case cases[] = {
      {"parampoll/{point}", "parampoll/flow", "parampoll/status"},
      {"plant1/{line}/{point}", "plant1/_dev_serial_by-id_usb-FTDI_A_1/flow", "plant1/status"},
      {"a/b/n{net}/z{z}r{r}", "a/b/n5/z1Fr0A", "a/b/status"},
      {"{point}/value", "flow/value", "parampoll/status"},
      {"site/fixed", "site/fixed", "site/status"},
  };
  for (const Case& c : cases) {
    CTopicTemplate t;
    std::string error;
    ASSERT_TRUE(t.Parse(c.text, error)) << c.text << ": " << error;
    EXPECT_EQ(t.TopicOf(Flow()), c.topic) << c.text;
    EXPECT_EQ(t.StatusTopic(), c.status) << c.text;
  }
}

TEST(MqttMessage, ThePayloadCarriesTheRecordAndItsNumber) {
  PollRecord r = Flow();
  EXPECT_EQ(MqttPayload(r, 42),
            "{\"seq\":42,\"time\":\"2026-12-17T13:00:00.123+03:00\",\"point\":\"flow\","
            "\"line\":\"/dev/serial/by-id/usb-FTDI+A#1\",\"unit\":\"м3/ч\",\"result\":\"ok\","
            "\"value\":\"3.1415927\",\"number\":3.1415927}");
  r.nResult = 256;
  r.bNumber = false;
  r.strValue = "Нет \"связи\"";
  const std::string failed = MqttPayload(r, 43);
  EXPECT_NE(failed.find("\"result\":\"no reply\",\"value\":\"Нет \\\"связи\\\"\"}"),
            std::string::npos)
      << failed;
  EXPECT_EQ(failed.find("number"), std::string::npos) << failed;
}

TEST(MqttMessage, BrokerAddressesTakeTheirDefaultPorts) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"mqtt://broker.local", false, "broker.local", 1883},
      {"mqtts://broker.local", true, "broker.local", 8883},
      {"mqtt://127.0.0.1:2883/", false, "127.0.0.1", 2883},
      {"mqtts://[::1]:9883", true, "::1", 9883},
      {"mqtts://[fe80::1]", true, "fe80::1", 8883},
  };
  for (const Case& c : cases) {
    BrokerAddress a;
    std::string error;
    ASSERT_TRUE(ParseBrokerUrl(c.url, a, error)) << c.url << ": " << error;
    EXPECT_EQ(a.bTls, c.tls) << c.url;
    EXPECT_EQ(a.strHost, c.host) << c.url;
    EXPECT_EQ(a.nPort, c.port) << c.url;
  }
}
