// The real Env on Linux and other POSIX systems.

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <langinfo.h>
#include <locale.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstring>

#include "platform/env.h"
#include "platform/mutex.h"

namespace deriredi {
namespace {

// Turns an errno value into the system's message for the *error outputs; callers pass errno
// straight after the failing call, before another call can change it.
std::string ErrorText(int error) { return std::strerror(error); }

// Writes all bytes, going on after partial writes and interruptions.
bool WriteAll(int fd, const char* data, size_t size) {
  // write may take fewer bytes than asked, so data and size move on by the count written until
  // nothing is left; for example 10 bytes with 6 written leaves a second call for the last 4.
  // EINTR retries, and any other error returns false with part of the data already written.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Converts the host-order endpoint to network order with htonl and htons; the value-initialisation
// also zeroes sin_zero.
sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(endpoint.address);
  address.sin_port = htons(endpoint.port);
  return address;
}

// ---------------------------------------------------------------------------
// Regional formats from the C library's locale.

LocaleTimeInfo ReadLocaleInfo(locale_t locale) {
  // Every string here belongs to the locale, and UserFormats frees that locale as soon as this
  // returns, so the fields of info must hold their own copies.
  LocaleTimeInfo info;
  info.date_format = nl_langinfo_l(D_FMT, locale);
  info.time_format = nl_langinfo_l(T_FMT, locale);
  info.time_format_ampm = nl_langinfo_l(T_FMT_AMPM, locale);
  info.am = nl_langinfo_l(AM_STR, locale);
  info.pm = nl_langinfo_l(PM_STR, locale);
  info.decimal_point = nl_langinfo_l(RADIXCHAR, locale);
  // The item tables are in calendar order, so index i is month i + 1 and January is at 0. DAY_1 is
  // Sunday in the C library, so day_names[0] is Sunday, as LocalTime's weekday 0 is.
  static const nl_item kMonths[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                      MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  static const nl_item kAbMonths[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                        ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  static const nl_item kDays[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
  static const nl_item kAbDays[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
  for (int i = 0; i < 12; ++i) {
    info.month_names[i] = nl_langinfo_l(kMonths[i], locale);
    info.month_abbrevs[i] = nl_langinfo_l(kAbMonths[i], locale);
  }
  for (int i = 0; i < 7; ++i) {
    info.day_names[i] = nl_langinfo_l(kDays[i], locale);
    info.day_abbrevs[i] = nl_langinfo_l(kAbDays[i], locale);
  }
  return info;
}

// The user's formats, as LC_ALL, LC_TIME, LC_NUMERIC and LANG name them.
// Each category is looked up on its own, so that a time locale that is not
// installed does not also lose the decimal separator, nor the other way
// round; a category whose locale is missing keeps the C locale's formats.
RegionalFormats UserFormats() {
  LocaleTimeInfo info;
  bool have_any = false;
  // An empty locale name makes newlocale take the category from LC_ALL, then LC_TIME, then LANG;
  // it returns 0 when that locale is not installed. The C locale's time names are then used, and
  // have_any stays false.
  if (locale_t time = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0)); time != static_cast<locale_t>(0)) {
    info = ReadLocaleInfo(time);
    freelocale(time);
    have_any = true;
  } else if (locale_t c = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0)); c != static_cast<locale_t>(0)) {
    info = ReadLocaleInfo(c);
    freelocale(c);
  }
  // Looked up on its own, so this overwrites the decimal point that ReadLocaleInfo read from the
  // time-only locale.
  if (locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
      numeric != static_cast<locale_t>(0)) {
    info.decimal_point = nl_langinfo_l(RADIXCHAR, numeric);
    freelocale(numeric);
    have_any = true;
  } else {
    info.decimal_point = ".";
  }
  // Only when neither the time locale nor the numeric locale could be opened, for example when
  // LANG names a locale that is not installed, are the built-in C formats returned instead of
  // parsing the C library's data.
  if (!have_any) return CLocaleFormats();
  return ParseRegionalFormats(info);
}

// ---------------------------------------------------------------------------
// Sockets.

class PosixUdpSocket : public UdpSocket {
 public:
  // Takes ownership of fd; the destructor closes it.
  explicit PosixUdpSocket(int fd) : fd_(fd) {}
  ~PosixUdpSocket() override { ::close(fd_); }

  bool SendTo(const Ipv4Endpoint& to, std::string_view data) override {
    const sockaddr_in address = ToSockaddr(to);
    const ssize_t n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A datagram counts as sent only when the system took all of its bytes.
    return n == static_cast<ssize_t>(data.size());
  }

  Receipt Receive(int timeout_ms, std::string* data, Ipv4Endpoint* from) override {
    pollfd entry{fd_, POLLIN, 0};
    // A negative time-out would make poll wait forever, so it becomes 0, a check without waiting.
    // An interrupted poll reports kTimeout, so callers simply wait again.
    const int ready = ::poll(&entry, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (ready == 0) return Receipt::kTimeout;
    if (ready < 0) return errno == EINTR ? Receipt::kTimeout : Receipt::kError;
    // 65536 bytes hold the largest UDP payload, so recvfrom never cuts a datagram short.
    char buffer[65536];
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const ssize_t n =
        ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&address), &length);
    if (n < 0) return Receipt::kError;
    data->assign(buffer, static_cast<size_t>(n));
    from->address = ntohl(address.sin_addr.s_addr);
    from->port = ntohs(address.sin_port);
    return Receipt::kDatagram;
  }

  uint16_t LocalPort() const override {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // 0 when getsockname fails; before any send or bind the system reports port 0 as well.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
  }

  bool Connect(const Ipv4Endpoint& peer) override {
    const sockaddr_in address = ToSockaddr(peer);
    // On a UDP socket connect only sets the peer filter and, when no local port is bound yet,
    // assigns one.
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

 private:
  const int fd_;
};

class PosixTcpConnection : public TcpConnection {
 public:
  // The peer text is fixed at construction, so PeerAddress still answers after Close.
  PosixTcpConnection(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}
  ~PosixTcpConnection() override {
    std::string ignored;
    Close(&ignored);
  }

  long Read(char* buffer, size_t n) override {
    // The descriptor is copied under the lock and recv runs without it, so Shutdown or Close on
    // another thread can take the lock while this thread is blocked; after shutdown the blocked
    // recv returns.
    const int fd = Fd();
    if (fd < 0) return -1;
    for (;;) {
      const ssize_t got = ::recv(fd, buffer, n, 0);
      // EINTR is retried. A time-out set by SetTimeoutMs makes recv fail with EAGAIN, which comes
      // back as -1 like any other error.
      if (got < 0 && errno == EINTR) continue;
      return static_cast<long>(got);
    }
  }

  bool Write(std::string_view data) override {
    const int fd = Fd();
    if (fd < 0) return false;
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
      // MSG_NOSIGNAL makes a peer that has closed give an EPIPE error here instead of a SIGPIPE
      // that would end the process.
      const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  }

  bool Close(std::string* error) override {
    // Close can be called more than once: after the first, fd_ is -1, so later calls return true
    // and Read and Write return -1 and false. shutdown comes before close so that a thread blocked
    // in recv on this descriptor wakes up.
    MutexLock guard(mutex_);
    if (fd_ < 0) return true;
    ::shutdown(fd_, SHUT_RDWR);
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) {
      *error = ErrorText(errno);
      return false;
    }
    return true;
  }

  void Shutdown() override {
    MutexLock guard(mutex_);
    // Only shuts the connection down; the descriptor stays open, so a reader sees the end of the
    // stream and the owner closes it later.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

  void SetTimeoutMs(int ms) override {
    const int fd = Fd();
    if (fd < 0) return;
    timeval limit{};
    // ms of 0 or less leaves limit at zero, which the system reads as no time-out, so this also
    // clears an earlier bound. For example, 2500 gives 2 s and 500000 µs.
    if (ms > 0) {
      limit.tv_sec = ms / 1000;
      limit.tv_usec = (ms % 1000) * 1000;
    }
    // A read or send that waits longer fails with EAGAIN, reported as an error.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }

  std::string PeerAddress() const override { return peer_; }

 private:
  // Must not be called while mutex_ is held, since Close and Shutdown hold it.
  int Fd() EXCLUDES(mutex_) {
    MutexLock guard(mutex_);
    return fd_;
  }

  // mutex_ guards fd_ against a Close or Shutdown from another thread.
  Mutex mutex_;
  int fd_ GUARDED_BY(mutex_);
  const std::string peer_;
};

class PosixTcpListener : public TcpListener {
 public:
  explicit PosixTcpListener(int fd) : fd_(fd) {}
  ~PosixTcpListener() override { ::close(fd_); }

  std::unique_ptr<TcpConnection> Accept(std::string* error) override {
    for (;;) {
      sockaddr_in address{};
      socklen_t length = sizeof address;
      // SOCK_CLOEXEC keeps accepted sockets out of child processes. A connection accepted just as
      // Close ran is closed again, so that a stopping acceptor gets nullptr.
      const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
      if (fd >= 0) {
        if (closed_) {
          ::close(fd);
          *error = "listener closed";
          return nullptr;
        }
        return std::make_unique<PosixTcpConnection>(fd, FormatIpv4(ntohl(address.sin_addr.s_addr)));
      }
      // After Close, the shutdown makes accept fail; closed_ turns that failure into "listener
      // closed" instead of the system's message.
      if (closed_) {
        *error = "listener closed";
        return nullptr;
      }
      // A connection that went away before it was taken is not the
      // listener's failure; neither is an interruption.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      *error = ErrorText(errno);
      return nullptr;
    }
  }

  void Close() override {
    closed_ = true;
    // Wakes a thread blocked in accept; the descriptor is closed when the
    // listener is destroyed, after that thread has left.
    ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  const int fd_;
  // Atomic because Close runs on a different thread from the one blocked in Accept.
  std::atomic<bool> closed_{false};
};

// ---------------------------------------------------------------------------

class PosixSequentialFile : public SequentialFile {
 public:
  explicit PosixSequentialFile(int fd) : fd_(fd) {}
  ~PosixSequentialFile() override { ::close(fd_); }
  long Read(char* buffer, size_t n) override {
    for (;;) {
      // Interrupted reads are retried; 0 marks the end of the file.
      const ssize_t got = ::read(fd_, buffer, n);
      if (got < 0 && errno == EINTR) continue;
      return static_cast<long>(got);
    }
  }

 private:
  const int fd_;
};

class PosixEnv : public Env {
 public:
  // The formats are read once, when DefaultEnv first constructs the Env.
  PosixEnv() : formats_(UserFormats()) {}

  // Breaks the real-time clock into local time with localtime_r, which may run on several threads
  // at once. Milliseconds are truncated from nanoseconds: tv_nsec 123456789 gives 123.
  DateTime Now() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    LocalTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second reads as :59
    t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return EncodeDateTime(t);
  }

  int64_t MonotonicMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 5 s and 7000000 ns give 5007 ms.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }

  void SleepMs(int ms) override {
    if (ms <= 0) return;
    // nanosleep writes the time still left back into left, so after a signal the loop sleeps only
    // for the rest. ms of 0 or less returns at once.
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  const RegionalFormats& Formats() override { return formats_; }

  void WriteLine(std::string_view text) override {
    // The line and its '\n' are built before locking, so the lock covers one WriteAll. A failed
    // write is not reported.
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    MutexLock guard(console_mutex_);
    WriteAll(STDOUT_FILENO, line.data(), line.size());
  }

  ReadResult ReadLine(std::string* line) override {
    // The lock is held for the whole call, including the blocking read, so a second reader waits
    // until this one has its line.
    MutexLock guard(input_mutex_);
    for (;;) {
      // With "quit\r\nab" buffered, this returns "quit" and keeps "ab" for the next call.
      const size_t end = input_.find('\n');
      if (end != std::string::npos) {
        size_t length = end;
        if (length > 0 && input_[length - 1] == '\r') --length;
        line->assign(input_, 0, length);
        input_.erase(0, end + 1);
        return ReadResult::kLine;
      }
      // No line end is buffered and the text is too long: with 5000 bytes held, the first 4096 are
      // returned, the other 904 are dropped, and skipping_line_ drops further input up to the next
      // '\n'.
      if (input_.size() > kMaxConsoleLine) {
        line->assign(input_, 0, kMaxConsoleLine);
        input_.clear();
        skipping_line_ = true;
        return ReadResult::kLine;
      }
      // kEnd comes only once the buffer is empty, so lines buffered before the end of input are
      // still delivered first.
      if (input_ended_) {
        if (input_.empty()) return ReadResult::kEnd;
        line->swap(input_);  // a last line without line end
        input_.clear();
        return ReadResult::kLine;
      }
      char buffer[4096];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        std::string_view got(buffer, static_cast<size_t>(n));
        if (skipping_line_) {
          // The rest of a line that was too long: dropped up to its end.
          const size_t end = got.find('\n');
          // A chunk with no line end belongs wholly to the over-long line, so it is dropped and
          // the next chunk is read.
          if (end == std::string_view::npos) continue;
          got.remove_prefix(end + 1);
          skipping_line_ = false;
        }
        input_.append(got);
      } else if (n == 0) {
        // A read of 0 bytes is the end of input; the next pass hands out what is left.
        input_ended_ = true;
      } else if (errno != EINTR) {
        // EINTR retries the read; any other error returns kError and keeps the buffered text.
        return ReadResult::kError;
      }
    }
  }

  bool FileExists(const std::string& path) override {
    struct stat info {};
    // stat follows symbolic links, and anything that is not a directory counts as a file.
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
  }

  bool DirectoryExists(const std::string& path) override {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  // Mode 0755 is reduced by the process umask; an existing directory makes mkdir fail with EEXIST,
  // so this returns false.
  bool CreateDir(const std::string& path) override { return ::mkdir(path.c_str(), 0755) == 0; }

  bool AppendToFile(const std::string& path, std::string_view data) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, data.data(), data.size());
    // A failure that close reports also counts as a failed append.
    return (::close(fd) == 0) && written;
  }

  bool WriteFile(const std::string& path, std::string_view data) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, data.data(), data.size());
    return (::close(fd) == 0) && written;
  }

  bool CreateFileExclusive(const std::string& path) override {
    // O_EXCL makes the existence check and the creation one step, so of two callers reserving the
    // same name only one succeeds.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    return ::close(fd) == 0;
  }

  bool ReadFile(const std::string& path, std::string* data) override {
    // Goes through OpenSequentialFile, so a directory fails. On a read error it returns false,
    // with the bytes read so far left in *data.
    std::unique_ptr<SequentialFile> file = OpenSequentialFile(path);
    if (!file) return false;
    data->clear();
    char buffer[65536];
    for (;;) {
      const long n = file->Read(buffer, sizeof buffer);
      if (n < 0) return false;
      if (n == 0) return true;
      data->append(buffer, static_cast<size_t>(n));
    }
  }

  std::unique_ptr<SequentialFile> OpenSequentialFile(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    // Opening a directory read-only succeeds on POSIX, so fstat is what rejects it.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<PosixSequentialFile>(fd);
  }

  bool RenameFile(const std::string& from, const std::string& to) override {
    // Never replaces an existing file: a name taken already is a failure,
    // so no stored screenshot can be lost to a later one of the same name.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // renameat2 fails with EINVAL when the file system lacks RENAME_NOREPLACE and with ENOSYS when
    // the kernel lacks the call. Only those two fall back; link fails with EEXIST when the target
    // exists, so the fallback also keeps an existing file.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without that flag: link the new name, drop the old one.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
  }

  bool RemoveFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  bool ExecutablePath(std::string* path) override {
    char buffer[4096];
    // readlink does not add a terminating NUL, so the text is taken by its length n.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return false;
    path->assign(buffer, static_cast<size_t>(n));
    return true;
  }

  bool ResolveIPv4(const std::string& host, uint32_t* address) override {
    // Dotted text is taken as it stands, without a name lookup.
    if (ParseIpv4(host, address)) return true;
    std::vector<uint32_t> found;
    if (!ResolveAll(host, &found) || found.empty()) return false;
    *address = found.front();
    return true;
  }

  bool LocalIPv4Addresses(std::vector<std::string>* addresses) override {
    addresses->clear();
    ifaddrs* list = nullptr;
    // When getifaddrs fails, or finds no usable interface, the search falls through to the host's
    // name.
    if (::getifaddrs(&list) == 0) {
      for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        addresses->push_back(FormatIpv4(ntohl(in->sin_addr.s_addr)));
      }
      ::freeifaddrs(list);
      if (!addresses->empty()) return true;
    }
    // No interface of its own: what the host's name resolves to. Many
    // systems map their own name to a loopback address, which no client
    // elsewhere could reach, so those are left out here too.
    char name[256] = {};
    // The zeroed array and sizeof name - 1 keep the name terminated even if gethostname cuts it.
    if (::gethostname(name, sizeof name - 1) != 0) return false;
    std::vector<uint32_t> found;
    if (!ResolveAll(name, &found)) return false;
    for (uint32_t address : found) {
      if ((address >> 24) != 127) addresses->push_back(FormatIpv4(address));
    }
    return true;
  }

  std::unique_ptr<UdpSocket> NewUdpSocket() override {
    // No bind: the system assigns a local port at the first send or Connect.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixUdpSocket>(fd);
  }

  std::unique_ptr<UdpSocket> BindUdp(const std::string& host, uint16_t port, std::string* error) override {
    uint32_t address = 0;
    const int fd = OpenSocket(SOCK_DGRAM, host, port, ::bind, &address, error);
    return fd < 0 ? nullptr : std::make_unique<PosixUdpSocket>(fd);
  }

  std::unique_ptr<TcpListener> ListenTcp(uint16_t port, int backlog, std::string* error) override {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = ErrorText(errno);
      return nullptr;
    }
    // Lets a restarted service take its port back while old connections
    // linger in TIME_WAIT; a port another program listens on stays busy.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // INADDR_ANY is 0, so listening covers every local IPv4 address.
    const sockaddr_in address = ToSockaddr(Ipv4Endpoint{INADDR_ANY, port});
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
      *error = ErrorText(errno);
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<PosixTcpListener>(fd);
  }

  std::unique_ptr<TcpConnection> ConnectTcp(const std::string& host, uint16_t port,
                                            std::string* error) override {
    uint32_t address = 0;
    // Blocks until the connection is made or refused; the resolved address becomes the peer text.
    const int fd = OpenSocket(SOCK_STREAM, host, port, ::connect, &address, error);
    return fd < 0 ? nullptr : std::make_unique<PosixTcpConnection>(fd, FormatIpv4(address));
  }

  uint32_t Random32() override {
    uint32_t value = 0;
    char* p = reinterpret_cast<char*>(&value);
    size_t left = sizeof value;
    while (left > 0) {
      // getrandom may return fewer bytes than asked, so the loop goes on for the rest. EINTR
      // retries, and any other error switches to FallbackRandom.
      const ssize_t n = ::getrandom(p, left, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return FallbackRandom();
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    return value;
  }

 private:
  // A socket of this type, bound or connected (attach) to host:port. -1,
  // with the system's message in *error, on failure.
  int OpenSocket(int type, const std::string& host, uint16_t port, int (*attach)(int, const sockaddr*, socklen_t),
                 uint32_t* address, std::string* error) {
    // bind and connect share this path through the attach pointer: resolve, create, attach. The
    // descriptor is closed on any failure after it was created.
    if (!ResolveIPv4(host, address)) {
      *error = "cannot resolve " + host;
      return -1;
    }
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = ErrorText(errno);
      return -1;
    }
    const sockaddr_in target = ToSockaddr(Ipv4Endpoint{*address, port});
    if (attach(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
      *error = ErrorText(errno);
      ::close(fd);
      return -1;
    }
    return fd;
  }

  static bool ResolveAll(const std::string& host, std::vector<uint32_t>* found) {
    addrinfo hints{};
    // Restricting the lookup to IPv4 and one socket type keeps each address from being listed once
    // per socket type. Results are appended in getaddrinfo's order; found is not cleared first.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return false;
    for (addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      found->push_back(ntohl(in->sin_addr.s_addr));
    }
    ::freeaddrinfo(result);
    return true;
  }

  // Only when the kernel's generator is unavailable: /dev/urandom.
  static uint32_t FallbackRandom() {
    uint32_t value = 0;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      // 0 is returned when the device cannot be opened or gives fewer than 4 bytes.
      if (::read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) value = 0;
      ::close(fd);
    }
    return value;
  }

  // const, and returned by reference from Formats, so callers can hold that reference for as long
  // as the Env lives.
  const RegionalFormats formats_;
  // console_mutex_ keeps lines of different threads whole.
  Mutex console_mutex_;
  // input_mutex_ guards the input buffer below.
  Mutex input_mutex_;
  // Bytes read from standard input but not yet returned, possibly the start of the next line.
  std::string input_ GUARDED_BY(input_mutex_);
  bool input_ended_ GUARDED_BY(input_mutex_) = false;
  bool skipping_line_ GUARDED_BY(input_mutex_) = false;  // dropping the rest of an over-long line
};

}  // namespace

Env* DefaultEnv() {
  // A function-local static is initialised once even when several threads call at the same time.
  // It is never deleted, so it outlives the destructors of other statics.
  static Env* const env = new PosixEnv();
  return env;
}

}  // namespace deriredi
