// The simulator on a real UDP socket: the server loop in-process, and one
// run of the program itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "gamesim/game_server_sim.h"
#include "gamesim/reply_datagrams.h"
#include "gamesim/server_loop.h"
#include "testutil/fake_env.h"
#include "testutil/fake_qv_service.h"

namespace deriredi::gamesim {
namespace {

using ::deriredi::testing::FakeEnv;
using ::deriredi::testing::ReadTextFile;
using ::deriredi::testing::ScopedTempDir;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The four 0xFF bytes that open every connectionless request sent here and every single-datagram
// reply checked here.
const std::string kHead("\xFF\xFF\xFF\xFF", 4);

// Real loopback sockets; the console and the clock are the FakeEnv's.
class SimServerTest : public ::testing::Test {
 protected:
  // Binding to port 0 lets the system pick a free loopback port, which is read back later through
  // LocalPort(). The simulator starts at the FakeEnv's clock, which the console checks below
  // expect to print as 12:00:00. A table test calls Start once per case, and each call replaces
  // the socket, the client, the simulator and the server.
  void Start(Verbosity verbosity) {
    std::string error;
    server_socket_ = env_.BindUdp("127.0.0.1", 0, &error);
    ASSERT_NE(server_socket_, nullptr) << error;
    client_ = env_.NewUdpSocket();
    ASSERT_NE(client_, nullptr);
    SimOptions options;
    options.password = "pw";
    sim_ = std::make_unique<GameServerSim>(options, env_.Now());
    server_ = std::make_unique<SimServer>(env_, *server_socket_, *sim_, verbosity);
  }

  Ipv4Endpoint ServerEndpoint() const { return {0x7F000001, server_socket_->LocalPort()}; }

  // Sends one query, lets the server answer it, and returns the answer.
  std::string Ask(const std::string& text) {
    // The server runs in this thread, so the datagram has to be sent before RunOnce handles it,
    // and the answer can be read only after that.
    EXPECT_TRUE(client_->SendTo(ServerEndpoint(), kHead + text + '\0'));
    server_->RunOnce(5000);
    std::string data;
    Ipv4Endpoint from;
    // An empty result means nothing came back within the wait.
    if (client_->Receive(5000, &data, &from) != UdpSocket::Receipt::kDatagram) return "";
    EXPECT_EQ(from, ServerEndpoint());
    return data;
  }

  std::string Console() {
    std::string all;
    // Each line gets its newline back, so a HasSubstr check can search the whole console as one
    // text.
    for (const std::string& line : env_.ConsoleLines()) all += line + "\n";
    return all;
  }

  FakeEnv env_;
  std::unique_ptr<UdpSocket> server_socket_;
  std::unique_ptr<UdpSocket> client_;
  std::unique_ptr<GameServerSim> sim_;
  // server_ is built from the three members above and is declared last, so it is destroyed first.
  std::unique_ptr<SimServer> server_;
};

TEST_F(SimServerTest, AnswersTheSenderAndPrintsWhatItReceives) {
  Start(Verbosity::kNormal);
  const std::string reply = Ask("challenge rcon");
  // 19 is the four head bytes plus the 15 bytes of "challenge rcon ".
  ASSERT_EQ(reply.substr(0, 19), kHead + "challenge rcon ");
  // The challenge lies between that 19-byte head and the closing "\n\0". For example, a 24-byte
  // reply ending "123\n\0" gives substr(19, 3) = "123".
  const std::string challenge = reply.substr(19, reply.size() - 21);
  EXPECT_EQ(Ask("rcon " + challenge + " pw sv_contact"), PrintDatagram("\"sv_contact\" is \"\"\n"));
  const std::string client = "127.0.0.1:" + std::to_string(client_->LocalPort());
  // The timestamps come from the fake clock, which nothing advances in this test.
  EXPECT_THAT(env_.ConsoleLines(), Contains("[12:00:00] challenge " + challenge + " for " + client));
  EXPECT_THAT(env_.ConsoleLines(), Contains("[12:00:00] rcon from " + client + ": sv_contact"));
}

TEST_F(SimServerTest, VerbosityChoosesWhatIsPrinted) {
  const struct {
    const char* name;
    Verbosity verbosity;
    bool requests;  // challenge and status requests
    bool bytes;     // the datagrams themselves
  } cases[] = {
      {"QuietShowsChangesOnly", Verbosity::kQuiet, false, false},
      {"NormalShowsRequestsToo", Verbosity::kNormal, true, false},
      {"VerboseShowsTheBytes", Verbosity::kVerbose, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Output from earlier cases is cleared, so each case judges only its own lines.
    env_.ClearConsole();
    Start(c.verbosity);
    const std::string reply = Ask("challenge rcon");
    const std::string challenge = reply.substr(19, reply.size() - 21);
    Ask("rcon " + challenge + " pw status");
    // The say command goes out without a closing NUL, and its reply is not read, because an
    // accepted say prints nothing back.
    client_->SendTo(ServerEndpoint(), kHead + "rcon " + challenge + " pw say \"hello\"");
    server_->RunOnce(5000);
    const std::string console = Console();
    EXPECT_THAT(console, HasSubstr("say: hello"));
    // Challenge and status requests show at normal and verbose level but never at quiet, while the
    // say line shows at every level.
    EXPECT_EQ(console.find("challenge " + challenge) != std::string::npos, c.requests);
    EXPECT_EQ(console.find(": status") != std::string::npos, c.requests);
    // At verbose level each received datagram is printed after "<- sender", with its bytes escaped
    // by DescribeBytes.
    EXPECT_EQ(console.find("<- 127.0.0.1:" + std::to_string(client_->LocalPort()) +
                           " \\xFF\\xFF\\xFF\\xFFchallenge rcon\\x00") != std::string::npos,
              c.bytes);
  }
}

TEST_F(SimServerTest, ScenarioEventsHappenWhileNobodySends) {
  Start(Verbosity::kQuiet);
  ScenarioEvent join;
  join.at = 5;
  join.name = "Late";
  join.won_id = "42";
  join.address = "192.0.2.9:27005";
  sim_->AddEvents({join});
  // RunOnce(0) with nothing sent still applies scenario events that are due. At second 0 none is
  // due, so the console stays empty.
  server_->RunOnce(0);
  EXPECT_THAT(env_.ConsoleLines(), IsEmpty());
  env_.AdvanceSeconds(5);
  // Five fake seconds later the join is due. It is the first player, so it gets user id #1, and
  // its line carries the 12:00:05 timestamp.
  server_->RunOnce(0);
  EXPECT_THAT(Console(), HasSubstr("[12:00:05] \"Late\" joined as #1 (42, 192.0.2.9:27005)"));
}

TEST(SimServerClientsTest, APlayersClientReportsWhereTheServiceSaysUntilThePlayerIsKicked) {
  FakeEnv env;
  ::deriredi::testing::FakeQvService service(*DefaultEnv(), {"0A1B2C3D"});
  std::string error;
  std::unique_ptr<UdpSocket> socket = env.BindUdp("127.0.0.1", 0, &error);
  ASSERT_NE(socket, nullptr) << error;
  SimOptions options;
  options.password = "pw";
  GameServerSim sim(options, env.Now());
  ScenarioEvent join;
  join.name = "Nitro";
  join.won_id = "100001";
  join.address = "198.51.100.7:27005";
  join.client = qvclient::ClientKind::kHonest;
  sim.AddEvents({join});
  // The fleet's line callback is guarded by a mutex, and the final checks read lines under the
  // same lock.
  std::mutex mutex;
  std::vector<std::string> lines;
  qvclient::FleetTiming timing;
  // The first report is due at once and later ones every 20 ms, so two reports arrive quickly.
  timing.first_report_ms = 0;
  timing.interval_ms = 20;
  qvclient::ClientFleet fleet(env, timing, [&](const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex);
    lines.push_back(line);
  });
  // Given the fleet, the server passes the simulator's client orders on to it, so quelvar starts a
  // client and a kick stops it.
  SimServer server(env, *socket, sim, Verbosity::kQuiet, &fleet);
  std::unique_ptr<UdpSocket> rcon = env.NewUdpSocket();
  const Ipv4Endpoint endpoint{0x7F000001, socket->LocalPort()};
  std::string challenge;
  // Only the challenge reply is read; replies to the other commands stay unread on the rcon
  // socket.
  const auto send = [&](const std::string& text) {
    ASSERT_TRUE(rcon->SendTo(endpoint, kHead + text + '\0'));
    server.RunOnce(5000);
    std::string reply;
    Ipv4Endpoint from;
    if (text == "challenge rcon" && rcon->Receive(5000, &reply, &from) == UdpSocket::Receipt::kDatagram) {
      challenge = reply.substr(19, reply.size() - 21);
    }
  };
  send("challenge rcon");
  ASSERT_FALSE(challenge.empty());
  const std::string port = std::to_string(service.port());
  // This puts the service's loopback address on player #1's console. The quelvar that follows
  // starts that player's honest client toward it, so the fleet then runs one client.
  send("rcon " + challenge + " pw hlg_clexec \"#1\" \"console 1; echo \\'qvserver0A1B2C3D:127.0.0.1:" + port + "\\'\"");
  send("rcon " + challenge + " pw hlg_clexec \"#1\" \"quelvar\"");
  EXPECT_EQ(fleet.running(), 1);
  // Waits up to 10000 for two reports from the client, then checks the first two.
  ASSERT_TRUE(service.WaitForReports(2, 10000));
  const std::vector<::deriredi::testing::FakeQvService::Report> reports = service.Reports();
  EXPECT_EQ(reports[0].answer, "NOP");
  EXPECT_EQ(reports[1].answer, "PIC");
  EXPECT_TRUE(reports[1].checksum_ok);
  EXPECT_EQ(reports[1].upload.substr(0, 2), "\xFF\xD8");

  send("rcon " + challenge + " pw banid 1 100001 kick");
  EXPECT_EQ(fleet.running(), 0);
  const size_t after_kick = service.Reports().size();
  // A report already under way when the kick came may still land, so one extra report is allowed
  // after 100 ms of real time.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(service.Reports().size(), after_kick + 1);  // at most the report that was under way
  std::lock_guard<std::mutex> guard(mutex);
  EXPECT_THAT(lines, Contains("client of \"Nitro\" (honest): NOP"));
  EXPECT_THAT(lines, Contains("client of \"Nitro\" stopped"));
}

TEST(DescribeBytesTest, ShowsPrintableTextAndEscapesTheRest) {
  // Printable bytes, the blank included, stay as they are. Other bytes, and the backslash itself,
  // become \x with two upper-case hex digits, so the backslash shows as \x5C and the newline as
  // \x0A.
  EXPECT_EQ(DescribeBytes(std::string("\xFF\xFF\xFF\xFFl a\\b\n\0", 11)), "\\xFF\\xFF\\xFF\\xFFl a\\x5Cb\\x0A\\x00");
}

// --- The program --------------------------------------------------------------

// Runs a shell command line; its exit status is 0 for success.
int Shell(const std::string& line) { return std::system(line.c_str()); }

// Single quotes keep the shell from splitting or expanding the path.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Waits (in real time: the program runs on its own) until the file holds
// the text, for at most 10 seconds.
bool WaitForText(const std::string& path, const std::string& text) {
  // 500 passes of 20 ms each make up the 10 seconds, and the file is read again on every pass.
  for (int i = 0; i < 500; ++i) {
    if (ReadTextFile(path).find(text) != std::string::npos) return true;
    DefaultEnv()->SleepMs(20);
  }
  return false;
}

TEST(GameSimProgramTest, AnswersAChallengeOverLoopbackAndEndsOnCtrlC) {
  ScopedTempDir dir;
  const std::string output = dir.File("out.txt");
  const std::string pid_file = dir.File("pid");
  // The program runs in the background with stdout and stderr going to the output file. $! is that
  // background process's id and is written to the pid file, so the shell itself returns at once
  // with status 0.
  ASSERT_EQ(Shell(Quote(DERIREDI_TOOL_GAMESIM) + " --port 0 --password pw --players 2 > " + Quote(output) +
                  " 2>&1 & echo $! > " + Quote(pid_file)),
            0);
  // Only the first line of the pid file, without its newline, is the id.
  const std::string pid = ReadTextFile(pid_file).substr(0, ReadTextFile(pid_file).find('\n'));
  ASSERT_FALSE(pid.empty());
  // The destructor sends SIGKILL whenever the test leaves this scope, including through a failed
  // ASSERT, so the program never outlives the test. After a clean Ctrl-C exit there is no such
  // process, and the kill's error output is discarded.
  struct Reaper {
    std::string pid;
    ~Reaper() { Shell("kill -KILL " + pid + " 2>/dev/null"); }
  } reaper{pid};

  ASSERT_TRUE(WaitForText(output, "listening on 127.0.0.1:")) << ReadTextFile(output);
  const std::string text = ReadTextFile(output);
  const size_t at = text.find("listening on 127.0.0.1:") + 23;
  const int port = std::atoi(text.c_str() + at);
  ASSERT_GT(port, 0) << text;

  std::unique_ptr<UdpSocket> socket = DefaultEnv()->NewUdpSocket();
  const Ipv4Endpoint server{0x7F000001, static_cast<uint16_t>(port)};
  ASSERT_TRUE(socket->SendTo(server, kHead + "challenge rcon" + '\0'));
  std::string reply;
  Ipv4Endpoint from;
  ASSERT_EQ(socket->Receive(10000, &reply, &from), UdpSocket::Receipt::kDatagram);
  EXPECT_EQ(from, server);
  EXPECT_EQ(reply.substr(0, 19), kHead + "challenge rcon ");
  // A challenge reply closes with "\n\0".
  EXPECT_EQ(reply.substr(reply.size() - 2), std::string("\n\0", 2));

  // With no verbosity option, the program prints challenge requests, as it does at normal level.
  EXPECT_TRUE(WaitForText(output, "challenge ")) << ReadTextFile(output);
  // --players 2 makes default players join, and one of them is named Bob.
  EXPECT_THAT(ReadTextFile(output), HasSubstr("\"Bob\" joined"));
  // SIGINT is the signal Ctrl-C sends, and the program must print its stop message when it gets
  // it.
  ASSERT_EQ(Shell("kill -INT " + pid), 0);
  EXPECT_TRUE(WaitForText(output, "Game server simulator stopped.")) << ReadTextFile(output);
}

TEST(GameSimProgramTest, HelpSucceedsAndBadOptionsFail) {
  ScopedTempDir dir;
  const std::string output = dir.File("out.txt");
  const std::string program = Quote(DERIREDI_TOOL_GAMESIM);
  // Only stdout goes to the file in these runs, so the help and error texts are expected there.
  EXPECT_EQ(Shell(program + " --help > " + Quote(output)), 0);
  EXPECT_THAT(ReadTextFile(output), HasSubstr("at <s> join \"<name>\" <wonid> <ip:port>"));
  EXPECT_NE(Shell(program + " --port 0 > " + Quote(output)), 0);
  EXPECT_THAT(ReadTextFile(output), HasSubstr("--password is required"));
  EXPECT_NE(Shell(program + " --port 0 --password pw --scenario " + Quote(dir.File("missing.txt")) + " > " +
                  Quote(output)),
            0);
  EXPECT_THAT(ReadTextFile(output), HasSubstr("cannot read the scenario file"));
}

}  // namespace
}  // namespace deriredi::gamesim
