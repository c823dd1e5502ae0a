// The metrics server on POSIX: libmicrohttpd with a polling thread of its own over a socket
// this file binds (so that a taken port is told as such).
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli_metrics.h"
#include "clock.h"
#include "poll_metrics.h"

namespace {

// The Prometheus text exposition format, version 0.0.4, which the /metrics page is served as.
constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char kIndex[] =
    "<html><head><title>parampoll</title></head><body>"
    "<a href=\"/metrics\">/metrics</a></body></html>\n";

// Queues one whole response. MHD_RESPMEM_MUST_COPY makes libmicrohttpd copy the body, so a
// temporary such as Render()'s result may go away once this returns, and destroying the response
// after queuing drops only this function's reference. Returns MHD_NO when no response could be
// made, which makes libmicrohttpd close the connection.
MHD_Result Reply(MHD_Connection* connection, unsigned status, const std::string& body,
                 const char* content_type, const char* allow = nullptr) {
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, content_type);
  if (allow != nullptr) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

// GET and HEAD of /metrics and /; anything else is refused without reading its body.
MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* /*upload_data*/,
                  size_t* /*upload_data_size*/, void** /*con_cls*/) {
  // `cls` is the CPollMetrics given at MHD_start_daemon, and Render runs on the server's thread
  // for each request. The path is checked before the method, so a POST to an unknown path gets
  // 404, while a POST to / or /metrics gets 405 with an Allow header.
  const auto* metrics = static_cast<const CPollMetrics*>(cls);
  const bool metrics_page = std::strcmp(url, "/metrics") == 0;
  if (!metrics_page && std::strcmp(url, "/") != 0)
    return Reply(connection, MHD_HTTP_NOT_FOUND, "not found\n", "text/plain; charset=utf-8");
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
      std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    return Reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed\n",
                 "text/plain; charset=utf-8", "GET, HEAD");
  }
  if (!metrics_page) return Reply(connection, MHD_HTTP_OK, kIndex, "text/html; charset=utf-8");
  return Reply(connection, MHD_HTTP_OK, metrics->Render(), kContentType);
}

// A listening socket on `address`, or -1 with the reason.
int Listen(const MetricsAddress& address, std::string& shown, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The host is never empty here because ParseMetricsAddress fills in 127.0.0.1. AI_NUMERICSERV
  // holds because the port is always digits, so no service lookup happens.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.nPort);
  const int gai = ::getaddrinfo(address.strHost.c_str(), port.c_str(), &hints, &found);
  const bool v6_literal = address.strHost.find(':') != std::string::npos;
  const std::string given =
      (v6_literal ? "[" + address.strHost + "]" : address.strHost) + ":" + port;
  if (gai != 0) {
    error = "адрес " + given + " не найден (" + ::gai_strerror(gai) + ")";
    return -1;
  }
  int fd = -1;
  int cause = 0;
  // Each address found is tried in turn until one both binds and listens. `cause` keeps the errno
  // of the last failure, and that errno picks the message below.
  for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      cause = errno;
      continue;
    }
    // A restart finds the port free while the last run's connections linger.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 16) != 0) {
      cause = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    error = "адрес " + given + ": " +
            (cause == EADDRINUSE ? std::string("порт занят другой программой")
             : cause == EADDRNOTAVAIL ? std::string("не адрес этой машины")
             : cause == EACCES ? std::string("порт ниже 1024 требует прав root")
                               : std::string(std::strerror(cause)));
    return -1;
  }
  // The address as bound, with the port the system chose for port 0.
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  char host[NI_MAXHOST] = "";
  char serv[NI_MAXSERV] = "";
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) == 0 &&
      ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), size, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    shown = bound.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + serv
                                        : std::string(host) + ":" + serv;
  } else {
    shown = given;
  }
  return fd;
}

// The sink the run delivers to, and the server of its figures, stopped first at the end.
class CServedMetrics : public IRecordSink {
 public:
  CServedMetrics(double start_s, const IDeliveryHealth* health) : m_metrics(start_s, health) {}
  // Stopping the daemon in the destructor body ends its thread before m_metrics is destroyed, so
  // no request can render a destroyed object.
  ~CServedMetrics() override {
    if (m_daemon != nullptr) MHD_stop_daemon(m_daemon);
  }
  CServedMetrics(const CServedMetrics&) = delete;
  CServedMetrics& operator=(const CServedMetrics&) = delete;

  bool Start(int listen_fd) {
    // The server's thread takes none of the stop signals: they belong to the run's loop.
    sigset_t all, saved;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask, so blocking everything around
    // MHD_start_daemon leaves the server's thread with all signals blocked. The old mask is
    // restored at once for this thread.
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    // The server's thread polls the socket itself. The limits bound the number of connections,
    // their idle time, and each connection's memory, which holds the request line and headers.
    m_daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO, 0, nullptr, nullptr, &Answer, &m_metrics,
        MHD_OPTION_LISTEN_SOCKET, listen_fd, MHD_OPTION_CONNECTION_LIMIT, METRICS_CONNECTIONS,
        MHD_OPTION_CONNECTION_TIMEOUT, METRICS_REQUEST_TIMEOUT_S,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, METRICS_REQUEST_BYTES, MHD_OPTION_END);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return m_daemon != nullptr;
  }

  void Deliver(const PollRecord& r) override { m_metrics.Deliver(r); }

 private:
  CPollMetrics m_metrics;
  MHD_Daemon* m_daemon = nullptr;
};

}  // namespace

std::unique_ptr<IRecordSink> StartMetrics(const MetricsAddress& address,
                                          const IDeliveryHealth* health, std::string& url,
                                          std::string& error) {
  std::string shown;
  const int fd = Listen(address, shown, error);
  if (fd < 0) return nullptr;
  auto served =
      std::make_unique<CServedMetrics>(static_cast<double>(UnixTimeMs()) / 1000.0, health);
  // When the daemon did not start, the socket is still this function's to close.
  if (!served->Start(fd)) {
    ::close(fd);
    error = "сервер метрик на " + shown + " не запустился";
    return nullptr;
  }
  url = "http://" + shown + "/metrics";
  return served;
}
