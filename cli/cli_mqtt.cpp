// --mqtt where the build has libmosquitto: the spool's folder, the session's name and the
// credentials, then the broker's sink.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli_delivery.h"
#include "cli_platform.h"
#include "cli_run_output.h"
#include "mqtt_message.h"
#include "mqtt_sink.h"

namespace {

// The spool's folder when --spool-dir is not given: $XDG_STATE_HOME/parampoll/spool, else
// ~/.local/state/parampoll/spool. Empty when neither variable is set.
std::string DefaultSpoolDir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/parampoll/spool";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0')
    return std::string(home) + "/.local/state/parampoll/spool";
  return {};
}

// "parampoll-<host>-<8 hex digits of the spool folder's absolute path>": the same session on
// every run that keeps its records in the same spool.
std::string DefaultClientId(const std::string& spoolDir) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
    std::snprintf(host, sizeof host, "host");
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(spoolDir, ec);
  const std::string hash = StableHash(ec ? spoolDir : abs.lexically_normal().string());
  return std::string("parampoll-") + host + "-" + hash.substr(0, 8);
}

// The user name and password: the file of --mqtt-credentials (first line, second line), else
// PARAMPOLL_MQTT_USER and PARAMPOLL_MQTT_PASSWORD. A file others may read is refused: the
// password would be theirs too. False with the reason; the reason never holds the password.
bool ReadCredentials(const CliOptions& options, std::string& user, std::string& password,
                     std::string& error) {
  if (options.mqtt.strCredentials) {
    const std::string& file = *options.mqtt.strCredentials;
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
      error = "--mqtt-credentials: " + file + ": " + std::strerror(errno);
      return false;
    }
    if ((st.st_mode & (S_IROTH | S_IWOTH)) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      error = "--mqtt-credentials: " + file + " доступен всем пользователям (права " + mode +
              "), а в нём пароль; сделайте chmod 600 " + file;
      return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      error = "--mqtt-credentials: " + file + ": " + std::strerror(errno);
      return false;
    }
    std::getline(in, user);
    std::getline(in, password);
    for (std::string* s : {&user, &password}) {
      if (!s->empty() && s->back() == '\r') s->pop_back();
    }
    if (user.empty()) {
      error = "--mqtt-credentials: " + file + ": в первой строке нет имени пользователя";
      return false;
    }
    return true;
  }
  const char* u = std::getenv("PARAMPOLL_MQTT_USER");
  const char* p = std::getenv("PARAMPOLL_MQTT_PASSWORD");
  user = u != nullptr ? u : "";
  password = p != nullptr ? p : "";
  if (user.empty() && !password.empty()) {
    error = "PARAMPOLL_MQTT_PASSWORD без PARAMPOLL_MQTT_USER: пароль идёт только с именем";
    return false;
  }
  return true;
}

}  // namespace

bool OpenMqttSink(const CliOptions& options, CRecordSinks& sinks, CConsole& console, int& status,
                  const IDeliveryHealth*& health) {
  MqttOptions mqtt;
  std::string error;
  ParseBrokerUrl(*options.mqtt.strUrl, mqtt.broker, error);  // checked with the command line
  mqtt.topic.Parse(options.mqtt.strTopic.value_or(std::string(TOPIC_TEMPLATE_DEFAULT)), error);
  mqtt.bRetain = options.mqtt.bRetain;
  mqtt.spool.strDir = options.mqtt.strSpoolDir.value_or(DefaultSpoolDir());
  if (mqtt.spool.strDir.empty()) {
    console.Message(
        "--mqtt: нет ни XDG_STATE_HOME, ни HOME, и --spool-dir не дан: негде держать спул");
    status = CLI_EXIT_DELIVERY;
    return false;
  }
  mqtt.spool.nMaxBytes = static_cast<uint64_t>(options.mqtt.nSpoolMaxMb.value_or(256)) << 20;
  mqtt.strClientId = options.mqtt.strClientId.value_or(DefaultClientId(mqtt.spool.strDir));
  mqtt.strCaFile = options.mqtt.strCa.value_or("");
  mqtt.strCertFile = options.mqtt.strCert.value_or("");
  mqtt.strKeyFile = options.mqtt.strKey.value_or("");
  // A third stop request (the first ends the run) cuts the hand-over to the broker short.
  mqtt.hurry = [] { return StopRequests() >= 3; };
  if (!ReadCredentials(options, mqtt.strUser, mqtt.strPassword, error)) {
    console.Message(error);
    status = CLI_EXIT_DELIVERY;
    return false;
  }
  auto sink = CMqttSink::Open(
      mqtt, [&console](const std::string& text) { console.Message("MQTT: " + text); }, error);
  if (sink == nullptr) {
    console.Message("--mqtt: доставка не начата: " + error);
    status = CLI_EXIT_DELIVERY;
    return false;
  }
  health = sink.get();
  sinks.Add(std::move(sink));
  return true;
}
