// A raw HTTP/1.1 client for the blacklist server's tests: sends exactly the
// bytes a test chooses, from a loopback source address of its choosing,
// reads replies by their Content-Length, and tells when the server has
// closed the connection. Every wait is bounded.

#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace deriredi::blacklistd::testing {

struct ProbeReply {
  int status = 0;
  std::string head;  // status line and header lines
  std::string body;
  bool Has(const std::string& header_line) const { return head.find(header_line) != std::string::npos; }
};

class HttpProbe {
 public:
  // Connects to 127.0.0.1:port from `source` (any loopback address).
  explicit HttpProbe(uint16_t port, const char* source = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    connected_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                 connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~HttpProbe() {
    if (fd_ >= 0) close(fd_);
  }
  HttpProbe(const HttpProbe&) = delete;
  HttpProbe& operator=(const HttpProbe&) = delete;

  bool connected() const { return connected_; }

  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // The next reply, or nullopt when the connection ends or nothing whole
  // arrives within timeout_ms.
  std::optional<ProbeReply> Read(int timeout_ms = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(deadline)) return std::nullopt;
    }
    ProbeReply reply;
    reply.head = buffer_.substr(0, head_end + 2);
    reply.status = std::stoi(reply.head.substr(9, 3));
    size_t length = 0;
    const size_t at = Lower(reply.head).find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::stoul(reply.head.substr(at + 17));
    while (buffer_.size() < head_end + 4 + length) {
      if (!Fill(deadline)) return std::nullopt;
    }
    reply.body = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, head_end + 4 + length);
    return reply;
  }

  // One request and its reply.
  std::optional<ProbeReply> Exchange(const std::string& request, int timeout_ms = 5000) {
    if (!Send(request)) return std::nullopt;
    return Read(timeout_ms);
  }

  // True when the server closes the connection within timeout_ms (bytes
  // that arrive first are kept).
  bool ClosedWithin(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Fill(deadline)) {
    }
    return closed_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return text;
  }

  // Reads what arrives before the deadline; false at the deadline or the end.
  bool Fill(Clock::time_point deadline) {
    if (closed_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[16384];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string buffer_;
};

// The request exactly as the querying service sends it.
inline std::string ServiceRequest(uint16_t port, const std::string& query, const std::string& extra_headers = "") {
  return "GET /dbrequest.php?" + query +
         " HTTP/1.1\r\nContent-Type: text/html\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" + extra_headers +
         "\r\n";
}

}  // namespace deriredi::blacklistd::testing
