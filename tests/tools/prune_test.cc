// deriredi-prune: which names are day directories, which of them are old
// enough to go, and the program over a fixture tree with links and
// look-alikes, as a dry run and for real.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "prune/day_names.h"
#include "prune/prune_fs.h"
#include "testutil/child_process.h"
#include "testutil/fake_env.h"

namespace deriredi::prune {
namespace {

namespace fs = std::filesystem;
using ::deriredi::testing::ChildProcess;
using ::deriredi::testing::ScopedTempDir;
using ::deriredi::testing::WriteTextFile;
using ::testing::ElementsAre;
using ::testing::Pair;

TEST(PruneDayNamesTest, OnlyEightDigitsOfAValidDateAreADay) {
  const struct {
    const char* name;
    std::optional<int64_t> day;
  } cases[] = {
      {"19700101", 0},
      {"20261212", 20799},
      {"20000229", 11016},   // a leap year of the 400-year rule
      {"20240229", 19782},
      {"00010101", -719162},
      {"20230229", std::nullopt},  // not a leap year
      {"21000229", std::nullopt},  // a century that is not a leap year
      {"20261301", std::nullopt},
      {"20260001", std::nullopt},
      {"20261100", std::nullopt},
      {"20260431", std::nullopt},
      {"00000101", std::nullopt},  // there is no year 0
      {"2026121", std::nullopt},
      {"202612120", std::nullopt},
      {"2026-1-1", std::nullopt},
      {" 2026121", std::nullopt},
      {"2026121a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DayNumberOf(c.name), c.day) << '"' << c.name << '"';
}

DirEntry Dir(const std::string& name) { return {name, DirEntry::Kind::kDirectory}; }

TEST(PruneDayNamesTest, DirectoriesOlderThanTheKeptDaysGoAndLookAlikesStay) {
  const int64_t today = *DayNumberOf("20261212");
  const std::vector<DirEntry> entries = {
      Dir("20261212"),
      Dir("20261112"),  // 30 days old: kept with 30 days
      Dir("20261111"),  // 31 days old
      Dir("20250101"),
      Dir("20270101"),  // a clock set wrong once: a future day stays
      Dir("20261301"),
      {"20261001", DirEntry::Kind::kSymlink},
      {"20261002", DirEntry::Kind::kFile},
      {"20261003", DirEntry::Kind::kOther},
      Dir("archive"),
      {"log.txt", DirEntry::Kind::kFile},
  };
  const PrunePlan plan = PlanPrune(entries, today, 30);
  EXPECT_THAT(plan.remove, ElementsAre("20250101", "20261111"));
  EXPECT_THAT(plan.left, ElementsAre(Pair("20261001", "a symbolic link, not a directory"),
                                     Pair("20261002", "a file, not a directory"),
                                     Pair("20261003", "not a directory"), Pair("20261301", "not a valid date")));

  EXPECT_THAT(PlanPrune(entries, today, 0).remove, ElementsAre("20250101", "20261111", "20261112"));
  EXPECT_THAT(PlanPrune({Dir("20261211"), Dir("20261212")}, today, 0).remove, ElementsAre("20261211"));
}

// A ShotsDir with old and recent day directories, a link to a directory
// outside named like an old day, a file named like an old day, a directory
// named like no date, and an old day directory holding a link that leads
// outside.
class PruneProgramTest : public ::testing::Test {
 protected:
  PruneProgramTest() {
    shots_ = dir_.File("shots");
    outside_ = dir_.File("outside");
    fs::create_directories(shots_ + "/20261101/sub");
    fs::create_directories(shots_ + "/20261111");
    fs::create_directories(shots_ + "/20261112");
    fs::create_directories(shots_ + "/20261212");
    fs::create_directories(shots_ + "/20261301");
    fs::create_directories(outside_);
    WriteTextFile(shots_ + "/20261101/log.txt", "a line\r\n");
    WriteTextFile(shots_ + "/20261101/sub/shot.jpg", "jpeg");
    WriteTextFile(outside_ + "/keep.txt", "not the service's");
    fs::create_directory_symlink(outside_, shots_ + "/20261101/outside-link");
    fs::create_directory_symlink(outside_, shots_ + "/20261001");
    WriteTextFile(shots_ + "/20261002", "a file named like a day");
  }

  // Runs the program in the temporary directory; its exit status.
  std::optional<int> Run(const std::vector<std::string>& args) {
    ChildProcess::Options options;
    options.args = args;
    options.working_directory = dir_.path();
    options.stdin_from_null = true;
    ChildProcess child(DERIREDI_TOOL_PRUNE, options);
    const std::optional<int> status = child.Wait(30000);
    lines_ = child.Lines();
    return status;
  }

  std::vector<std::string> Remaining() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(shots_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScopedTempDir dir_;
  std::string shots_;
  std::string outside_;
  std::vector<std::string> lines_;
};

TEST_F(PruneProgramTest, DryRunListsTheOldDaysAndChangesNothing) {
  ASSERT_EQ(Run({"--today", "20261212", "--keep-days", "30", "shots"}), 0);
  EXPECT_THAT(lines_, ElementsAre("left alone shots/20261001: a symbolic link, not a directory",
                                  "left alone shots/20261002: a file, not a directory",
                                  "left alone shots/20261301: not a valid date",
                                  "would remove shots/20261101", "would remove shots/20261111",
                                  "2 day directories older than 30 days in shots; run with --delete to remove them."));
  EXPECT_THAT(Remaining(), ElementsAre("20261001", "20261002", "20261101", "20261111", "20261112", "20261212",
                                       "20261301"));
  EXPECT_TRUE(fs::exists(shots_ + "/20261101/sub/shot.jpg"));
}

TEST_F(PruneProgramTest, DeleteRemovesOnlyOldDayDirectoriesAndNeverFollowsALink) {
  // No SHOTSDIR: the ShotsDir of the configuration file in the working directory.
  WriteTextFile(dir_.File("DERiredi.ini"), "[AntiCheat]\r\nShotsDir=shots/\r\n");
  ASSERT_EQ(Run({"--today", "20261212", "--delete"}), 0);
  EXPECT_THAT(lines_, ::testing::IsSupersetOf({"removed shots/20261101", "removed shots/20261111"}));
  EXPECT_THAT(Remaining(), ElementsAre("20261001", "20261002", "20261112", "20261212", "20261301"));
  EXPECT_TRUE(fs::is_symlink(shots_ + "/20261001"));
  EXPECT_EQ(testing::ReadTextFile(outside_ + "/keep.txt"), "not the service's");

  ASSERT_EQ(Run({"--today", "20261212", "--delete"}), 0);
  EXPECT_EQ(lines_.back(), "No day directory older than 30 days in shots.");
}

TEST_F(PruneProgramTest, UsageErrorsAndAMissingDirectoryChangeNothing) {
  EXPECT_EQ(Run({"--keep-days", "-1", "shots"}), 2);
  EXPECT_EQ(Run({"--today", "20261232", "shots"}), 2);
  EXPECT_EQ(Run({"--delete", "shots", "more"}), 2);
  EXPECT_EQ(Run({"--today", "20261212", "--delete"}), 1) << "no DERiredi.ini and no SHOTSDIR";
  EXPECT_EQ(Run({"--today", "20261212", "--delete", "missing"}), 1);
  EXPECT_EQ(Remaining().size(), 7u);
}

TEST(PruneRemoveTest, ADayDirectoryThatBecameALinkIsLeftAlone) {
  ScopedTempDir dir;
  fs::create_directories(dir.File("elsewhere"));
  WriteTextFile(dir.File("elsewhere/keep.txt"), "x");
  fs::create_directory_symlink(dir.File("elsewhere"), dir.File("20200101"));
  std::string error;
  EXPECT_FALSE(RemoveDayDirectory(dir.path(), "20200101", &error));
  EXPECT_THAT(error, ::testing::HasSubstr("not a directory any more"));
  EXPECT_TRUE(fs::exists(dir.File("elsewhere/keep.txt")));
  EXPECT_TRUE(fs::is_symlink(dir.File("20200101")));
}

}  // namespace
}  // namespace deriredi::prune
