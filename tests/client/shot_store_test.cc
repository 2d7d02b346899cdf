/*
 * Exercises ShotStore through its two-step use. Prepare reserves a temporary name in the current
 * day directory. Store then writes the image, with an encrypted trailer when a network id is set,
 * puts the file in place, raises the caller's shot count and updates the player's gallery page,
 * the day index and the day log. The fixture's fake environment supplies time, random numbers and
 * regional formats, so names and log lines can be compared exactly. The free functions that build
 * trailers, gallery and index lines and second counts are checked on their own. Discard releases a
 * reservation that will not be stored.
 */
#include "client/shot_store.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "client/cipher.h"
#include "client/crc32.h"
#include "client/gallery.h"
#include "client/shot_format.h"
#include "conversation_fixture.h"
#include "core/text.h"

namespace deriredi {
namespace {

using testing::ReadTextFile;

// Tests change settings_ and fake_ before creating a store, because each ShotStore is built from
// the fixture's current core state.
class ShotStoreTest : public testing::ConversationFixture {
 protected:
  // The client info and checksum line are fixed values, so they can be found again in the
  // decrypted trailer text.
  ShotSubject Subject() {
    ShotSubject subject;
    subject.player = Player();
    subject.server = Core().server_info.ServerInfo;
    subject.name_list = Core().players.NameList;
    subject.client_info = "1024x768";
    subject.checksum_line = "0123ABCD";
    return subject;
  }
  // Each call builds a fresh store from the fixture's environment, report, settings and executable
  // CRC.
  ShotStore Store() { return ShotStore(env_, Core().report, Core().settings, Core().ExecutableCrc); }

  // Prepares and stores image; returns the stored file's name.
  std::string StoreImage(const ShotSubject& subject, const std::string& image, int32_t* count = nullptr) {
    ShotStore store = Store();
    PreparedShot prepared = store.Prepare(subject);
    int32_t shots = 0;
    // When the caller passes a count, it carries the shot count in and out; otherwise a local
    // variable receives it.
    EXPECT_TRUE(store.Store(&prepared, subject, image, fake_.MonotonicMs(), count ? count : &shots));
    // Returns the last .jpg name that DayFiles lists, or an empty string when nothing was stored.
    const std::vector<std::string> names = DayFiles(".jpg");
    return names.empty() ? "" : names.back();
  }
};

TEST_F(ShotStoreTest, TrailerCarriesTheFieldsAndNameCarriesTheChecksum) {
  const std::string image = testing::TestImage(4000, 3);
  int32_t count = 4;
  const std::string name = StoreImage(Subject(), image, &count);
  // Store raises the count it is given by one, so 4 becomes 5.
  EXPECT_EQ(count, 5);
  const std::string stored = ReadTextFile(DayDir() + name);
  // The stored file is the image, byte for byte, followed by exactly kTrailerBytes of trailer.
  ASSERT_EQ(stored.size(), image.size() + kTrailerBytes);
  EXPECT_EQ(stored.substr(0, image.size()), image);

  // The trailer is decrypted with 123456 as multiplier, the same numeric id that appears among the
  // fields, together with TrailerAddend and a start key.
  const std::string text = DecryptString(stored.substr(image.size()), 123456, TrailerAddend, 4321);
  // Each field is followed by a double backslash. The empty field between the checksum line and
  // the name list keeps its separator, and every entry of the name list ends with the same
  // separator.
  const std::string fields =
      "12.12.2026 12:00:00\\\\NET7\\\\3237998097\\\\13040dwin\\\\Player One\\\\123456\\\\de_dust\\\\"
      "198.51.100.4:27015\\\\203.0.113.9\\\\1024x768\\\\0123ABCD\\\\\\\\Player One\\\\Other\\\\";
  // Text shorter than kTrailerBytes is filled with dots up to that length.
  EXPECT_EQ(text, fields + std::string(kTrailerBytes - fields.size(), '.'));

  // The name ends with the network id and then eight hex digits. These are the CRC-32 of the whole
  // stored file, trailer included, combined by XOR with a fixed constant.
  EXPECT_EQ(name, "20261212_123456_13040dwin_NET7" + Hex8(Crc32(stored) ^ 0x6D2B9F14) + ".jpg");
  // No reserved .tmp file is left behind after a successful store.
  EXPECT_TRUE(DayFiles(".tmp").empty());
}

TEST_F(ShotStoreTest, WithoutNetworkIdTheImageIsStoredAloneUnderRandomDigits) {
  settings_.NetworkId.clear();
  const std::string image = testing::TestImage(2000, 5);
  // The queued random value provides the eight hex digits that follow the binary's tag in the
  // name, since there is no network id.
  fake_.QueueRandom({0x00C0FFEE});
  const std::string name = StoreImage(Subject(), image);
  EXPECT_EQ(name, "20261212_123456_13040dwin_00C0FFEE.jpg");
  // Without a network id, no trailer is appended and the file holds only the image.
  EXPECT_EQ(ReadTextFile(DayDir() + name), image);
}

// One row sets the trailer text's length by padding the name list, and says whether
// ScrambledTrailer should return anything.
struct TrailerLengthCase {
  const char* name;
  std::string unique_id;
  int text_length;  // the trailer text's length before filling
  bool trailer;
};

// A trailer exists only when the text fits in kTrailerBytes and the id parses as a number within
// 32 bits. Because a 1000-byte text gets no fill, kTrailerBytes is 1000. The rows probe just at
// and just past each limit.
TEST_F(ShotStoreTest, TrailerOnlyForTextsUpTo1000BytesAndNumericIds) {
  const TrailerLengthCase cases[] = {
      {"ExactlyFullGetsNoFill", "123456", 1000, true},
      {"OneByteOverGivesNone", "123456", 1001, false},
      {"NegativeIdIsANumber", "-42", 900, true},
      {"IdBeyond32BitsGivesNone", "4294967296", 900, false},
      {"IdThatIsNoNumberGivesNone", "STEAM_0:1:234", 900, false},
  };
  for (const TrailerLengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    TrailerFields fields;  // empty but for the id; the CRC field is "0"
    fields.unique_id = c.unique_id;
    // With every other field empty, the text still holds twelve separators, the "0" and the id.
    // For "123456" that is twelve separators plus seven bytes, and the name list supplies the rest
    // of text_length.
    const size_t empty_length = 12 * kTrailerSeparator.size() + std::to_string(0).size() + c.unique_id.size();
    fields.name_list = std::string(static_cast<size_t>(c.text_length) - empty_length, 'n');
    const std::string trailer = ScrambledTrailer(fields, 99);
    EXPECT_EQ(!trailer.empty(), c.trailer);
    if (!c.trailer) continue;
    uint32_t multiplier = 0;
    // TrailerMultiplier turns the id into the decryption multiplier, and it must succeed for every
    // id that got a trailer.
    ASSERT_TRUE(TrailerMultiplier(c.unique_id, &multiplier));
    const std::string plain = DecryptString(trailer, multiplier, TrailerAddend, 99);
    ASSERT_EQ(plain.size(), kTrailerBytes);
    // Neither the ids used nor the 'n' padding contain a dot, so the first dot marks where the
    // fill begins. That is at text_length, or nowhere when the text fills all 1000 bytes.
    EXPECT_EQ(plain.find_first_of('.'), c.text_length == 1000 ? std::string::npos : size_t(c.text_length));
  }
}

TEST_F(ShotStoreTest, IdsAreStrippedAndMadeSafeInFileNamesOnly) {
  ShotSubject subject = Subject();
  // Stripping removes both "_0:" pieces of this id, and SafeFileNamePart turns each slash into
  // %2F. As a result "../x" becomes part of a single name inside the day directory.
  subject.player.UniqueId = "STEAM_0:1:_0:2/../x";
  settings_.NetworkId.clear();
  const std::string name = StoreImage(subject, "image");
  EXPECT_TRUE(name.starts_with("20261212_STEAM1:2%2F..%2Fx_13040dwin_")) << name;
  // The gallery page is named after the same escaped id.
  EXPECT_EQ(DayFiles(".html"), (std::vector<std::string>{"STEAM1:2%2F..%2Fx.html"}));
  // Nothing was written outside the day directory.
  EXPECT_FALSE(std::filesystem::exists(settings_.ShotsDir + "x_13040dwin_"));
}

TEST_F(ShotStoreTest, ReservationsNeverShareANameAndLeftoversAreSkipped) {
  // Creates the day directory first so the leftover file can be written into it.
  Core().report.DayDirectory();
  testing::WriteTextFile(DayDir() + "20261212_123456_13040dwin_NET71.tmp", "left over");
  ShotStore store = Store();
  PreparedShot first = store.Prepare(Subject());
  PreparedShot second = store.Prepare(Subject());
  // The existing leftover holds suffix 1, so reservation moves on to the next free number: the two
  // Prepare calls get 2 and 3.
  EXPECT_TRUE(first.temp_path.ends_with("/20261212_123456_13040dwin_NET72.tmp"));
  EXPECT_TRUE(second.temp_path.ends_with("/20261212_123456_13040dwin_NET73.tmp"));
  // Discard deletes the temporary file of each reservation.
  store.Discard(&first);
  store.Discard(&second);
  // Only the leftover of an earlier failure stays.
  EXPECT_EQ(DayFiles(".tmp"), (std::vector<std::string>{"20261212_123456_13040dwin_NET71.tmp"}));
}

TEST_F(ShotStoreTest, ConcurrentPreparationsReserveDistinctNames) {
  ShotStore store = Store();
  const ShotSubject subject = Subject();
  constexpr int kThreads = 8;
  std::vector<PreparedShot> prepared(kThreads);
  std::vector<std::thread> threads;
  // Eight threads call Prepare on one shared store at the same moment, and each thread writes only
  // its own slot of prepared.
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { prepared[i] = store.Prepare(subject); });
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> names;
  for (const PreparedShot& p : prepared) {
    EXPECT_TRUE(p.reserved);
    names.insert(p.temp_path);
  }
  // Eight distinct paths show that no two threads reserved the same name.
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads));
}

TEST_F(ShotStoreTest, ADayChangeBetweenPreparationAndStoreMovesTheFileToTheNewDay) {
  fake_.SetNow(2026, 12, 12, 23, 59, 59);
  ShotStore store = Store();
  const ShotSubject subject = Subject();
  PreparedShot prepared = store.Prepare(subject);
  // The reservation is made in the directory of the day on which Prepare ran.
  EXPECT_NE(prepared.temp_path.find("/20261212/"), std::string::npos);
  fake_.SetNow(2026, 12, 13, 0, 0, 1);
  int32_t count = 0;
  // Store runs just after midnight and puts the file in the new day's directory, while the file
  // name keeps the earlier day's prefix.
  ASSERT_TRUE(store.Store(&prepared, subject, "image", fake_.MonotonicMs(), &count));
  const std::string new_day = settings_.ShotsDir + "20261213/";
  std::vector<std::string> stored;
  for (const auto& entry : std::filesystem::directory_iterator(new_day)) stored.push_back(entry.path().filename());
  std::sort(stored.begin(), stored.end());
  ASSERT_EQ(stored.size(), 4u);  // the screenshot, its gallery, the index, the log
  // In sorted order the gallery comes first, then the screenshot, then index.htm and log.txt.
  EXPECT_EQ(stored[0], "123456.html");
  EXPECT_TRUE(stored[1].starts_with("20261212_123456_13040dwin_NET7")) << stored[1];
  EXPECT_EQ(stored[2], "index.htm");
  EXPECT_EQ(stored[3], "log.txt");
  EXPECT_TRUE(DayFiles("").empty());  // nothing left in the earlier day
}

TEST_F(ShotStoreTest, LogLineGivesTheSecondsInTheRegionalFormat) {
  RegionalFormats formats = CLocaleFormats();
  // Only the decimal separator differs from the C locale formats.
  formats.decimal_separator = ",";
  fake_.SetFormats(formats);
  ShotStore store = Store();
  const ShotSubject subject = Subject();
  PreparedShot prepared = store.Prepare(subject);
  const int64_t start = fake_.MonotonicMs();
  // 1.234 seconds pass between the start time and Store. The log therefore shows 1,23 seconds, and
  // its clock reads one second later.
  fake_.AdvanceSeconds(1.234);
  int32_t count = 0;
  ASSERT_TRUE(store.Store(&prepared, subject, "image", start, &count));
  const std::string name = DayFiles(".jpg").at(0);
  // The log line holds the bracketed time, the client address, the id, the quoted name, the stored
  // file name and the elapsed seconds, and ends with CR LF.
  EXPECT_EQ(DayLog(), "[12/12/26 12:00:01] 203.0.113.9 123456 \"Player One\": Screenshot " + name +
                          " (1,23 sec.)\r\n");
}

TEST_F(ShotStoreTest, GalleryCollectsAPlayersShotsAndTheIndexLinksEachGalleryOnce) {
  ShotSubject first = Subject();
  first.player.Name = "<script>alert(\"x\")</script>";
  ShotSubject second = Subject();
  second.player.UniqueId = "777";
  second.player.Name = "Two";
  // Three shots a second apart: two for id 123456 and one for id 777.
  StoreImage(first, "image one");
  fake_.AdvanceSeconds(1);
  StoreImage(second, "image two");
  fake_.AdvanceSeconds(1);
  StoreImage(first, "image three");

  const std::string gallery = ReadTextFile(DayDir() + "123456.html");
  EXPECT_EQ(gallery.find("<script"), std::string::npos);
  size_t lines = 0;
  // Counting CR LF pairs counts gallery lines, one per shot of that id, so two here.
  for (size_t at = gallery.find("\r\n"); at != std::string::npos; at = gallery.find("\r\n", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u);
  // The player's name and the server text are HTML-escaped in the alt text, so no markup from them
  // reaches the page.
  EXPECT_NE(gallery.find("123456 &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; on 198.51.100.4:27015 "
                         "Friday &lt;b&gt;Frag&lt;/b&gt;\"></a>\r\n"),
            std::string::npos)
      << gallery;
  // The index has one line per gallery, in the order the galleries were first written, no matter
  // how many shots each gallery holds.
  EXPECT_EQ(ReadTextFile(DayDir() + "index.htm"),
            "<a href=\"123456.html\">&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; (123456)</a><br>\r\n"
            "<a href=\"777.html\">Two (777)</a><br>\r\n");
}

TEST(GalleryTest, LinesEscapeEveryValueAndEncodeFileNames) {
  // A plain name appears unchanged in both href and src, the alt text is the given caption, and
  // the width is fixed at 320.
  EXPECT_EQ(GalleryLine("20261212_1_13040dwin_N0000ABCD.jpg", "[12/12/26 12:00:00] 1.2.3.4 1 Joe on 5.6.7.8:27015 H"),
            "<a href=\"20261212_1_13040dwin_N0000ABCD.jpg\"><img src=\"20261212_1_13040dwin_N0000ABCD.jpg\" "
            "width=\"320\" alt=\"[12/12/26 12:00:00] 1.2.3.4 1 Joe on 5.6.7.8:27015 H\"></a>");
  // A name that could close the attribute or the link stays text.
  const std::string line = GalleryLine("a\"b%2F#c.jpg", "x\" onerror=\"alert(1)");
  // In the file name the quote, percent sign and hash are URL-encoded, and in the alt text quotes
  // become &quot;. Neither attribute can be closed early.
  EXPECT_EQ(line, "<a href=\"a%22b%252F%23c.jpg\"><img src=\"a%22b%252F%23c.jpg\" width=\"320\" "
                  "alt=\"x&quot; onerror=&quot;alert(1)\"></a>");
  // IndexLine encodes the ampersand in the link and HTML-escapes both the name and the id.
  EXPECT_EQ(IndexLine("a&b.html", "<i>Name</i>", "1'2"),
            "<a href=\"a%26b.html\">&lt;i&gt;Name&lt;/i&gt; (1&#39;2)</a><br>");
  // No id can make a gallery named like the index.
  for (const char* id : {"index", "index.htm", "../index", ""}) EXPECT_NE(GalleryFileName(id), kDayIndexFile);
}

TEST(FormatSecondsTest, AtMostTwoDecimalsWithoutTrailingZeros) {
  const struct {
    double seconds;
    const char* text;
  } rows[] = {{0, "0"},        {0.004, "0"},  {0.005, "0.01"}, {0.256, "0.26"}, {1.5, "1.5"}, {1.999, "2"},
              {2.1, "2.1"},    {12.34, "12.34"}, {-3, "0"},    {1e30, "1000000000000"}};
  // FormatSeconds rounds to two decimals and drops trailing zeros together with a bare point. It
  // prints negatives as 0, and 1e30 comes out as 1000000000000.
  for (const auto& row : rows) EXPECT_EQ(FormatSeconds(row.seconds, "."), row.text) << row.seconds;
  // The separator passed in takes the place of the point.
  EXPECT_EQ(FormatSeconds(0.5, ","), "0,5");
}

}  // namespace
}  // namespace deriredi
