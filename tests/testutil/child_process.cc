/*
 * Starts a program as a child process joined to the test by two pipes, then reads its output a
 * line at a time with time limits. The constructor forks and wires the pipes. ReadLine pulls
 * chunks through FillBuffer into buffer_ and splits them at line feeds, recording each line in
 * lines_. WaitForLine and Wait are built on ReadLine and share its buffer. Wait reaps the child
 * and sets exited_, which tells the destructor whether it still has to kill the child.
 */
#include "testutil/child_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace deriredi::testing {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Binding to port 0 makes the kernel pick an unused port, which getsockname then reports; the
// socket is closed before returning, so the port is free only at the moment of the check.
int FreePort(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const Options& options) {
  int in_pipe[2];
  int out_pipe[2];
  // Both pipes are close-on-exec, so the child keeps only the ends that dup2 copies onto its
  // standard input and output; dup2 clears that flag on the copies.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (options.stdin_from_null) {
      const int null_fd = ::open("/dev/null", O_RDONLY);
      ::dup2(null_fd, STDIN_FILENO);
    } else {
      ::dup2(in_pipe[0], STDIN_FILENO);
    }
    ::dup2(out_pipe[1], STDOUT_FILENO);
    // The child starts with no signals blocked, whatever the test did.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Exit status 126 marks a failed chdir and 127 a failed execv, so Wait reports either failure
    // as an ordinary exit status.
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    // execv needs argv to end in a null pointer; argv[0] is the program path itself.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  // With stdin_from_null the child reads /dev/null, so the parent's write end of the input pipe is
  // closed at once.
  if (options.stdin_from_null) CloseInput();
}

ChildProcess::~ChildProcess() {
  // Only a child that Wait has not reaped is killed and reaped here, so no zombie is left behind.
  if (!exited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

void ChildProcess::WriteLine(const std::string& text) {
  if (stdin_fd_ < 0) return;
  const std::string line = text + "\n";
  if (::write(stdin_fd_, line.data(), line.size()) < 0) {
    // The child has gone; the test sees it in the output or the exit status.
  }
}

void ChildProcess::CloseInput() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void ChildProcess::Signal(int signal_number) { ::kill(pid_, signal_number); }

bool ChildProcess::FillBuffer(int timeout_ms) {
  if (stdout_fd_ < 0) return false;
  pollfd entry{stdout_fd_, POLLIN, 0};
  // A timeout or a poll error both give false without closing anything; ReadLine decides whether
  // to retry.
  if (::poll(&entry, 1, timeout_ms) <= 0) return false;
  char chunk[4096];
  const ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
  // A read of zero means the child closed its output; the descriptor is closed and set to -1,
  // which ends every later read.
  if (n <= 0) {
    ::close(stdout_fd_);
    stdout_fd_ = -1;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> ChildProcess::ReadLine(int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      lines_.push_back(line);
      return line;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0 || !FillBuffer(static_cast<int>(left))) {
      // A failed fill with time left and output still open is retried; a trailing fragment without
      // a line feed stays in buffer_ and is never returned.
      if (NowMs() < deadline && stdout_fd_ >= 0) continue;
      return std::nullopt;
    }
  }
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& part, int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return std::nullopt;
    std::optional<std::string> line = ReadLine(static_cast<int>(left));
    if (!line) return std::nullopt;
    if (line->find(part) != std::string::npos) return line;
  }
}

std::optional<int> ChildProcess::Wait(int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      // After the child is reaped, the rest of its output is drained until a 50 ms read brings no
      // line.
      while (ReadLine(50)) {
      }
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (NowMs() >= deadline) return std::nullopt;
    // Reading output while waiting keeps the pipe from filling up, which would block the child and
    // stop it from exiting; the 10 ms sleep runs only when no line came.
    if (!ReadLine(20)) {
      timespec pause{0, 10 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
}

int WaitForSimulatorPort(ChildProcess& simulator, int timeout_ms) {
  static const std::string kListening = "listening on 127.0.0.1:";
  const std::optional<std::string> line = simulator.WaitForLine(kListening, timeout_ms);
  if (!line) return 0;
  int port = 0;
  for (size_t i = line->find(kListening) + kListening.size();
       i < line->size() && std::isdigit(static_cast<unsigned char>((*line)[i])); ++i) {
    port = port * 10 + ((*line)[i] - '0');
    if (port > 65535) return 0;
  }
  return port;
}

int FreeTcpPort() { return FreePort(SOCK_STREAM); }
int FreeUdpPort() { return FreePort(SOCK_DGRAM); }

}  // namespace deriredi::testing
