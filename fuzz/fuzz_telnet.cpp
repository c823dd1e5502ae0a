// Fuzz target: a server's byte stream through the telnet receiver of RFC 2217 lines.
//
// Input: byte 0 seeds how the rest is cut into pieces (as TCP segments would cut it); the
// rest is the stream. The receiver's data bytes and COM-PORT subnegotiations are checked
// against a model written here that reads the whole stream at once with look-ahead, its
// answers against the rules of option negotiation, and the whole against the same stream fed
// in one piece.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "telnet_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kIac = 0xFF, kSe = 0xF0, kSb = 0xFA, kWill = 0xFB, kWont = 0xFC, kDo = 0xFD,
                  kDont = 0xFE;

struct Model {
  Bytes data;
  std::vector<Bytes> notices;  // command byte, then the value (all of it)
  std::vector<std::pair<uint8_t, uint8_t>> commands;  // WILL/WONT/DO/DONT and the option
  size_t last_command_end = 0;  // where the last of them ends in the stream
};

// Where a subnegotiation whose option byte is at `k` ends: past its IAC SE, or at an IAC
// that starts a command (which ends it unfinished), or at the end (unfinished). `body` gets
// its bytes after the option, IAC IAC taken as one.
size_t SubnegotiationEnd(const Bytes& s, size_t k, Bytes& body, bool& finished) {
  finished = false;
  size_t m = k + 1;
  while (m < s.size()) {
    if (s[m] != kIac) {
      body.push_back(s[m++]);
      continue;
    }
    if (m + 1 >= s.size()) return s.size();
    if (s[m + 1] == kSe) {
      finished = true;
      return m + 2;
    }
    if (s[m + 1] == kIac) {
      body.push_back(kIac);
      m += 2;
      continue;
    }
    return m;  // IAC <command>: read as a command
  }
  return s.size();
}

Model Read(const Bytes& s) {
  Model model;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != kIac) {
      model.data.push_back(s[i++]);
      continue;
    }
    if (i + 1 >= s.size()) break;
    const uint8_t c = s[i + 1];
    if (c == kIac) {
      model.data.push_back(kIac);
      i += 2;
    } else if (c >= kWill) {
      if (i + 2 >= s.size()) break;
      model.commands.emplace_back(c, s[i + 2]);
      i += 3;
      model.last_command_end = i;
    } else if (c == kSb) {
      if (i + 2 >= s.size()) break;
      Bytes body;
      bool finished = false;
      const size_t end = SubnegotiationEnd(s, i + 2, body, finished);
      if (finished && s[i + 2] == 44 && !body.empty()) model.notices.push_back(body);
      i = end;
    } else {
      i += 2;
    }
  }
  return model;
}

bool Supported(uint8_t command, uint8_t option) {
  // The client's own side (answers to DO): BINARY, SGA, COM-PORT; the server's (WILL):
  // BINARY, SGA.
  if (command == kDo) return option == 0 || option == 3 || option == 44;
  return option == 0 || option == 3;
}

struct Fed {
  Bytes data;
  Bytes replies;
  std::vector<ComPortNotice> notices;
};

Fed Feed(const Bytes& stream, uint8_t seed) {
  CTelnetReceiver r;
  Fed fed;
  uint32_t x = seed * 2654435761u + 1;
  size_t at = 0;
  while (at < stream.size()) {
    size_t piece = stream.size() - at;
    if (seed != 0) {
      x = x * 1103515245u + 12345u;
      piece = std::min<size_t>(piece, 1 + (x >> 16) % 7);
    }
    Bytes out(piece);
    const size_t n = r.Feed(stream.data() + at, piece, out.data());
    FUZZ_CHECK(n <= piece);
    fed.data.insert(fed.data.end(), out.begin(), out.begin() + static_cast<long>(n));
    at += piece;
  }
  fed.replies = r.Replies();
  fed.notices = r.Notices();
  return fed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) return 0;
  const Bytes stream(input + 1, input + size);
  const Model model = Read(stream);
  const Fed pieces = Feed(stream, input[0]);
  const Fed whole = Feed(stream, 0);

  FUZZ_CHECK(pieces.data == model.data);
  FUZZ_CHECK(whole.data == model.data);
  FUZZ_CHECK(pieces.replies == whole.replies);

  // Notices: one per finished COM-PORT subnegotiation, with its value as sent.
  FUZZ_CHECK_EQ(pieces.notices.size(), model.notices.size());
  for (size_t k = 0; k < model.notices.size(); ++k) {
    const ComPortNotice& n = pieces.notices[k];
    const Bytes& body = model.notices[k];
    FUZZ_CHECK_EQ(n.nCommand, body[0]);
    FUZZ_CHECK_EQ(n.nValueLen, body.size() - 1);
    for (size_t j = 0; j < std::min(n.nValueLen, n.value.size()); ++j)
      FUZZ_CHECK_EQ(n.value[j], body[j + 1]);
  }

  // Answers: whole commands, at most one per command received, each about an option the
  // server named; agreement only to what the client supports, and never a request of its own.
  const Bytes& replies = pieces.replies;
  FUZZ_CHECK_EQ(replies.size() % 3, 0u);
  FUZZ_CHECK(replies.size() / 3 <= model.commands.size());
  for (size_t k = 0; k < replies.size(); k += 3) {
    FUZZ_CHECK_EQ(replies[k], kIac);
    const uint8_t command = replies[k + 1];
    const uint8_t option = replies[k + 2];
    FUZZ_CHECK(command >= kWill);
    // Agreeing: WILL answers a DO, DO answers a WILL.
    const uint8_t asked = command == kWill ? kDo : command == kDo ? kWill : 0;
    if (asked != 0) FUZZ_CHECK(Supported(asked, option));
    const bool named = std::any_of(model.commands.begin(), model.commands.end(),
                                   [&](const auto& c) { return c.second == option; });
    FUZZ_CHECK(named);
  }
  // The stream's last command once more: a request the option's state already meets (an
  // option turned on, or off) gets no second answer, so two parties never answer each other
  // in a loop. Only a request for an unsupported option is refused again.
  {
    CTelnetReceiver r;
    Bytes out(stream.size() * 2 + 1);
    r.Feed(stream.data(), stream.size(), out.data());
    if (!model.commands.empty() && model.last_command_end == stream.size()) {
      const Bytes again = {kIac, model.commands.back().first, model.commands.back().second};
      r.Replies().clear();
      r.Feed(again.data(), again.size(), out.data());
      const bool refused_again = (again[1] == kWill || again[1] == kDo) &&
                                 !Supported(again[1] == kWill ? kWill : kDo, again[2]);
      if (refused_again) {
        const Bytes refusal = {kIac, again[1] == kWill ? kDont : kWont, again[2]};
        FUZZ_CHECK(r.Replies() == refusal);
      } else {
        FUZZ_CHECK(r.Replies().empty());
      }
    }
  }
  return 0;
}
