// Screenshots stored by the service's own store, checked by the verifier:
// the trailer round trip, the failures it must catch, and the program.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/load_configuration.h"
#include "client/shot_store.h"
#include "core/config.h"
#include "core/report.h"
#include "shotcheck/shot_check.h"
#include "testutil/fake_env.h"
#include "testutil/quelvar_client.h"

namespace deriredi {
namespace {

using testing::ReadTextFile;
using testing::WriteTextFile;

// The key number written into the settings and also handed to the verifier. The rows that pass
// kKeyNumber + 1 rely on it differing from the number used when storing.
constexpr int32_t kKeyNumber = 4321;

class ShotCheckTest : public ::testing::Test {
 protected:
  // The report writes under the temporary directory, so Screenshots() sees only files these tests
  // stored. The network id and key number set here go into every stored screenshot unless a test
  // changes settings_ before calling Store.
  ShotCheckTest() : report_(env_, dir_.path() + "/") {
    settings_.NetworkId = "NET7";
    settings_.KeyNumber = kKeyNumber;
  }

  // Every field except the unique id is fixed, and the round-trip test expects these exact values
  // back out of the trailer.
  ShotSubject Subject(const std::string& unique_id) {
    ShotSubject subject;
    subject.player.Name = "Player <One>";
    subject.player.UniqueId = unique_id;
    subject.player.Address = "203.0.113.9";
    subject.server = tServerInfo{"Friday Frag", "198.51.100.4:27015", "de_dust"};
    subject.name_list = "Player <One>\\\\Other.\\\\";
    subject.client_info = ".";
    subject.checksum_line = "0123ABCD";
    return subject;
  }

  // Stores image through the service's store; the stored file's path.
  std::string Store(const ShotSubject& subject, const std::string& image) {
    // Finds the stored file by comparing the day directory before and after storing. It returns ""
    // when no new .jpg name appeared.
    const std::set<std::string> before = Screenshots();
    // The fourth argument reappears as fields.executable_crc in the round-trip test.
    ShotStore store(env_, report_, settings_, 3237998097u);
    PreparedShot prepared = store.Prepare(subject);
    int32_t count = 0;
    EXPECT_TRUE(store.Store(&prepared, subject, image, env_.MonotonicMs(), &count));
    for (const std::string& path : Screenshots()) {
      if (!before.contains(path)) return path;
    }
    return "";
  }

  // Scans only the current day directory, not its subdirectories, and keeps only names ending in
  // ".jpg".
  std::set<std::string> Screenshots() {
    std::set<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(report_.DayDirectory())) {
      if (entry.path().string().ends_with(".jpg")) paths.insert(entry.path().string());
    }
    return paths;
  }

  testing::ScopedTempDir dir_;
  testing::FakeEnv env_;
  Report report_;
  Settings settings_;
};

TEST_F(ShotCheckTest, TrailerOfAStoredScreenshotReadsBack) {
  // The ids are a positive number, a negative number, zero and the largest 32-bit value, so the
  // unique id must survive the trailer as text in each case.
  for (const char* id : {"123456", "-42", "0", "2147483647"}) {
    SCOPED_TRACE(id);
    const ShotSubject subject = Subject(id);
    const std::string path = Store(subject, testing::TestImage(3000, 9));
    std::string base;
    uint32_t digits = 0;
    // ParseShotName splits the stored name into a base and digits. OpenTrailer needs that base and
    // the same key number to read the fields back.
    ASSERT_TRUE(shotcheck::ParseShotName(path, &base, &digits));
    TrailerFields fields;
    uint32_t multiplier = 0;
    ASSERT_TRUE(shotcheck::OpenTrailer(ReadTextFile(path), base, kKeyNumber, &fields, &multiplier));
    EXPECT_EQ(fields.time_stamp, "12.12.2026 12:00:00");
    EXPECT_EQ(fields.network_id, "NET7");
    EXPECT_EQ(fields.executable_crc, 3237998097u);
    EXPECT_EQ(fields.build, "13040dwin");
    EXPECT_EQ(fields.name, subject.player.Name);
    EXPECT_EQ(fields.unique_id, id);
    EXPECT_EQ(fields.map_name, "de_dust");
    EXPECT_EQ(fields.server_address, "198.51.100.4:27015");
    EXPECT_EQ(fields.address, "203.0.113.9");
    EXPECT_EQ(fields.client_info, ".");
    EXPECT_EQ(fields.checksum_line, "0123ABCD");
    EXPECT_EQ(fields.name_list, subject.name_list);
    const int32_t key = kKeyNumber;
    // Passing a key makes CheckFile also check the trailer against that key number, on top of the
    // unkeyed checks.
    EXPECT_TRUE(shotcheck::CheckFile(env_, path, &key).ok);
  }
}

// Each row spoils a freshly stored file. name_ok is the expected unkeyed result, and the keyed
// result must also have the row's key equal kKeyNumber. For "another key number", the unkeyed
// check passes and the keyed check fails because 4322 != 4321.
TEST_F(ShotCheckTest, ChangedRenamedOrForeignFilesFail) {
  struct Row {
    const char* what;
    std::function<std::string(const std::string& path)> spoil;  // gives the path to check
    int32_t key;
    bool name_ok;  // passes without the key
  };
  const Row rows[] = {
      {"untouched", [](const std::string& path) { return path; }, kKeyNumber, true},
      {"one byte of the image changed",
       [](const std::string& path) {
         std::string content = ReadTextFile(path);
         // Flipping one bit of byte 100 leaves the file name unchanged, yet the row expects even
         // the unkeyed check to fail.
         content[100] ^= 1;
         WriteTextFile(path, content);
         return path;
       },
       kKeyNumber, false},
      {"renamed to other digits",
       [](const std::string& path) {
         std::string renamed = path;
         // size() - 5 is the last character before ".jpg". It is set to '1' if it was '0' and to
         // '0' otherwise, so the digits always change.
         renamed[renamed.size() - 5] = renamed[renamed.size() - 5] == '0' ? '1' : '0';
         std::filesystem::rename(path, renamed);
         return renamed;
       },
       kKeyNumber, false},
      {"another key number", [](const std::string& path) { return path; }, kKeyNumber + 1, true},
      {"not named like a screenshot",
       [](const std::string& path) {
         const std::string renamed = path + ".bak";
         std::filesystem::rename(path, renamed);
         return renamed;
       },
       kKeyNumber, false},
      {"missing", [](const std::string& path) { return path + "x.jpg"; }, kKeyNumber, false},
  };
  // The seed is bumped for each row, so every stored image is different.
  int seed = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = row.spoil(Store(Subject("123456"), testing::TestImage(3000, ++seed)));
    const shotcheck::FileReport plain = shotcheck::CheckFile(env_, path, nullptr);
    EXPECT_EQ(plain.ok, row.name_ok) << plain.lines;
    const shotcheck::FileReport keyed = shotcheck::CheckFile(env_, path, &row.key);
    EXPECT_EQ(keyed.ok, row.name_ok && row.key == kKeyNumber) << keyed.lines;
    // A report starts with the path and then ": OK" or ": FAILED", matching keyed.ok.
    EXPECT_TRUE(keyed.lines.starts_with(path + (keyed.ok ? ": OK" : ": FAILED"))) << keyed.lines;
  }
}

TEST_F(ShotCheckTest, AScreenshotWithoutTrailerCannotBeVerified) {
  // With the network id cleared, the stored screenshot carries no trailer, and the unkeyed check
  // alone already rejects it.
  settings_.NetworkId.clear();
  const std::string path = Store(Subject("123456"), testing::TestImage(3000, 1));
  EXPECT_FALSE(shotcheck::CheckFile(env_, path, nullptr).ok);
}

// --- The program ------------------------------------------------------------

struct ToolResult {
  // -1 means the tool did not exit normally, for example because a signal killed it.
  int status = -1;
  std::string out;
};

ToolResult RunTool(const testing::ScopedTempDir& io, const std::vector<std::string>& args) {
  // DERIREDI_TOOL_SHOTCHECK is the tool's path given at build time. Each argument is wrapped in
  // single quotes for the shell, and stdout and stderr are redirected to files in io.
  std::string command = std::string("'") + DERIREDI_TOOL_SHOTCHECK + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " >'" + io.File("stdout") + "' 2>'" + io.File("stderr") + "'";
  const int raw = std::system(command.c_str());
  ToolResult result;
  // WIFEXITED and WEXITSTATUS decode the wait status that std::system returns.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = ReadTextFile(io.File("stdout"));
  // Any run whose stderr mentions "Sanitizer" fails the test, even when its exit status matches.
  EXPECT_EQ(ReadTextFile(io.File("stderr")).find("Sanitizer"), std::string::npos);
  return result;
}

TEST_F(ShotCheckTest, ProgramExitsNonZeroWhenAnyFileFails) {
  testing::ScopedTempDir io;
  const std::string key_file = io.File("bl-qv.key");
  // The key file holds scrambled credentials that carry kKeyNumber, so the keyed run accepts both
  // stored files.
  WriteTextFile(key_file, ScrambleKeyFile(ComposeCredentialsText("op@example.org", "NET7", "secret",
                                                                  std::to_string(kKeyNumber))));
  const std::string good = Store(Subject("123456"), testing::TestImage(3000, 1));
  const std::string also_good = Store(Subject("777"), testing::TestImage(3000, 2));

  ToolResult result = RunTool(io, {"--key-file", key_file, good, also_good});
  EXPECT_EQ(result.status, 0) << result.out;
  // The tool prints trailer fields as indented lines with quoted values.
  EXPECT_NE(result.out.find("  name: \"Player <One>\"\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("  WON ID: \"777\"\n"), std::string::npos) << result.out;

  // Flipping a bit at byte 10 spoils only the second file. The tool then exits with 1 but still
  // reports the first file as OK.
  std::string content = ReadTextFile(also_good);
  content[10] ^= 1;
  WriteTextFile(also_good, content);
  result = RunTool(io, {good, also_good});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find(good + ": OK"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(also_good + ": FAILED"), std::string::npos) << result.out;

  // Running with no arguments, or with a key file that cannot be read, gives exit status 2.
  EXPECT_EQ(RunTool(io, {}).status, 2);
  EXPECT_EQ(RunTool(io, {"--key-file", io.File("missing.key"), good}).status, 2);
}

}  // namespace
}  // namespace deriredi
