// Runs one of the project's programs as a child process for end-to-end
// tests: standard input and output through pipes, a working directory and
// extra environment variables of the test's choosing, signals, and waiting
// for the exit status with a time limit.

#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace deriredi::testing {

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> args;  // after the program path
    std::string working_directory;  // empty: the test's own
    std::vector<std::pair<std::string, std::string>> environment;  // added or replaced
    bool stdin_from_null = false;   // standard input at its end from the start
  };

  ChildProcess(const std::string& program, const Options& options);
  ~ChildProcess();  // kills the child if it still runs

  // Writes text and a line feed to the child's standard input.
  void WriteLine(const std::string& text);
  void CloseInput();
  void Signal(int signal_number);

  // The next line of standard output (without LF), or nullopt when none
  // arrives within timeout_ms or the output has ended.
  std::optional<std::string> ReadLine(int timeout_ms);
  // Reads lines until one contains `part`; returns it, or nullopt after the time-out.
  std::optional<std::string> WaitForLine(const std::string& part, int timeout_ms);
  // Every line read so far.
  const std::vector<std::string>& Lines() const { return lines_; }

  // Waits for the exit; the exit status, or nullopt on time-out or when the
  // child died of a signal. Reads the rest of the output meanwhile.
  std::optional<int> Wait(int timeout_ms);
  int pid() const { return pid_; }

 private:
  bool FillBuffer(int timeout_ms);

  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  bool exited_ = false;
  std::string buffer_;
  std::vector<std::string> lines_;
};

// Waits for the game-server simulator's "listening on 127.0.0.1:PORT" line;
// the port, or 0 when the line did not come within timeout_ms.
int WaitForSimulatorPort(ChildProcess& simulator, int timeout_ms);

// A TCP port on which nothing listens right now (checked by binding it).
int FreeTcpPort();
// A UDP port on loopback on which nothing listens right now.
int FreeUdpPort();

}  // namespace deriredi::testing
