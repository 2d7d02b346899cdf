// The one seam between DERiredi and the operating system.
//
// Everything the service needs from the host goes through an Env: the local
// clock and sleeping, the user's regional formats, the console, files,
// sockets, name resolution and randomness. Only main() creates the real Env
// (DefaultEnv()); every other part of the program receives it, so a test can
// hand in a FakeEnv with a settable clock, a captured console or sockets
// that lead to an in-process game-server simulator.
//
// Thread safety: every Env method may be called from any thread at once.
// Socket and file objects returned by an Env are used by one thread at a
// time unless their class says otherwise.
//
// Errors are reported through return values (false, nullptr, an error text);
// no Env method throws.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "platform/regional_formats.h"

namespace deriredi {

// An IPv4 address and port, both in host byte order.
struct Ipv4Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;
  bool operator==(const Ipv4Endpoint&) const = default;
};

// "a.b.c.d" for an address in host byte order.
std::string FormatIpv4(uint32_t address);
// Parses a dotted-decimal IPv4 address (exactly four parts, each 0..255).
bool ParseIpv4(std::string_view text, uint32_t* address);

// One UDP socket, not bound to a fixed local port. SendTo may be called by
// several threads at once while one thread receives.
class UdpSocket {
 public:
  enum class Receipt { kDatagram, kTimeout, kError };

  virtual ~UdpSocket() = default;
  // Sends one datagram. False when the system refuses it.
  virtual bool SendTo(const Ipv4Endpoint& to, std::string_view data) = 0;
  // Waits at most timeout_ms for one datagram (up to 65535 bytes) and
  // stores it and its sender.
  virtual Receipt Receive(int timeout_ms, std::string* data, Ipv4Endpoint* from) = 0;
  // The local port, once the system has assigned one (0 before).
  virtual uint16_t LocalPort() const = 0;
  // From now on only datagrams from peer are received: the system drops
  // every other sender's before they are queued, so a flood from elsewhere
  // cannot fill the receive buffer. May be called again for a new peer.
  // False when the system refuses.
  virtual bool Connect(const Ipv4Endpoint& peer) = 0;
};

// One accepted or opened TCP connection. Read and Write are used by one
// thread; Shutdown may be called from another thread to wake it.
class TcpConnection {
 public:
  virtual ~TcpConnection() = default;
  // Reads up to n bytes, blocking until some arrive or the time-out set by
  // SetTimeoutMs passes (none: no time limit). Returns the count read, 0
  // when the peer has closed the connection, -1 on an error or a time-out.
  virtual long Read(char* buffer, size_t n) = 0;
  // Writes all bytes. False on an error, or when the peer takes none of
  // them within the time-out.
  virtual bool Write(std::string_view data) = 0;
  // Bounds every later Read and every wait inside Write to ms milliseconds
  // (0: no bound).
  virtual void SetTimeoutMs(int ms) = 0;
  // Disconnects. False, with the system's message in *error, when that fails.
  virtual bool Close(std::string* error) = 0;
  // Makes a Read blocked on another thread return (used when a service stops).
  virtual void Shutdown() = 0;
  // Dotted-decimal address of the peer.
  virtual std::string PeerAddress() const = 0;
};

// A listening TCP socket. Close may be called from another thread to make a
// blocked Accept return nullptr.
class TcpListener {
 public:
  virtual ~TcpListener() = default;
  // Waits for the next connection. nullptr after Close or on an error, with
  // the system's message in *error.
  virtual std::unique_ptr<TcpConnection> Accept(std::string* error) = 0;
  virtual void Close() = 0;
};

// A file opened for reading from its start.
class SequentialFile {
 public:
  virtual ~SequentialFile() = default;
  // Reads up to n bytes. Returns the count read (0 at the end), -1 on an error.
  virtual long Read(char* buffer, size_t n) = 0;
};

class Env {
 public:
  enum class ReadResult { kLine, kEnd, kError };

  virtual ~Env() = default;

  // --- Clock ---------------------------------------------------------------
  // The current local date-time as a day count (see datetime.h).
  virtual DateTime Now() = 0;
  // Sleeps for ms milliseconds (a fake clock just moves on).
  virtual void SleepMs(int ms) = 0;
  // Milliseconds on a clock that only moves forward, whatever happens to
  // the local time (daylight saving, the clock being set). Ages and
  // intervals are measured on it; Now() is for what is shown and stored.
  virtual int64_t MonotonicMs() = 0;
  // The user's regional date, time and number formats, read once when the
  // Env was created.
  virtual const RegionalFormats& Formats() = 0;

  // --- Console -------------------------------------------------------------
  // Writes text and a line break to standard output in one piece and flushes
  // it. Lines written by different threads never mix.
  virtual void WriteLine(std::string_view text) = 0;
  // Reads the next line of standard input without its line end (LF or
  // CR LF). kEnd when no more input can come, kError on a read error. A
  // line longer than kMaxConsoleLine bytes comes back cut to that length;
  // the rest of it, up to its line end, is read and dropped.
  virtual ReadResult ReadLine(std::string* line) = 0;
  // The console only takes short commands ("quit"); whatever is piped in,
  // no more than this is held.
  static constexpr size_t kMaxConsoleLine = 4096;

  // --- Files ---------------------------------------------------------------
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;
  // Creates one directory level. False when it could not be created
  // (including when it exists already).
  virtual bool CreateDir(const std::string& path) = 0;
  // Appends data to the file, creating it when missing, in one write, then
  // closes it: appends of different threads never interleave.
  virtual bool AppendToFile(const std::string& path, std::string_view data) = 0;
  // Creates the file (replacing an existing one) with exactly these bytes.
  virtual bool WriteFile(const std::string& path, std::string_view data) = 0;
  // Creates the file only when no file of that name exists, empty. False
  // when it exists or cannot be created. Used to reserve a name.
  virtual bool CreateFileExclusive(const std::string& path) = 0;
  // Reads the whole file.
  virtual bool ReadFile(const std::string& path, std::string* data) = 0;
  virtual std::unique_ptr<SequentialFile> OpenSequentialFile(const std::string& path) = 0;
  virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
  virtual bool RemoveFile(const std::string& path) = 0;
  // Full path of the running program's executable file.
  virtual bool ExecutablePath(std::string* path) = 0;

  // --- Network -------------------------------------------------------------
  // Resolves a host name or dotted address to its first IPv4 address.
  virtual bool ResolveIPv4(const std::string& host, uint32_t* address) = 0;
  // The host's own IPv4 addresses as dotted text: the interfaces that are up
  // and not loopback, in the order the system lists them; when there are
  // none, the addresses the host's own name resolves to. False when the
  // system cannot be asked.
  virtual bool LocalIPv4Addresses(std::vector<std::string>* addresses) = 0;
  virtual std::unique_ptr<UdpSocket> NewUdpSocket() = 0;
  // A UDP socket bound to a local address and port (port 0: any free one),
  // for the servers of the tools and tests. nullptr, with the system's
  // message in *error, when the address cannot be bound.
  virtual std::unique_ptr<UdpSocket> BindUdp(const std::string& address, uint16_t port, std::string* error) = 0;
  // Listens on all local IPv4 addresses. nullptr, with the system's message
  // in *error, when the port cannot be opened.
  virtual std::unique_ptr<TcpListener> ListenTcp(uint16_t port, int backlog, std::string* error) = 0;
  // Opens a TCP connection (used by the tools and the tests).
  virtual std::unique_ptr<TcpConnection> ConnectTcp(const std::string& host, uint16_t port,
                                                    std::string* error) = 0;

  // --- Randomness ----------------------------------------------------------
  // 32 unpredictable bits from the system's random source.
  virtual uint32_t Random32() = 0;
  // A uniform draw from 0 to bound - 1 (bound > 0), without modulo bias.
  uint32_t RandomBelow(uint32_t bound);
};

// The real environment of this host. Created on first use, never destroyed.
Env* DefaultEnv();

// Forwards every call to another Env. Tests derive from it and override
// only what they fake or make fail.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  DateTime Now() override { return target_->Now(); }
  void SleepMs(int ms) override { target_->SleepMs(ms); }
  int64_t MonotonicMs() override { return target_->MonotonicMs(); }
  const RegionalFormats& Formats() override { return target_->Formats(); }
  void WriteLine(std::string_view text) override { target_->WriteLine(text); }
  ReadResult ReadLine(std::string* line) override { return target_->ReadLine(line); }
  bool FileExists(const std::string& path) override { return target_->FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return target_->DirectoryExists(path); }
  bool CreateDir(const std::string& path) override { return target_->CreateDir(path); }
  bool AppendToFile(const std::string& path, std::string_view data) override {
    return target_->AppendToFile(path, data);
  }
  bool WriteFile(const std::string& path, std::string_view data) override {
    return target_->WriteFile(path, data);
  }
  bool CreateFileExclusive(const std::string& path) override { return target_->CreateFileExclusive(path); }
  bool ReadFile(const std::string& path, std::string* data) override { return target_->ReadFile(path, data); }
  std::unique_ptr<SequentialFile> OpenSequentialFile(const std::string& path) override {
    return target_->OpenSequentialFile(path);
  }
  bool RenameFile(const std::string& from, const std::string& to) override {
    return target_->RenameFile(from, to);
  }
  bool RemoveFile(const std::string& path) override { return target_->RemoveFile(path); }
  bool ExecutablePath(std::string* path) override { return target_->ExecutablePath(path); }
  bool ResolveIPv4(const std::string& host, uint32_t* address) override {
    return target_->ResolveIPv4(host, address);
  }
  bool LocalIPv4Addresses(std::vector<std::string>* addresses) override {
    return target_->LocalIPv4Addresses(addresses);
  }
  std::unique_ptr<UdpSocket> NewUdpSocket() override { return target_->NewUdpSocket(); }
  std::unique_ptr<UdpSocket> BindUdp(const std::string& address, uint16_t port, std::string* error) override {
    return target_->BindUdp(address, port, error);
  }
  std::unique_ptr<TcpListener> ListenTcp(uint16_t port, int backlog, std::string* error) override {
    return target_->ListenTcp(port, backlog, error);
  }
  std::unique_ptr<TcpConnection> ConnectTcp(const std::string& host, uint16_t port,
                                            std::string* error) override {
    return target_->ConnectTcp(host, port, error);
  }
  uint32_t Random32() override { return target_->Random32(); }

 private:
  Env* target_;
};

}  // namespace deriredi
