// The serial line under one exchange: open and configure, write, read once, close.
//
// A line is used for one exchange at a time and holds nothing between exchanges.
// Implementations: CPosixSerialLine (termios) here; a Windows one can plug in later.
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

class ISerialLine {
 public:
  virtual ~ISerialLine() = default;

  // Opens the device of COM port `port_number` for reading and writing, refusing a second
  // opener while it is open, and sets every line parameter from scratch: 9600 bit/s, 8 data
  // bits, no parity, 1 stop bit, raw bytes, no flow control, DTR and RTS off.
  // Returns false when the port cannot be opened; the line is then closed.
  virtual bool Open(int port_number) = 0;

  // Writes the bytes in one write, bounded by 10 ms per byte plus 100 ms. A short write is
  // not reported: the reply check judges what came back.
  virtual void Write(const uint8_t* data, size_t len) = 0;

  // One read of up to `len` bytes into `buf` from its first byte. Ends when `len` bytes have
  // arrived, when 40 ms pass after a byte without another one, or 200 ms after the read
  // began. Returns the number of bytes received (0: nothing came).
  virtual size_t Read(uint8_t* buf, size_t len) = 0;

  // Closes the device. Safe to call when nothing is open.
  virtual void Close() = 0;
};

// The device a COM port number names on this platform. On POSIX: the environment variable
// PARAMPOLL_COM<n> when set, else /dev/ttyS<n-1>. On Windows: "\\.\COM<n>".
std::string PortDeviceName(int port_number);

// The serial line of this platform, shared by every exchange of the process.
ISerialLine& DefaultSerialLine();

// A separate serial line of this platform (another user of the same ports).
std::unique_ptr<ISerialLine> NewPlatformSerialLine();
