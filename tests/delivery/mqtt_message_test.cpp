// What a record becomes on a broker: topics from templates, the status topic, the payload
// and the broker's address.
#include "mqtt_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A record whose fields feed every placeholder the templates use: net 5, z 0x1F, r 0x0A, the point
// and the line.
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
  // The line holds '/', '+' and '#'. In MQTT these are the level separator and the two wildcard
  // characters, so {line} must not pass them into a topic unchanged.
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
  // {line} turns each '/', '+' and '#' into '_', so the whole path becomes a single level. {z} and
  // {r} are printed as two upper-case hex digits (0x1F gives "1F", 0x0A gives "0A"), and {net} is
  // printed in decimal. The status topic keeps the fixed levels that come before the first level
  // holding a placeholder, with the last level always dropped. "site/fixed" therefore gives
  // "site/status", and a template that starts with a placeholder falls back to "parampoll/status".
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
    // Parse reports failure by returning false and leaves its reason in error.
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
  // Result 256 is written as "no reply". The quotes inside the value are escaped with backslashes.
  r.nResult = 256;
  r.bNumber = false;
  r.strValue = "Нет \"связи\"";
  const std::string failed = MqttPayload(r, 43);
  EXPECT_NE(failed.find("\"result\":\"no reply\",\"value\":\"Нет \\\"связи\\\"\"}"),
            std::string::npos)
      << failed;
  // Without bNumber the payload has no number key at all, not even a null one.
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

// The numbering's text: what it writes it reads back, whatever the names hold.
TEST(MqttMessage, TheNumberingsTextReadsBackAsWritten) {
  // The numbering state is a boot identifier plus, for each point, the next number to use (nNext)
  // and the highest number reserved (nReserved).
  SeqState state;
  state.strBoot = "2f1c-boot";
  state.points["flow"] = {42, 58};
  // The name holds '%', a tab, LF, CR, a control byte, a space and a two-byte UTF-8 letter, 11
  // bytes in all. The text form separates fields with tabs and records with line ends, so all of
  // these must survive its escaping.
  state.points[std::string("a%b\tc\n\r\x01 \xd0\xbc", 11)] = {1, 1};
  // An empty point name must round-trip as well.
  state.points[""] = {7, 9};
  SeqState back;
  // ParseSeqState returns an empty string when the text is sound and a description of the problem
  // otherwise.
  EXPECT_EQ(ParseSeqState(SeqStateText(state), back), "");
  EXPECT_EQ(back.strBoot, state.strBoot);
  ASSERT_EQ(back.points.size(), state.points.size());
  for (const auto& [name, mark] : state.points) {
    ASSERT_TRUE(back.points.count(name)) << name;
    EXPECT_EQ(back.points[name].nNext, mark.nNext) << name;
    EXPECT_EQ(back.points[name].nReserved, mark.nReserved) << name;
  }
}

// A damaged text: what is wrong is said, the sound lines are kept, nothing throws.
TEST(MqttMessage, ADamagedNumberingIsNamedAndItsSoundLinesKept) {
  struct Mark {
    const char* point;
    uint64_t nNext;
    uint64_t nReserved;
  };
  struct Case {
    const char* what;
    std::string text;
    // The expected problem is matched as a substring of the returned text, so only the part shown
    // here has to appear.
    const char* problem;  // a part of the text told; empty: sound
    std::vector<Mark> kept;
  };
  const Case cases[] = {
      {"sound, this form", "boot\tb1\n5\t9\tflow\n", "", {{"flow", 5, 9}}},
      {"sound, the older form", "5\tflow\n12\tlevel\n", "", {{"flow", 5, 5}, {"level", 12, 12}}},
      {"empty", "", "пуст", {}},
      {"a bad escape", "5\t%zz\n7\tflow\n", "строка 1: неверное имя", {{"flow", 7, 7}}},
      {"an escape cut short", "7\tflow\n5\tab%4\n", "строка 2", {{"flow", 7, 7}}},
      {"a line cut short", "7\tflow\n12\tlev", "строка 2: оборвана", {{"flow", 7, 7}}},
      {"no number", "x\tflow\n", "строка 1", {}},
      {"a sign", "-5\tflow\n+5\tlevel\n", "строка 1", {}},
      {"overflow", "99999999999999999999\tflow\n", "строка 1", {}},
      {"zero", "0\tflow\n", "вне порядка", {}},
      {"reserve below next", "9\t5\tflow\n", "вне порядка", {}},
      {"four fields", "1\t2\t3\tflow\n", "строка 1", {}},
      {"no tab", "5 flow\n", "строка 1", {}},
      {"a raw control byte in a name", "5\tfl\row\n", "неверное имя", {}},
      {"a point twice keeps the highest",
       "5\t9\tflow\n8\t8\tflow\n",
       "второй раз",
       {{"flow", 8, 9}}},
      {"random bytes", std::string("\x8f\x00\xff\t\x13\n\x02\x7f", 8), "строка 1", {}},
      {"a NUL inside", std::string("5\tfl\0w\n", 7), "неверное имя", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeqState state;
    const std::string problem = ParseSeqState(c.text, state);
    // An empty expected problem means the text must parse without any complaint.
    if (c.problem[0] == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    // Checking the size as well ensures no extra point slipped in from a damaged line.
    ASSERT_EQ(state.points.size(), c.kept.size());
    for (const Mark& m : c.kept) {
      ASSERT_TRUE(state.points.count(m.point)) << m.point;
      EXPECT_EQ(state.points[m.point].nNext, m.nNext) << m.point;
      EXPECT_EQ(state.points[m.point].nReserved, m.nReserved) << m.point;
    }
  }
}

// The point and seq come back from the payload the sink made, and from nothing else.
TEST(MqttMessage, APayloadTellsItsPointAndSeq) {
  // The seq is 2^64 - 2, so the full 64-bit range must survive the round trip. The point names
  // exercise quote, backslash, LF, a control byte, '/', a Cyrillic letter and the empty name.
  PollRecord r = Flow();
  for (const std::string& point :
       {std::string("flow"), std::string("a\"b\\c\n\x01/д"), std::string()}) {
    r.strPoint = point;
    std::string got;
    uint64_t seq = 0;
    ASSERT_TRUE(PayloadSeq(MqttPayload(r, 18446744073709551614u), got, seq)) << point;
    EXPECT_EQ(got, point);
    EXPECT_EQ(seq, 18446744073709551614u);
  }
  // Each of these is refused: empty text, no fields, a non-numeric seq, a missing time, an
  // unterminated point, an escape (\q) that the sink never writes, and a seq above
  // 18446744073709551615.
  const char* others[] = {
      "",
      "{}",
      "{\"seq\":x,\"time\":\"t\",\"point\":\"p\"}",
      "{\"seq\":5,\"point\":\"p\"}",
      "{\"seq\":5,\"time\":\"t\",\"point\":\"p",
      "{\"seq\":5,\"time\":\"t\",\"point\":\"p\\q\"}",
      "{\"seq\":99999999999999999999,\"time\":\"t\",\"point\":\"p\"}",
  };
  for (const char* text : others) {
    std::string point;
    uint64_t seq = 0;
    EXPECT_FALSE(PayloadSeq(text, point, seq)) << text;
  }
}
