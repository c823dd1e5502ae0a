// The line every front end uses: each Open goes to the local line or to a network line by the
// device name's scheme, and the rest of the exchange to the line that opened.
#include <memory>
#include <string>

#include "net_device.h"
#include "net_serial_line.h"
#include "serial_line.h"

namespace {

class CDispatchSerialLine final : public ISerialLine {
 public:
  CDispatchSerialLine()
      : m_local(NewLocalSerialLine()), m_tcp(NewTcpSerialLine()), m_rfc2217(NewRfc2217SerialLine()) {}

  bool Open(const std::string& device) override {
    ISerialLine* line = LineFor(device);
    // Another kind of line takes over: the one before lets go of its connection.
    if (line != m_current) m_current->Release();
    m_current = line;
    return m_current->Open(device);
  }
  const PortFailure& LastFailure() const override { return m_current->LastFailure(); }
  void Write(const uint8_t* data, size_t len) override { m_current->Write(data, len); }
  size_t Read(uint8_t* buf, size_t len) override { return m_current->Read(buf, len); }
  bool Broken() const override { return m_current->Broken(); }
  int LastReadEnd() const override { return m_current->LastReadEnd(); }
  void Close() override { m_current->Close(); }
  void Release() override {
    m_tcp->Release();
    m_rfc2217->Release();
    m_local->Release();
  }

  // Every line is interrupted, not only the current one: a signal handler must not depend on
  // which line an exchange on another thread is about to open.
  void Interrupt() override {
    m_local->Interrupt();
    m_tcp->Interrupt();
    m_rfc2217->Interrupt();
  }
  void ClearInterrupt() override {
    m_local->ClearInterrupt();
    m_tcp->ClearInterrupt();
    m_rfc2217->ClearInterrupt();
  }
  bool Interrupted() const override { return m_current->Interrupted(); }

 private:
  ISerialLine* LineFor(const std::string& device) const {
    switch (NetSchemeOf(device)) {
      case NET_TCP:
        return m_tcp.get();
      case NET_RFC2217:
        return m_rfc2217.get();
      default:
        return m_local.get();
    }
  }

  const std::unique_ptr<ISerialLine> m_local;
  const std::unique_ptr<ISerialLine> m_tcp;
  const std::unique_ptr<ISerialLine> m_rfc2217;
  ISerialLine* m_current = m_local.get();
};

}  // namespace

std::unique_ptr<ISerialLine> NewPlatformSerialLine() {
  return std::make_unique<CDispatchSerialLine>();
}

ISerialLine& DefaultSerialLine() {
  static CDispatchSerialLine line;
  return line;
}
