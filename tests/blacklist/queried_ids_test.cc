// The list of ids already asked about: its look-up index, kept in step or
// rebuilt, always answering as a search of the text would, and the removal
// of one id.

#include "blacklist/queried_ids.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "core/text.h"

namespace deriredi {
namespace {

using ::testing::UnorderedElementsAre;

TEST(IndexQueriedIdsTest, TextsBetweenNeighbouringSlashes) {
  EXPECT_THAT(IndexQueriedIds("/1/22/333/"), UnorderedElementsAre("1", "22", "333"));
  EXPECT_THAT(IndexQueriedIds("x/1/y"), UnorderedElementsAre("1"));
  EXPECT_THAT(IndexQueriedIds("//"), UnorderedElementsAre(""));
  EXPECT_TRUE(IndexQueriedIds("/").empty());
  EXPECT_TRUE(IndexQueriedIds("").empty());
}

// Whatever happens to the text, inside a pass or between passes, the
// answer is that of a plain search for "/" + id + "/".
TEST(QueriedIdsHoldTest, AnswersAsASearchOfTheText) {
  PlayerState players;
  const char* probes[] = {"1", "22", "2", "333", "4", "5/6", "6", "", "7"};
  auto expect_as_text = [&](const char* step) {
    bool checked = false;
    for (const char* id : probes) {
      EXPECT_EQ(QueriedIdsHold(players, id, &checked), Contains(players.QueriedIds, "/" + std::string(id) + "/"))
          << step << ": " << id;
    }
  };
  players.QueriedIds = "/";
  expect_as_text("reset");
  bool checked = false;
  QueriedIdsHold(players, "1", &checked);
  AppendQueriedId(players, "1");
  AppendQueriedId(players, "22");
  AppendQueriedId(players, "5/6");  // adds "/5/" and "/6/" to the text
  expect_as_text("appended in a pass");
  players.QueriedIds = "/333/22/";
  expect_as_text("changed from outside, seen by the next pass");
  RemoveQueriedId(&players.QueriedIds, "22");
  expect_as_text("removed");
  players.QueriedIds = "";
  AppendQueriedId(players, "7");  // a text not ending in "/" gains no entry
  expect_as_text("appended to an empty text");
}

TEST(RemoveQueriedIdTest, OnlyTheMatchedEntryGoes) {
  const struct Case {
    const char* before;
    const char* id;
    const char* after;
  } cases[] = {
      {"/1/100/1000/", "100", "/1/1000/"},
      {"/1/100/1000/", "1", "/100/1000/"},
      {"/1/100/1000/", "1000", "/1/100/"},
      {"/1/100/", "10", "/1/100/"},
      {"/100/", "100", "/"},
      {"/", "100", "/"},
  };
  for (const Case& row : cases) {
    std::string ids = row.before;
    RemoveQueriedId(&ids, row.id);
    EXPECT_EQ(ids, row.after) << row.before << " - " << row.id;
  }
}

}  // namespace
}  // namespace deriredi
