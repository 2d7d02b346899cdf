// The real program, started in a temporary working directory: what an
// operator sees at start-up and shutdown, and how it ends.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "testutil/child_process.h"
#include "testutil/fake_env.h"

namespace deriredi {
namespace {

using testing::ChildProcess;
using testing::FreeTcpPort;
using testing::FreeUdpPort;
using testing::ScopedTempDir;
using testing::WriteTextFile;

constexpr int kTimeoutMs = 10000;
const std::regex kPrefix(R"(^\[\d\d/\d\d/\d\d( \d\d:\d\d:\d\d)?\] )");

class ServiceTest : public ::testing::Test {
 protected:
  // The game server's port is held by a socket of the test's own, which
  // sees the service's first poll.
  ServiceTest() : qv_port_(FreeTcpPort()) {
    std::string error;
    game_ = DefaultEnv()->BindUdp("127.0.0.1", 0, &error);
    hl_port_ = game_ ? game_->LocalPort() : FreeUdpPort();
  }

  // A typical configuration: the announced address set, the game server on
  // a loopback port where nothing answers.
  void WriteConfig(const std::string& extra = "") {
    WriteTextFile(dir_.File("DERiredi.ini"), "[Network]\nHLHost=127.0.0.1\nHLPort=" + std::to_string(hl_port_) +
                                                 "\nRCONPass=secret\nQVIP=203.0.113.9\nQVPort=" +
                                                 std::to_string(qv_port_) + "\n" + extra);
  }

  std::unique_ptr<ChildProcess> Start(bool stdin_from_null = false) {
    ChildProcess::Options options;
    options.working_directory = dir_.path();
    options.environment = {{"LC_ALL", "C"}};
    options.stdin_from_null = stdin_from_null;
    return std::make_unique<ChildProcess>(DERIREDI_BIN, options);
  }

  // Waits for the end of the start-up echo and, while the test holds the
  // game server's port, for the first poll: the poller is started only
  // once the server object is in place, so from then on a control event
  // shuts the service down (one that comes earlier ends start-up at once).
  void AwaitReady(ChildProcess& service) {
    ASSERT_TRUE(service.WaitForLine("To exit DERiredi", kTimeoutMs));
    ASSERT_TRUE(service.ReadLine(kTimeoutMs));  // the empty line after it
    if (!game_) return;
    std::string datagram;
    Ipv4Endpoint from;
    ASSERT_EQ(game_->Receive(kTimeoutMs, &datagram, &from), UdpSocket::Receipt::kDatagram);
    EXPECT_EQ(datagram, std::string("\xFF\xFF\xFF\xFF" "challenge rcon", 18) + '\0');
  }

  static int CountLines(const ChildProcess& service, const std::string& part) {
    int count = 0;
    for (const std::string& line : service.Lines()) count += line.find(part) != std::string::npos;
    return count;
  }

  ScopedTempDir dir_;
  int qv_port_;
  int hl_port_;
  std::unique_ptr<UdpSocket> game_;
};

TEST_F(ServiceTest, StartsUpEchoesItsSettingsAndQuits) {
  WriteConfig();
  auto service = Start();
  AwaitReady(*service);
  const std::vector<std::string> lines = service->Lines();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_TRUE(std::regex_search(lines[0], kPrefix)) << lines[0];
  EXPECT_EQ(std::regex_replace(lines[0], kPrefix, ""), "Initializing DERiredi 13040dwin ...");
  const std::vector<std::string> rest(lines.begin() + 1, lines.end());
  EXPECT_EQ(rest, (std::vector<std::string>{
                      "Using 203.0.113.9 <- make sure this is your remote IP !",
                      "AntiCheat mode: QV optional",
                      "Image probability settings: 5% and 10% at 15% of total frags.",
                      "Take a maximum of 15 pictures per player and map",
                      "DERiredi active on port " + std::to_string(qv_port_),
                      "Monitoring server: 127.0.0.1:" + std::to_string(hl_port_),
                      "DERiredi initialized successfully",
                      "",
                      "To exit DERiredi press CTRL-C or type in \"quit\" and hit enter.",
                      "",
                  }));
  service->WriteLine("QUIT");
  EXPECT_EQ(service->Wait(kTimeoutMs), 0);
  const std::string last = service->Lines().back();
  EXPECT_TRUE(std::regex_search(last, kPrefix)) << last;
  EXPECT_EQ(std::regex_replace(last, kPrefix, ""), "Shutting down DERiredi ...");
}

TEST_F(ServiceTest, OnlyTheWordQuitItselfEndsTheService) {
  WriteConfig("[AntiCheat]\nACMode=0\n");
  auto service = Start();
  AwaitReady(*service);
  for (const char* ignored : {" quit", "quit ", "qui", "exit", ""}) service->WriteLine(ignored);
  // Still running: nothing was printed for those lines.
  EXPECT_FALSE(service->Wait(300));
  EXPECT_EQ(CountLines(*service, "Shutting down"), 0);
  service->WriteLine("qUiT");
  EXPECT_EQ(service->Wait(kTimeoutMs), 0);
  EXPECT_EQ(CountLines(*service, "Shutting down DERiredi ..."), 1);
}

TEST_F(ServiceTest, EndOfInputKeepsTheServiceRunningUntilASignal) {
  WriteConfig();
  auto service = Start(/*stdin_from_null=*/true);
  AwaitReady(*service);
  EXPECT_FALSE(service->Wait(500));
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(kTimeoutMs), 0);
  EXPECT_EQ(CountLines(*service, "Shutting down DERiredi ..."), 1);
}

TEST_F(ServiceTest, EachControlSignalShutsDownOnce) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    WriteConfig();
    auto service = Start();
    AwaitReady(*service);
    service->Signal(signal_number);
    service->Signal(signal_number);
    EXPECT_EQ(service->Wait(kTimeoutMs), 0) << signal_number;
    EXPECT_EQ(CountLines(*service, "Shutting down DERiredi ..."), 1) << signal_number;
  }
}

TEST_F(ServiceTest, QuitAndASignalTogetherShutDownOnce) {
  WriteConfig();
  auto service = Start();
  AwaitReady(*service);
  service->WriteLine("quit");
  service->Signal(SIGINT);
  EXPECT_EQ(service->Wait(kTimeoutMs), 0);
  EXPECT_EQ(CountLines(*service, "Shutting down DERiredi ..."), 1);
}

TEST_F(ServiceTest, FatalStartUpEndsWithStatusZeroAndNoShutdown) {
  struct Case {
    const char* name;
    std::string config;  // empty: no file
    std::string fatal;
  } cases[] = {
      {"NoConfiguration", "", "FATAL ERROR: No RCON password entered !"},
      {"EmptyHost", "[Network]\nHLHost=\nQVIP=203.0.113.9\n", "FATAL ERROR: No HL host entered !"},
      {"EmptyPassword", "[Network]\nRCONPass=\nQVIP=203.0.113.9\n", "FATAL ERROR: No RCON password entered !"},
  };
  for (const Case& c : cases) {
    std::remove(dir_.File("DERiredi.ini").c_str());
    if (!c.config.empty()) WriteTextFile(dir_.File("DERiredi.ini"), c.config);
    auto service = Start();
    EXPECT_EQ(service->Wait(kTimeoutMs), 0) << c.name;
    ASSERT_FALSE(service->Lines().empty()) << c.name;
    EXPECT_EQ(service->Lines().back(), c.fatal) << c.name;
    EXPECT_EQ(CountLines(*service, "Shutting down"), 0) << c.name;
  }
}

TEST_F(ServiceTest, ABusyPortIsFatal) {
  std::string error;
  auto holder = DefaultEnv()->ListenTcp(static_cast<uint16_t>(qv_port_), 1, &error);
  ASSERT_TRUE(holder) << error;
  WriteConfig();
  auto service = Start();
  EXPECT_EQ(service->Wait(kTimeoutMs), 0);
  ASSERT_FALSE(service->Lines().empty());
  EXPECT_EQ(service->Lines().back(), "FATAL ERROR: Port " + std::to_string(qv_port_) + " is busy ! Choose another.");
}

TEST_F(ServiceTest, AnUnreachableGameServerIsReportedEachCycle) {
  WriteConfig("[AntiCheat]\nACMode=0\n");
  auto service = Start();
  AwaitReady(*service);
  auto line = service->WaitForLine("ERROR: No challenge id from server !", kTimeoutMs);
  ASSERT_TRUE(line);
  EXPECT_EQ(std::regex_replace(*line, kPrefix, ""),
            "ERROR: No challenge id from server ! Maybe down, map change or wrong address.");
  // The poller now waits 20 s; quit ends the service at once all the same.
  service->WriteLine("quit");
  EXPECT_EQ(service->Wait(2000), 0);
}

TEST_F(ServiceTest, OneCycleAgainstTheSimulatedGameServer) {
  ChildProcess::Options sim_options;
  sim_options.args = {"--port", "0", "--password", "secret", "--players", "2"};
  ChildProcess sim(DERIREDI_TOOL_GAMESIM, sim_options);
  const auto listening = sim.WaitForLine("listening on 127.0.0.1:", kTimeoutMs);
  ASSERT_TRUE(listening);
  std::smatch port;
  ASSERT_TRUE(std::regex_search(*listening, port, std::regex(R"(127\.0\.0\.1:(\d+))")));
  hl_port_ = std::stoi(port[1]);
  game_.reset();  // the simulator answers the polls

  WriteConfig();
  auto service = Start();
  AwaitReady(*service);
  // The poll, the advertisement and the set-up of both players reach the server.
  EXPECT_TRUE(sim.WaitForLine("sv_contact is now \"{QV OPT20 13040dwin " + std::to_string(qv_port_) + "}\"", kTimeoutMs));
  EXPECT_TRUE(sim.WaitForLine("console: qvserver", kTimeoutMs));
  EXPECT_TRUE(sim.WaitForLine("runs quelvar", kTimeoutMs));
  EXPECT_TRUE(sim.WaitForLine("console: qvserver", kTimeoutMs));
  EXPECT_TRUE(sim.WaitForLine("runs quelvar", kTimeoutMs));
  service->WriteLine("quit");
  EXPECT_EQ(service->Wait(kTimeoutMs), 0);
  EXPECT_TRUE(sim.WaitForLine("sv_contact is now \"\"", kTimeoutMs));
  // Nothing went wrong on the service's side.
  EXPECT_EQ(CountLines(*service, "ERROR"), 0);
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(kTimeoutMs), 0);
}

}  // namespace
}  // namespace deriredi
