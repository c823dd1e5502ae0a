// What a poll's record becomes on an MQTT broker: its topic, made from a template, and its
// payload, one JSON object. Plain C++ and no network, so every build has it (the command line
// checks a template even where the build has no broker client).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "poll_record.h"

// The topic of a record unless the command line gives another template.
inline constexpr std::string_view TOPIC_TEMPLATE_DEFAULT = "parampoll/{point}";

// A topic template: topic levels separated by '/', with placeholders replaced per record:
// {point} the point's name, {line} the line's name, {net} the network number (decimal), {z}
// and {r} the parameter's bytes (two hex digits, "1F"). A value's '/', '+' and '#' become
// '_', so each placeholder fills at most its own level and no topic holds a wildcard.
class CTopicTemplate {
 public:
  // False with the reason (UTF-8, for the user) for an empty template, one holding '+', '#'
  // or a NUL, starting with '$' (the broker's own topics), or with an unknown or unclosed
  // placeholder.
  bool Parse(std::string_view text, std::string& error);

  // The topic of `r`.
  std::string TopicOf(const PollRecord& r) const;

  // The status topic: the template's leading levels that hold no placeholder, then
  // "status" ("plant1/{line}/{point}" -> "plant1/status"); "parampoll/status" when the first
  // level already holds one.
  std::string StatusTopic() const;

  const std::string& Text() const { return m_strText; }

 private:
  std::string m_strText;
};

// The payload of `r`, the point's `nSeq`-th record: {"seq":..,"time":..,"point":..,
// "line":..,"unit":..,"result":..,"value":..} with "number" after "value" when the reply
// held a finite number.
std::string MqttPayload(const PollRecord& r, uint64_t nSeq);

// The point and the seq of a payload MqttPayload made; false for any other text.
bool PayloadSeq(std::string_view payload, std::string& point, uint64_t& seq);

// The numbering of each point's records as it is kept on disk (the spool's "mqtt-seq" file,
// and a copy beside the spool's acknowledged position): a point's numbers below nNext have
// been given; those below nReserved may have been given by a run that ended without saying
// how far it came (a power cut), so a run on another boot starts there.
struct SeqMark {
  uint64_t nNext = 1;
  uint64_t nReserved = 1;
};
struct SeqState {
  std::string strBoot;  // the boot the file was written in; empty when unknown
  std::map<std::string, SeqMark> points;
};

// The text: "boot\t<id>\n", then "<next>\t<reserved>\t<point>\n" per point, the name with
// bytes below 0x20 and '%' as %XX, so each point is one line. An older text's lines
// "<next>\t<point>\n" are read too.
std::string SeqStateText(const SeqState& state);
// Reads `text` as untrusted input: every sound line goes into `out` (a point met twice keeps
// its highest numbers); what is wrong with the text (UTF-8, for the user), empty when nothing
// is: an empty text, a line cut short, a line of another form, a number out of range, a bad
// escape.
std::string ParseSeqState(std::string_view text, SeqState& out);

// The payload's status texts, on the status topic.
inline constexpr std::string_view STATUS_ONLINE = "online";
inline constexpr std::string_view STATUS_OFFLINE = "offline";

// A broker's address: mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS), ports 1883 and 8883
// by default; HOST may be a bracketed IPv6 address ("[::1]").
struct BrokerAddress {
  bool bTls = false;
  std::string strHost;
  int nPort = 0;
};
// False with the reason (UTF-8) when `url` is not such an address.
bool ParseBrokerUrl(std::string_view url, BrokerAddress& out, std::string& error);

// A stable 64-bit hash (FNV-1a) of a text, as 16 hex digits: the same text gives the same
// digits on every run and every build.
std::string StableHash(std::string_view text);
