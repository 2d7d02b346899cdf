// Console control events and the end of the process, each in a child
// process of its own (the handler ends the process that receives them).

#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace deriredi {
namespace {

std::thread::id main_thread;
std::atomic<int> handler_runs{0};

enum class Then { kReturn, kSecondSignalMeanwhile, kThrow };

// In the child: installs a handler that reports each run on standard error,
// raises `signal` at the process and waits for the handler to end it.
[[noreturn]] void RaiseControlSignal(int signal, Then then) {
  alarm(10);  // a signal that is never handled ends the child instead of hanging it
  main_thread = std::this_thread::get_id();
  const bool installed = InstallControlHandler([then](int event) {
    const int run = ++handler_runs;
    const bool other = std::this_thread::get_id() != main_thread;
    std::fprintf(stderr, "handler %d: signal %d on %s thread\n", run, event, other ? "another" : "the main");
    switch (then) {
      case Then::kReturn: break;
      case Then::kSecondSignalMeanwhile:
        kill(getpid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
      case Then::kThrow: throw std::runtime_error("shutdown failed");
    }
  });
  if (!installed) std::_Exit(3);
  kill(getpid(), signal);
  for (;;) pause();  // the handler's thread ends the process
}

struct ControlCase {
  const char* name;  // the fault the row guards against
  int signal;
  Then then;
};

TEST(ControlHandlerTest, ControlSignalRunsTheHandlerOnceOnItsOwnThreadThenEndsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ControlCase cases[] = {
      {"CtrlC", SIGINT, Then::kReturn},
      {"Terminate", SIGTERM, Then::kReturn},
      {"HangUpWhenTheTerminalCloses", SIGHUP, Then::kReturn},
      {"Quit", SIGQUIT, Then::kReturn},
      {"SecondSignalWhileTheHandlerRunsIsNotHandledAgain", SIGTERM, Then::kSecondSignalMeanwhile},
      {"HandlerThatThrowsStillEndsWithZero", SIGINT, Then::kThrow},
  };
  for (const ControlCase& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string expected = "^handler 1: signal " + std::to_string(row.signal) + " on another thread\n$";
    EXPECT_EXIT(RaiseControlSignal(row.signal, row.then), ::testing::ExitedWithCode(0), expected);
  }
}

[[noreturn]] void WriteToAClosedPipe() {
  if (!InstallControlHandler([](int) {})) std::_Exit(3);
  int fds[2];
  if (pipe(fds) != 0) std::_Exit(4);
  close(fds[0]);
  const bool failed = write(fds[1], "x", 1) < 0;
  std::fprintf(stderr, "write %s\n", failed ? "failed" : "succeeded");
  std::_Exit(0);
}

TEST(ControlHandlerTest, PeerThatWentAwayDoesNotEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(WriteToAClosedPipe(), ::testing::ExitedWithCode(0), "^write failed\n$");
}

[[noreturn]] void EndWithPendingOutput() {
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);  // the parent sees only standard error
  std::fputs("pending line", stdout);  // buffered: stdout is not a terminal
  EndProcess(7);
}

TEST(EndProcessTest, FlushesStandardOutputAndEndsWithTheStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndWithPendingOutput(), ::testing::ExitedWithCode(7), "^pending line$");
}

}  // namespace
}  // namespace deriredi
