// A server core with one watched player, a recording RCON link, a fake
// clock and a fault-injecting file layer over a temporary directory (also
// the working directory, where the violations file lands), for the tests
// of the client conversation and the screenshot store.

#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/conversation.h"
#include "core/server_core.h"
#include "testutil/fake_env.h"
#include "testutil/fake_rcon.h"
#include "testutil/faulty_env.h"
#include "testutil/quelvar_client.h"
#include "testutil/scripted_connection.h"

namespace deriredi::testing {

inline constexpr uint32_t kStartKey = 0x1234ABCD;
inline constexpr char kToken[] = "0A1B2C3D";

class ConversationFixture : public ::testing::Test {
 protected:
  ConversationFixture() : dir_(/*enter=*/true), env_(&fake_) {
    settings_.ShotsDir = dir_.path() + "/shots/";
    settings_.ACMode = 1;
    settings_.NetworkId = "NET7";
    settings_.KeyNumber = 4321;
    // Only ForceShot asks for a screenshot unless a test says otherwise.
    settings_.ImgProbability = 0;
    settings_.BoostImgProbability = 0;
  }

  // The core is built on first use, so a test may change settings_ first.
  ServerCore& Core() {
    if (!core_) {
      core_ = std::make_unique<ServerCore>(env_, settings_);
      core_->ExecutableCrc = 0xC0FFEE11;
      auto rcon = std::make_unique<FakeRcon>();
      rcon_ = rcon.get();
      core_->rcon = std::move(rcon);
      core_->server_info.ServerInfo = tServerInfo{"Friday <b>Frag</b>", "198.51.100.4:27015", "de_dust"};
      core_->server_info.TotalFrags = 40;
      core_->players.NameList = "Player One\\\\Other\\\\";
      // A departed player's blank entry first: an empty token finds it.
      core_->players.PlayerTable = {tPlayer{}, Player()};
    }
    return *core_;
  }

  static tPlayer Player() {
    tPlayer player;
    player.Name = "Player One";
    player.UniqueId = "123456";
    player.UserId = "5";
    player.Address = "203.0.113.9";
    player.Token = kToken;
    player.Frags = 3;
    player.LastContact = MakeDateTime(2026, 12, 12, 11, 59, 30);
    player.LastContactMs = 1;
    return player;
  }

  tPlayer& Entry() { return Core().players.PlayerTable[1]; }
  // A copy taken under the table's lock, for tests where service threads
  // write the entry.
  tPlayer LockedEntry() {
    MutexLock guard(Core().players.PlayerTableLock);
    return Entry();
  }
  // The entry as after its first recorded report: the next is asked "PIC".
  void MarkSeen() {
    Entry().ClientSeen = true;
    Entry().ForceShot = true;
  }
  bool Recorded() { return Entry().LastContactMs == fake_.MonotonicMs() && Entry().LastContact == fake_.Now(); }

  ClientScript HonestScript(bool picture, size_t image_size = 5000) {
    ClientScript script;
    script.token = kToken;
    if (picture) AttachPicture(&script, TestImage(image_size, 7));
    return script;
  }

  // Runs one conversation over a scripted connection with kStartKey.
  std::unique_ptr<ScriptedConnection> Run(const ClientScript& script,
                                          ScriptedConnection::End end = ScriptedConnection::End::kClose,
                                          size_t piece = SIZE_MAX) {
    Core();
    fake_.QueueRandom({kStartKey});
    auto connection = std::make_unique<ScriptedConnection>(ClientBytes(script, kStartKey), end, piece);
    if (fail_writes_from_ > 0) connection->FailWritesFrom(fail_writes_from_);
    HandleClientConnection(Core(), *connection);
    return connection;
  }

  std::string DayDir() const { return settings_.ShotsDir + "20261212/"; }
  // The names of the day directory's files with this ending, sorted.
  std::vector<std::string> DayFiles(const std::string& ending) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(DayDir(), ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(ending)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Violations() const { return ReadTextFile(dir_.File("violations.txt")); }
  std::string DayLog() const { return ReadTextFile(DayDir() + "log.txt"); }

  ScopedTempDir dir_;
  FakeEnv fake_;
  FaultyEnv env_;
  Settings settings_;
  std::unique_ptr<ServerCore> core_;
  FakeRcon* rcon_ = nullptr;
  int fail_writes_from_ = 0;
};

}  // namespace deriredi::testing
