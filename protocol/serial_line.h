// The serial line under one exchange: open and configure, write, read once, close.
//
// A line is used for one exchange at a time. A local line holds nothing between exchanges; a
// network line (net_device.h) keeps its connection until Release().
// Implementations: one file per platform (termios, Win32), the network lines (raw TCP,
// RFC 2217) over a socket file per platform, and scripted fakes in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Line timing, in milliseconds.
inline constexpr int READ_INTERVAL_TIMEOUT_MS = 40;  // silence after a byte that ends a read
inline constexpr int READ_TOTAL_TIMEOUT_MS = 200;    // a read never lasts longer
inline constexpr int WRITE_TIMEOUT_PER_BYTE_MS = 10;
inline constexpr int WRITE_TIMEOUT_CONSTANT_MS = 100;
inline constexpr size_t READ_SIZE = 300;  // bytes one read asks for

// Why a port could not be opened, in terms every platform can map its errors to. On Windows
// CreateFile's ERROR_FILE_NOT_FOUND is PORT_NOT_FOUND, and ERROR_ACCESS_DENIED on a COM port
// means another program has it open: PORT_BUSY. A handle that GetCommState refuses (a file,
// NUL, any device that is no serial port) is PORT_NOT_TERMINAL.
enum PortFailureKind : int {
  PORT_FAILURE_NONE = 0,
  PORT_NOT_FOUND,      // no such device
  PORT_NO_PERMISSION,  // the user may not open it
  PORT_BUSY,           // held by another user or program
  PORT_NOT_TERMINAL,   // exists but is no serial port (regular file, directory, FIFO, ...)
  PORT_OTHER,
  // Network lines (net_device.h).
  PORT_NET_BAD_NAME,    // a tcp:// or rfc2217:// name without a valid host, port or delay
  PORT_NET_UNRESOLVED,  // the host name does not resolve
  PORT_NET_REFUSED,     // nothing accepts connections at that port
  PORT_NET_TIMEOUT,     // the server did not answer within the connect time
  PORT_NET_CLOSED,      // the connection was closed or failed during an exchange
  PORT_NET_SETTINGS,    // an RFC 2217 server refused the line's settings or the option
};

struct PortFailure {
  int nKind = PORT_FAILURE_NONE;
  int nSystemError = 0;       // errno on POSIX, GetLastError() on Windows
  std::string strDevice;      // the device name that was tried
  std::string strSystemText;  // the system's own text for nSystemError, Windows-1251
  std::string strGroup;       // POSIX, no permission: the group that owns the device, when
                              // joining it would give access; else empty
  std::string strHolder;      // busy: the programs holding the device, "name (PID n)", where
                              // the system tells; else empty
  bool bGroupJoined = false;  // no permission: the user is a member of strGroup already, but
                              // this login session began before they joined it
  bool bPathDenied = false;   // no permission: a folder on the way to the device refused the
                              // user, so the device itself was not even seen
  // POSIX, no permission, where joining a group would not help (the group's bits give no
  // reading and writing, or the group is root's): the device's owner and group by name and
  // its permission bits, for the advice that fits. Empty and -1 otherwise. (The braces let an
  // initializer list end before these members.)
  std::string strOwner{};       // "root"
  std::string strOwnerGroup{};  // "root"
  int nMode = -1;               // e.g. 0600
  // Programs that have the device open without locking it, "name (PID n)" where the system
  // tells: with nothing else in the way the port opens all the same. Information: beside a
  // free port, or beside the programs that hold a busy one by their lock.
  std::string strOpenBy{};
};

// How the last read ended.
enum ReadEnd : int {
  READ_END_UNKNOWN = 0,
  READ_END_FULL,         // every byte asked for came
  READ_END_SILENCE,      // 40 ms passed after a byte without another one
  READ_END_TIME_LIMIT,   // 200 ms passed since the read began
  READ_END_INTERRUPTED,  // the line was interrupted before a byte came
};

class ISerialLine {
 public:
  virtual ~ISerialLine() = default;

  // Opens `device` (a path such as "/dev/ttyUSB0" or "\\.\COM3", as CPortDevices resolves a
  // port's number) for reading and writing, refusing a second opener while it is open, and
  // sets every line parameter from scratch: 9600 bit/s, 8 data bits, no parity, 1 stop bit,
  // raw bytes, no flow control, DTR and RTS off.
  // Returns false when the port cannot be opened; the line is then closed. A device that is
  // no serial port (a regular file, a directory, a FIFO, /dev/null) is refused before
  // anything is written to or read from it.
  virtual bool Open(const std::string& device) = 0;

  // Why the last Open failed; PORT_FAILURE_NONE after a successful one. After Broken(), why
  // the line failed during Write or Read.
  virtual const PortFailure& LastFailure() const {
    static const PortFailure kNone;
    return kNone;
  }

  // Writes the bytes in one write, bounded by 10 ms per byte plus 100 ms. A short write is
  // not reported: the reply check judges what came back. While the line is interrupted
  // nothing is written, and a write already under way stops waiting.
  virtual void Write(const uint8_t* data, size_t len) = 0;

  // One read of up to `len` bytes into `buf` from its first byte. Ends when `len` bytes have
  // arrived, when 40 ms pass after a byte without another one, or 200 ms after the read
  // began. Returns the number of bytes received (0: nothing came). While the line is
  // interrupted a read that has received nothing returns 0 at once; once bytes have come it
  // ends by the rules above, so a reply on its way is taken whole.
  virtual size_t Read(uint8_t* buf, size_t len) = 0;

  // The line failed after it opened, during a Write or a Read (a network connection closed
  // or reset); LastFailure() tells why. The next Open clears it. A local line never breaks:
  // what goes wrong on it after the open shows in the reply.
  virtual bool Broken() const { return false; }

  // How the last Read ended (READ_END_UNKNOWN where the line cannot tell).
  virtual int LastReadEnd() const { return READ_END_UNKNOWN; }

  // Ends the exchange. A local line closes the device; a network line keeps its connection
  // for the next exchange. Safe to call when nothing is open.
  virtual void Close() = 0;

  // Lets go of everything the line keeps between exchanges (a network line's connection),
  // when polling stops and at the end. Safe to call at any time; the next Open starts afresh.
  virtual void Release() {}

  // Makes reads and writes stop waiting, from now until ClearInterrupt(); Open and Close
  // are not affected. Safe to call from a signal handler and from any thread.
  virtual void Interrupt() {}
  virtual void ClearInterrupt() {}
  virtual bool Interrupted() const { return false; }
};

// The platform's own name of a COM port: /dev/ttyS<n-1> on POSIX, "\\.\COM<n>" on Windows.
// CPortDevices (serial_ports.h) falls back to it when nothing else names the port's device.
std::string PlatformPortDeviceName(int port);

// The serial line of this platform, shared by every exchange of the process: it opens a local
// device with the platform's line and a tcp:// or rfc2217:// device with a network line, by
// the name each Open is given. Interrupt() reaches all of them.
ISerialLine& DefaultSerialLine();

// A separate line like DefaultSerialLine (another user of the same ports).
std::unique_ptr<ISerialLine> NewPlatformSerialLine();

// The platform's line for local devices alone (termios, Win32).
std::unique_ptr<ISerialLine> NewLocalSerialLine();
