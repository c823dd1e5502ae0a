// The serial line on Win32 communications.
//
// Every exchange opens "\\.\COM<n>" with share mode 0, so a second opener is refused while
// the port is open, sets the line up from scratch (a DCB built from zero, the time-outs,
// the driver buffers, the event mask), discards what the driver holds, and closes the port
// again. The port is opened for overlapped I/O only so that a write or a read can be waited
// for together with the interrupt event; each transfer is still waited for to its end
// before the next call, and the COMMTIMEOUTS alone decide where a read ends.
//
// Interrupt() sets a manual-reset event that stays set until ClearInterrupt(); SetEvent is
// safe from any thread, a console control handler's included.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clock.h"
#include "read_deadline.h"
#include "serial_line.h"
#include "serial_ports.h"
#include "system_text_win.h"

namespace {

// On a COM port ERROR_ACCESS_DENIED is what a second opener gets while another program
// holds the port (share mode 0): the port is busy, not forbidden.
int KindOfOpenError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return PORT_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return PORT_BUSY;
    default:
      return PORT_OTHER;
  }
}

// One handle, closed with its owner.
class CHandle {
 public:
  CHandle() = default;
  explicit CHandle(HANDLE h) : m_h(h) {}
  ~CHandle() { Reset(); }
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;

  HANDLE Get() const { return m_h; }
  bool Valid() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE h = nullptr) {
    if (Valid()) CloseHandle(m_h);
    m_h = h;
  }

 private:
  HANDLE m_h = nullptr;
};

class CWin32SerialLine final : public ISerialLine {
 public:
  CWin32SerialLine()
      : m_interrupt(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~CWin32SerialLine() override { Close(); }
  CWin32SerialLine(const CWin32SerialLine&) = delete;
  CWin32SerialLine& operator=(const CWin32SerialLine&) = delete;

  bool Open(const std::string& device) override {
    Close();
    m_failure = PortFailure{};
    const std::wstring wide(device.begin(), device.end());  // the name is ASCII
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* nobody else */, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
      const DWORD error = GetLastError();
      return Fail(device, KindOfOpenError(error), error);
    }
    m_port.Reset(h);
    // Only a serial port's driver tells its line state. The file type cannot tell: some
    // virtual COM port drivers call their ports disks, and NUL is a character device too.
    DCB state;
    ZeroMemory(&state, sizeof state);
    state.DCBlength = sizeof state;
    if (!GetCommState(h, &state)) {
      Close();
      return Fail(device, PORT_NOT_TERMINAL, ERROR_BAD_DEVICE);
    }
    Configure();
    return true;
  }

  const PortFailure& LastFailure() const override { return m_failure; }

  void Write(const uint8_t* data, size_t len) override {
    if (!m_port.Valid() || Interrupted()) return;
    OVERLAPPED ov{};
    ov.hEvent = m_done.Get();
    ResetEvent(ov.hEvent);
    DWORD count = 0;
    // The write bound comes from the time-outs: 10 ms per byte plus 100 ms.
    if (!WriteFile(m_port.Get(), data, static_cast<DWORD>(len), &count, &ov) &&
        GetLastError() == ERROR_IO_PENDING) {
      Finish(ov, /*watch_interrupt=*/true);
    }
  }

  size_t Read(uint8_t* buf, size_t len) override {
    if (!m_port.Valid()) return 0;
    CReadDeadline read(MonotonicNs(), READ_TOTAL_TIMEOUT_MS, len);
    // Bytes already waiting in the driver count as received: the interrupt does not end a
    // read that has them, the time-outs do.
    read.Received(Transfer(buf, len, /*watch_interrupt=*/!BytesWaiting()), MonotonicNs());
    if (!m_cut || read.WatchesInterrupt() || read.Complete()) return read.Count();
    // An interrupt cut a read that had already received bytes: the reply on its way is read
    // on by the same rules, within what is left of the read's total limit.
    for (;;) {
      const int64_t left_ns = read.TotalDeadlineNs() - MonotonicNs();
      if (left_ns <= 0) break;
      SetTimeouts(static_cast<DWORD>((left_ns + NS_PER_MS - 1) / NS_PER_MS));
      const size_t more =
          Transfer(buf + read.Count(), len - read.Count(), /*watch_interrupt=*/false);
      read.Received(more, MonotonicNs());
      if (more == 0 || read.Complete()) break;
    }
    SetTimeouts(READ_TOTAL_TIMEOUT_MS);
    return read.Count();
  }

  void Close() override { m_port.Reset(); }

  void Interrupt() override {
    if (m_interrupt.Valid()) SetEvent(m_interrupt.Get());
  }
  void ClearInterrupt() override {
    if (m_interrupt.Valid()) ResetEvent(m_interrupt.Get());
  }
  bool Interrupted() const override {
    return m_interrupt.Valid() && WaitForSingleObject(m_interrupt.Get(), 0) == WAIT_OBJECT_0;
  }

 private:
  bool Fail(const std::string& device, int kind, DWORD error) {
    m_failure.nKind = kind;
    m_failure.nSystemError = static_cast<int>(error);
    m_failure.strDevice = device;
    m_failure.strSystemText = Cp1251FromWin32Error(error);
    return false;
  }

  // The calls' results are not examined: a port that takes some setting differently (a
  // virtual port without modem lines) is used as it is.
  void Configure() {
    HANDLE h = m_port.Get();
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);  // every field not set below stays 0
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    (void)SetCommState(h, &dcb);
    SetTimeouts(READ_TOTAL_TIMEOUT_MS);
    (void)SetupComm(h, static_cast<DWORD>(READ_SIZE), static_cast<DWORD>(READ_SIZE));
    (void)SetCommMask(h, EV_RXCHAR | EV_TXEMPTY);
    // A fresh start: nothing a late reply of an earlier exchange (or another program) left
    // in the driver reaches this exchange.
    (void)PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
  }

  void SetTimeouts(DWORD read_total_ms) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = READ_INTERVAL_TIMEOUT_MS;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = read_total_ms;
    t.WriteTotalTimeoutMultiplier = WRITE_TIMEOUT_PER_BYTE_MS;
    t.WriteTotalTimeoutConstant = WRITE_TIMEOUT_CONSTANT_MS;
    (void)SetCommTimeouts(m_port.Get(), &t);
  }

  bool BytesWaiting() const {
    DWORD errors = 0;
    COMSTAT stat{};
    return ClearCommError(m_port.Get(), &errors, &stat) && stat.cbInQue > 0;
  }

  // One ReadFile of up to `len` bytes, waited for to its end; returns the bytes received.
  size_t Transfer(uint8_t* buf, size_t len, bool watch_interrupt) {
    m_cut = false;
    if (watch_interrupt && Interrupted()) {
      m_cut = true;
      return 0;
    }
    OVERLAPPED ov{};
    ov.hEvent = m_done.Get();
    ResetEvent(ov.hEvent);
    DWORD count = 0;
    if (ReadFile(m_port.Get(), buf, static_cast<DWORD>(len), &count, &ov)) return count;
    if (GetLastError() != ERROR_IO_PENDING) return 0;
    return Finish(ov, watch_interrupt);
  }

  // Waits for a pending transfer, and for the interrupt event when `watch_interrupt`; an
  // interrupt cancels the transfer. Returns the bytes transferred either way.
  size_t Finish(OVERLAPPED& ov, bool watch_interrupt) {
    HANDLE events[2] = {ov.hEvent, m_interrupt.Get()};
    const DWORD n = watch_interrupt && m_interrupt.Valid() ? 2 : 1;
    if (WaitForMultipleObjects(n, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(m_port.Get(), &ov);
      m_cut = true;
    }
    DWORD count = 0;
    // Waits for the cancelled transfer too: the buffer and `ov` must outlive it.
    if (!GetOverlappedResult(m_port.Get(), &ov, &count, TRUE) &&
        GetLastError() != ERROR_OPERATION_ABORTED) {
      return 0;
    }
    return count;
  }

  CHandle m_port;
  CHandle m_interrupt;  // set by Interrupt(), cleared by ClearInterrupt()
  CHandle m_done;       // the pending transfer's completion
  bool m_cut = false;   // the last transfer ended by the interrupt
  PortFailure m_failure;
};

}  // namespace

std::string PlatformPortDeviceName(int port) {
  return "\\\\.\\COM" + std::to_string(port);
}

std::unique_ptr<ISerialLine> NewLocalSerialLine() {
  return std::make_unique<CWin32SerialLine>();
}
