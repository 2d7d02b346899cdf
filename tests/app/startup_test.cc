/*
 * Drives start-up in-process against a fake environment and checks the exact console echo line by
 * line. Each test writes DERiredi.ini (and sometimes a key file) by bare name into the working
 * directory, sets the local address list on env_, then Run constructs a TDERiredi. A start-up that
 * completes is followed by the shutdown line when the object leaves scope, while a fatal one
 * throws StartupAborted and leaves no shutdown line. Console lines pile up in env_ across runs, so
 * looping tests clear them before each row.
 */
#include "app/TDERiredi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "app/entry.h"
#include "app/load_configuration.h"
#include "core/config.h"
#include "testutil/child_process.h"
#include "testutil/fake_env.h"

namespace deriredi {
namespace {

using testing::FakeEnv;
using testing::FreeTcpPort;
using testing::ScopedTempDir;
using testing::WriteTextFile;

// Both lines carry the fixed clock prefix of the fake environment, unlike the service test, which
// strips a real prefix by regex.
const char kGreeting[] = "[12/12/26 12:00:00] Initializing DERiredi 13040dwin ...";
const char kFarewell[] = "[12/12/26 12:00:00] Shutting down DERiredi ...";

class StartupTest : public ::testing::Test {
 protected:
  // A free TCP port is taken so that start-up can bind its listener. Each row of the address test
  // replaces the two-address list.
  StartupTest() : dir_(true), port_(FreeTcpPort()) {
    env_.SetLocalAddresses(std::vector<std::string>{"203.0.113.5", "198.51.100.2"});
  }

  // Writes DERiredi.ini: the [Network] lines given plus a port of our own.
  void WriteConfig(const std::string& network, const std::string& rest = "") {
    // HLPort is never written, so the echo shows the default game port (see Tail). HLHost comes
    // first, so a test that needs an empty host writes the whole file itself.
    WriteTextFile("DERiredi.ini", "[Network]\nHLHost=127.0.0.1\nQVPort=" + std::to_string(port_) + "\n" +
                                      network + "\n" + rest);
  }

  // Runs the start-up (and, when it succeeds, the shutdown); the console
  // lines and whether start-up ended fatally.
  std::vector<std::string> Run(bool* aborted = nullptr) {
    // The object lives only inside the try block, so a completed start-up is followed at once by
    // the shutdown echo (kFarewell in Tail).
    bool fatal = false;
    try {
      TDERiredi server(env_);
    } catch (const StartupAborted&) {
      fatal = true;
    }
    // This is all lines since the last ClearConsole, not just this run's.
    if (aborted != nullptr) *aborted = fatal;
    return env_.ConsoleLines();
  }

  // This is the common end of every successful start-up. The port line is left out when the mode
  // keeps the listener closed. 27015 is the game port used when none is configured.
  std::vector<std::string> Tail(const std::string& port_line) const {
    std::vector<std::string> tail;
    if (!port_line.empty()) tail.push_back(port_line);
    for (const char* line : {"Monitoring server: 127.0.0.1:27015", "DERiredi initialized successfully", "",
                             "To exit DERiredi press CTRL-C or type in \"quit\" and hit enter.", "", kFarewell}) {
      tail.push_back(line);
    }
    return tail;
  }

  std::string ActiveLine() const { return "DERiredi active on port " + std::to_string(port_); }

  ScopedTempDir dir_;
  FakeEnv env_;
  int port_;
};

// head is taken by value, so callers can pass a braced list and get the concatenation back.
std::vector<std::string> Join(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A failure that start-up does not expect (here the system throws while the
// port is opened) is reported as a line, and the process still ends with
// status 0 instead of being torn down by an escaped exception.
class ThrowingListenEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  // This throws where a failed bind would normally only fill the error string. That is the
  // unexpected path RunService must catch.
  std::unique_ptr<TcpListener> ListenTcp(uint16_t, int, std::string*) override {
    throw std::runtime_error("no sockets left");
  }
};

TEST_F(StartupTest, UnexpectedFailureIsReportedAndTheRunEndsWithStatusZero) {
  WriteConfig("RCONPass=secret\nQVIP=203.0.113.9");
  // With the threadsafe style the death-test child re-runs the test from the start instead of
  // forking a thread-laden process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child. std::_Exit skips destructors and at-exit handlers, so only
  // the computed verdict reaches the parent. The console lines come from env_ because the wrapper
  // forwards to it.
  EXPECT_EXIT(
      {
        ThrowingListenEnv env(&env_);
        const int status = RunService(env);
        const std::vector<std::string> lines = env_.ConsoleLines();
        const bool reported = !lines.empty() && lines.back() == "FATAL ERROR: no sockets left !";
        std::_Exit(status == 0 && reported ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The whitelist line comes before the blindlist line even though [AntiCheat] precedes [Blacklist]
// in the file. The echo order is fixed, not file order.
TEST_F(StartupTest, TypicalConfigurationEchoesEverySettingInOrder) {
  WriteConfig("RCONPass=secret\nQVIP=203.0.113.9",
              "[AntiCheat]\nBlindList=/7/\n[Blacklist]\nWhiteList=/1/2/\n");
  EXPECT_EQ(Run(), Join({kGreeting, "Using 203.0.113.9 <- make sure this is your remote IP !",
                         "AntiCheat mode: QV optional",
                         "Image probability settings: 5% and 10% at 15% of total frags.",
                         "Take a maximum of 15 pictures per player and map", "WONID whitelist: /1/2/",
                         "WONID blindlist: /7/"},
                        Tail(ActiveLine())));
}

TEST_F(StartupTest, AKeyFileWithAPasswordEnablesTheBlacklistLine) {
  WriteConfig("RCONPass=secret\nQVIP=203.0.113.9", "[AntiCheat]\nACMode=0\n[Blacklist]\nChAction=3\n");
  // A valid key file adds its line right after the greeting. ChAction=3 then yields the kick line
  // even with the anticheat function disabled.
  WriteTextFile(kKeyFileName, ScrambleKeyFile(ComposeCredentialsText("op@example.org", "net", "pw", "7")));
  EXPECT_EQ(Run(), Join({kGreeting, "Key file valid.", "Using 203.0.113.9 <- make sure this is your remote IP !",
                         "AntiCheat function disabled", "Kick blacklisted players"},
                        Tail("")));
}

// ACMode=3 gives a known "silent" line that marks where each row's address lines must end.
TEST_F(StartupTest, AnnouncedAddressChoice) {
  struct Case {
    const char* name;
    std::string network;
    std::optional<std::vector<std::string>> addresses;
    std::vector<std::string> expected;  // the lines after the greeting, up to the mode line
  } cases[] = {
      {"ListedAddressAtUseIP", "UseIP=1", std::vector<std::string>{"203.0.113.5", "198.51.100.2"},
       {"Available IPs for DERiredi: 0:203.0.113.5 1:198.51.100.2",
        "Using 198.51.100.2 <- make sure this is your remote IP !"}},
      {"UseIPPastTheEndOfTheList", "UseIP=2", std::vector<std::string>{"203.0.113.5", "198.51.100.2"},
       {"Available IPs for DERiredi: 0:203.0.113.5 1:198.51.100.2", "ERROR: Cannot determine IP. Offline ?"}},
      {"NegativeUseIP", "UseIP=-1", std::vector<std::string>{"203.0.113.5"},
       {"Available IPs for DERiredi: 0:203.0.113.5", "ERROR: Cannot determine IP. Offline ?"}},
      {"AddressQueryFails", "", std::nullopt,
       {"Available IPs for DERiredi:", "ERROR: Cannot determine IP. Offline ?"}},
      {"EmptyList", "", std::vector<std::string>{},
       {"Available IPs for DERiredi:", "ERROR: Cannot determine IP. Offline ?"}},
      {"OperatorsLanAddressIsTakenWithoutTest", "QVIP=192.168.1.5", std::nullopt,
       {"Using 192.168.1.5 <- make sure this is your remote IP !"}},
  };
  for (const Case& c : cases) {
    env_.ClearConsole();
    env_.SetLocalAddresses(c.addresses);
    WriteConfig("RCONPass=secret\n" + c.network, "[AntiCheat]\nACMode=3\n");
    std::vector<std::string> lines = Run();
    // Greeting, expected lines and the mode line must all be present before indexing.
    ASSERT_GE(lines.size(), c.expected.size() + 2) << c.name;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + c.expected.size()), c.expected)
        << c.name;
    // The address errors here are not fatal: start-up goes on to the mode line.
    EXPECT_EQ(lines[1 + c.expected.size()], "AntiCheat mode: silent") << c.name;
  }
}

// Every row must abort. The expected lines stop at the fatal one, with no shutdown line after it.
TEST_F(StartupTest, FatalConditionsPrintOneLineAndStopStartUp) {
  struct Case {
    const char* name;
    std::optional<std::string> config;  // nullopt: no file at all
    std::vector<std::string> addresses;
    std::vector<std::string> expected;
  } cases[] = {
      {"NoConfigurationFile", std::nullopt, {"203.0.113.5"},
       {"Available IPs for DERiredi: 0:203.0.113.5", "Using 203.0.113.5 <- make sure this is your remote IP !",
        "AntiCheat mode: QV optional", "Image probability settings: 5% and 10% at 15% of total frags.",
        "Take a maximum of 15 pictures per player and map", "FATAL ERROR: No RCON password entered !"}},
      {"EmptyHostWinsOverEmptyPassword", "[Network]\nHLHost=\nQVIP=203.0.113.9\n[AntiCheat]\nACMode=7\n", {},
       {"Using 203.0.113.9 <- make sure this is your remote IP !", "Image probability settings: 5% and 10% at 15% of total frags.",
        "Take a maximum of 15 pictures per player and map", "FATAL ERROR: No HL host entered !"}},
      {"LanAddressAtUseIP", "[Network]\nRCONPass=x\n", {"172.31.0.4"},
       {"Available IPs for DERiredi: 0:172.31.0.4",
        "FATAL ERROR: 172.31.0.4 is a LAN IP and will not work ! Choose the right one or enter it manually."}},
      {"LoopbackAtUseIP", "[Network]\nRCONPass=x\n", {"127.0.1.1"},
       {"Available IPs for DERiredi: 0:127.0.1.1",
        "FATAL ERROR: 127.0.1.1 is a LAN IP and will not work ! Choose the right one or enter it manually."}},
  };
  for (const Case& c : cases) {
    env_.ClearConsole();
    env_.SetLocalAddresses(c.addresses);
    // With no file at all, the defaults choose index 0 of the list and mode "QV optional". The
    // missing password is what ends start-up.
    if (c.config) {
      WriteTextFile("DERiredi.ini", *c.config);
    } else {
      std::remove("DERiredi.ini");
    }
    bool aborted = false;
    std::vector<std::string> lines = Run(&aborted);
    // In the EmptyHost row, ACMode=7 prints no mode line but still prints the image settings. The
    // host check runs before the password check.
    EXPECT_TRUE(aborted) << c.name;
    EXPECT_EQ(lines, Join({kGreeting}, c.expected)) << c.name;
  }
}

// Mode 0 prints the disabled line and no port line. Mode 4 prints no mode line at all but still
// opens the port.
TEST_F(StartupTest, ModeZeroKeepsTheServiceClosedAndModeFourOpensIt) {
  WriteConfig("RCONPass=secret\nQVIP=203.0.113.9", "[AntiCheat]\nACMode=0\n");
  std::vector<std::string> lines = Run();
  EXPECT_EQ(lines, Join({kGreeting, "Using 203.0.113.9 <- make sure this is your remote IP !",
                         "AntiCheat function disabled"},
                        Tail("")));

  // This clears the first run's echo so the second comparison starts at its greeting.
  env_.ClearConsole();
  WriteConfig("RCONPass=secret\nQVIP=203.0.113.9", "[AntiCheat]\nACMode=4\n");
  lines = Run();
  EXPECT_EQ(lines, Join({kGreeting, "Using 203.0.113.9 <- make sure this is your remote IP !",
                         "Image probability settings: 5% and 10% at 15% of total frags.",
                         "Take a maximum of 15 pictures per player and map"},
                        Tail(ActiveLine())));
}

TEST_F(StartupTest, ABusyPortIsFatal) {
  std::string error;
  // The holder comes from the same fake environment, so the service's own bind on port_ fails
  // there.
  auto holder = env_.ListenTcp(static_cast<uint16_t>(port_), 1, &error);
  ASSERT_TRUE(holder) << error;
  WriteConfig("RCONPass=secret\nQVIP=203.0.113.9", "[AntiCheat]\nACMode=2\n");
  bool aborted = false;
  std::vector<std::string> lines = Run(&aborted);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(lines.back(), "FATAL ERROR: Port " + std::to_string(port_) + " is busy ! Choose another.");
}

// Out-of-range values give the same "busy" message as an occupied port, with the value echoed
// exactly as written, such as -5.
TEST_F(StartupTest, APortOutsideTheValidRangeIsFatal) {
  for (const char* port : {"0", "65536", "-5"}) {
    env_.ClearConsole();
    WriteTextFile("DERiredi.ini", std::string("[Network]\nRCONPass=x\nQVIP=203.0.113.9\nQVPort=") + port + "\n");
    bool aborted = false;
    std::vector<std::string> lines = Run(&aborted);
    EXPECT_TRUE(aborted) << port;
    EXPECT_EQ(lines.back(), std::string("FATAL ERROR: Port ") + port + " is busy ! Choose another.");
  }
}

}  // namespace
}  // namespace deriredi
