/*
 * Tests the client conversation handler against scripted clients. A table of path cases runs each
 * conversation whole, one byte at a time and in pieces of seven, and checks the key, the reply,
 * whether the report was recorded, stored screenshots, leftover reservations, the violation line
 * and time-outs. Loop tests that follow carry one entry through several reports, or move the fake
 * clock from read and write hooks to test the handshake limit. Other tests cover captions, an
 * entry blanked mid-upload, lock freedom while waiting and a failed close. Further tables test
 * wrong-version announcements by mode, the shot decision with queued draws, and faults injected
 * into the screenshot file's steps.
 */
#include "client/conversation.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <thread>

#include "client/wire.h"
#include "conversation_fixture.h"
#include "core/text.h"

namespace deriredi {
namespace {

using testing::ClientScript;
using testing::ConversationFixture;
using testing::FaultyEnv;
using testing::kStartKey;
using testing::kToken;
using testing::ScriptedConnection;
using End = ScriptedConnection::End;

// --- One conversation, every way it can go ----------------------------------

struct PathCase {
  const char* name;
  bool second_report;  // the entry has reported once: this report is asked "PIC"
  std::function<void(ClientScript&)> edit;  // changes to an honest client's script
  End end = End::kClose;                    // how the client's bytes end
  int fail_writes_from = 0;                 // the service's nth write fails
  // Expected:
  bool key_sent = true;
  // The reply parsed from the service's written bytes; "" when no reply line was written.
  const char* reply = "";
  // Compared with Recorded(): the entry's contact time and millisecond stamp both equal the fake
  // clock's current values.
  bool recorded = false;
  int stored = 0;              // screenshots in the day directory
  const char* violation = "";  // the violations line's code
  // Compared with the connection's timed_out(), which shows the service's bounded wait ran out.
  bool times_out = false;
};

// Lets gtest print a case by its name rather than by its bytes in failure messages.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// Leaves the honest script unchanged, so the case runs the plain conversation.
void NoEdit(ClientScript&) {}

// An image whose checksum has letters, so that lower case changes it.
std::string ImageWithLettersInChecksum() {
  // Tries seeds from 1 upward and returns the first image whose checksum holds an upper-case hex
  // letter.
  for (uint32_t seed = 1;; ++seed) {
    std::string image = testing::TestImage(3000, seed);
    if (testing::ImageChecksum(image).find_first_of("ABCDEF") != std::string::npos) return image;
  }
}

// Aggregate initialization: fields left out keep their defaults, so a case giving only name,
// report flag and edit expects the key sent, no reply, nothing recorded, stored or logged, and no
// time-out.
const PathCase kPathCases[] = {
    {"GreetingInOtherCaseGetsNoKey", false, [](ClientScript& s) { s.greeting = "quelvar"; }, End::kClose, 0,
     /*key_sent=*/false},
    {"GreetingWithTrailingBlankGetsNoKey", false, [](ClientScript& s) { s.greeting = "Quelvar "; }, End::kClose, 0,
     false},
    {"LinesEndedByLfAloneAreAccepted", false, [](ClientScript& s) { s.plain_line_end = "\n"; }, End::kClose, 0, true,
     "NOP", /*recorded=*/true},
    {"FirstReportIsAnsweredNop", false, NoEdit, End::kClose, 0, true, "NOP", true},
    {"UnknownTokenEndsAfterTheKey", false, [](ClientScript& s) { s.token = "FFFFFFFF"; }},
    {"UnknownTokenWithWrongVersionSaysNothing", false,
     [](ClientScript& s) {
       s.token = "FFFFFFFF";
       // An unknown token together with a wrong version still gives no say command; the path test
       // requires an empty RCON record.
       s.version_line = "QV-Client 1.2.000";
     }},
    {"EmptyTokenFindsOnlyABlankEntry", false, [](ClientScript& s) { s.token.clear(); }},
    {"TokenInOtherCaseIsUnknown", false, [](ClientScript& s) { s.token = "0a1b2c3d"; }},
    {"WrongAccessCodeIsAViolationWithoutReply", false, [](ClientScript& s) { s.access_code = "58204710"; },
     End::kClose, 0, true, "", false, 0, "Code 100"},
    {"MissingSpareLineLeavesTheServiceWaitingUntilItsTimeOut", false,
     [](ClientScript& s) { s.send_spare_line = false; }, End::kStall, 0, true, "", false, 0, "", /*times_out=*/true},
    {"OverlongTokenLineEndsTheConversation", false, [](ClientScript& s) { s.token = std::string(16385, 'A'); }},
    {"ReplyThatCannotBeWrittenRecordsNothing", false, NoEdit, End::kClose, /*fail_writes_from=*/2, true, "", false},
    {"SecondReportSendsAPicture", true, NoEdit, End::kClose, 0, true, "PIC", true, /*stored=*/1},
    {"PictureWithWrongChecksumIsStoredAndAViolation", true, [](ClientScript& s) { s.checksum_line = "00000000"; },
     End::kClose, 0, true, "PIC", false, 1, "Code 102"},
    {"ChecksumInLowerCaseIsAMismatch", true,
     [](ClientScript& s) {
       // Replaces the honest picture and its checksum with one whose checksum has letters, so
       // lower-casing really changes the line.
       testing::AttachPicture(&s, ImageWithLettersInChecksum());
       // The changed line no longer matches, so the picture is stored but the report is a Code 102
       // violation.
       s.checksum_line = ToLowerAscii(s.checksum_line);
     },
     End::kClose, 0, true, "PIC", false, 1, "Code 102"},
    {"EmptyChecksumIsRecordedWhateverArrives", true, [](ClientScript& s) { s.checksum_line.clear(); }, End::kClose,
     0, true, "PIC", true, 1},
    {"ZeroLengthWithoutChecksumIsRecorded", true,
     [](ClientScript& s) {
       s.checksum_line.clear();
       // With no checksum line and no bytes, the report is recorded yet no screenshot file
       // appears.
       s.lengths = {0};
     },
     End::kClose, 0, true, "PIC", true, 0},
    {"ZeroLengthWithAChecksumIsAMismatch", true, [](ClientScript& s) { s.lengths = {0}; }, End::kClose, 0, true,
     "PIC", false, 0, "Code 102"},
    {"LengthOfMinusOneIsFollowedByTheLength", true,
     [](ClientScript& s) { s.lengths = {-1, static_cast<int32_t>(s.image.size())}; }, End::kClose, 0, true, "PIC",
     true, 1},
    {"OtherNegativeLengthIsAnEmptyUpload", true,
     [](ClientScript& s) {
       // A negative length other than -1 reads no image bytes, so an empty image is uploaded.
       s.lengths = {-5};
       s.image.clear();
       // The checksum of the empty string matches what arrives, so the report is recorded and one
       // file is still stored.
       s.checksum_line = testing::ImageChecksum("");
     },
     End::kClose, 0, true, "PIC", true, 1},
    {"ShortUploadIsStoredAndJudgedByItsChecksum", true, [](ClientScript& s) { testing::AttachPicture(&s, "tiny"); },
     End::kClose, 0, true, "PIC", true, 1},
    {"UploadCutShortStoresNothing", true, [](ClientScript& s) { s.image_bytes_sent = 1000; }, End::kClose, 0, true,
     "PIC"},
    {"UploadBrokenOffStoresNothing", true, [](ClientScript& s) { s.image_bytes_sent = 1000; }, End::kError, 0, true,
     "PIC"},
    {"UploadThatStallsTimesOut", true, [](ClientScript& s) { s.image_bytes_sent = 1000; }, End::kStall, 0, true,
     "PIC", false, 0, "", true},
    {"UploadOverTheCapIsRefused", true,
     [](ClientScript& s) {
       // One byte above the cap is refused before any bytes are read: nothing stored or recorded.
       s.lengths = {kMaxUploadBytes + 1};
       s.image.clear();
     },
     End::kClose, 0, true, "PIC"},
    {"UploadOverTheCapInTwoStepsIsRefused", true,
     [](ClientScript& s) {
       // After -1 the second length is checked against the cap too; 0x7FFFFFFF is above it.
       s.lengths = {-1, 0x7FFFFFFF};
       s.image.clear();
     },
     End::kClose, 0, true, "PIC"},
    {"UploadOfTheCapIsReadNotRefused", true,
     [](ClientScript& s) {
       s.lengths = {kMaxUploadBytes};
       s.image.clear();  // nothing follows: the read, not the length, ends it
     },
     End::kStall, 0, true, "PIC", false, 0, "", true},
    {"LongestInfoLineIsAccepted", true, [](ClientScript& s) { s.info_line = std::string(kMaxLineBytes, 'i'); },
     End::kClose, 0, true, "PIC", true, 1},
    {"OverlongInfoLineEndsTheConversation", true,
     [](ClientScript& s) { s.info_line = std::string(kMaxLineBytes + 1, 'i'); }, End::kClose, 0, true, "PIC"},
    {"CaptionsThatCannotBeWrittenStoreNothing", true, NoEdit, End::kClose, 3, true, "PIC"},
};

// Joins the fixture's core and files with one PathCase per instantiated test.
class ConversationPathTest : public ConversationFixture, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ConversationPathTest, EndsAsExpected) {
  const PathCase& c = GetParam();
  // Whole, one byte at a time, and in odd pieces: the reads may split
  // anywhere.
  for (const size_t piece : {SIZE_MAX, size_t{1}, size_t{7}}) {
    // Labels each failure with the piece size; SIZE_MAX means all bytes in one read.
    SCOPED_TRACE(piece);
    // Dropping the core lets Core() rebuild the table and a fresh RCON link from settings_, so
    // passes do not share state.
    core_.reset();
    std::filesystem::remove_all(settings_.ShotsDir);
    // Without removing the violations file, a later pass would see the earlier pass's line.
    std::filesystem::remove(dir_.File("violations.txt"));
    // Must follow the reset: Entry() builds the new core, and MarkSeen sets its flags.
    if (c.second_report) MarkSeen();
    // A copy, so the flags can be compared after the run when nothing should have been recorded.
    const tPlayer before = Entry();
    ClientScript script = HonestScript(c.second_report);
    c.edit(script);
    // Read by Run, which makes the connection's writes fail from that count on.
    fail_writes_from_ = c.fail_writes_from;
    const auto connection = Run(script, c.end, piece);

    const std::string& written = connection->written();
    // The key goes first, as the four bytes of kStartKey in big-endian order; a refused greeting
    // writes none of them.
    EXPECT_EQ(written.starts_with(BigEndian32(kStartKey)), c.key_sent);
    EXPECT_EQ(testing::ParseServiceBytes(written).reply, c.reply);
    // Not recorded means none of the entry's flags, shot count or contact time changed either.
    EXPECT_EQ(Recorded(), c.recorded);
    if (!c.recorded) {
      EXPECT_EQ(Entry().ClientSeen, before.ClientSeen);
      EXPECT_EQ(Entry().ForceShot, before.ForceShot);
      EXPECT_EQ(Entry().ShotCount, before.ShotCount);
      EXPECT_EQ(Entry().LastContact, before.LastContact);
    }
    EXPECT_EQ(DayFiles(".jpg").size(), static_cast<size_t>(c.stored));
    // A reservation file must not outlive a conversation in any of these paths, stored or not.
    EXPECT_TRUE(DayFiles(".tmp").empty()) << "a reservation was left behind";
    const std::string violations = Violations();
    if (*c.violation == '\0') {
      EXPECT_EQ(violations, "");
    } else {
      // The violation line names the player's address, unique id and quoted name, then the code,
      // ending in CR LF.
      EXPECT_TRUE(violations.ends_with("203.0.113.9 123456 \"Player One\": " + std::string(c.violation) + "\r\n"))
          << violations;
    }
    EXPECT_EQ(connection->timed_out(), c.times_out);
    // No wait may be unbounded, whatever the client does.
    EXPECT_FALSE(connection->waited_for_ever());
    // Every wait was bounded, by the idle time-out or the handshake limit.
    EXPECT_GT(connection->timeout_ms(), 0);
    // Each wait is positive and no longer than the idle time-out.
    EXPECT_LE(connection->timeout_ms(), kIdleTimeoutMs);
    EXPECT_TRUE(connection->closed());
    // No path case announces anything over RCON or writes to the console.
    EXPECT_TRUE(rcon_->Commands().empty());
    EXPECT_TRUE(fake_.ConsoleLines().empty());
  }
}

// Names each instantiated test after its case, so the names must be valid and unique.
INSTANTIATE_TEST_SUITE_P(Cases, ConversationPathTest, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// --- What a recorded report does to the entry --------------------------------

using ConversationTest = ConversationFixture;

// Runs four reports against one entry without resetting the core, so each step starts from the
// flags the last one left.
TEST_F(ConversationTest, FlagsFollowTheReportsOfOnePlayer) {
  struct Step {
    const char* what;
    bool right_checksum;
    const char* reply;
    // The entry's ClientSeen and ForceShot after the step.
    bool seen, force;
    int shots;
  };
  // No chance of a screenshot but the forced one: NOP, then PIC, then NOP.
  // A failed checksum keeps ForceShot, so the next report is asked again.
  const Step steps[] = {
      {"first report", true, "NOP", true, true, 0},
      {"forced picture, wrong checksum", false, "PIC", true, true, 0},
      {"forced picture again", true, "PIC", true, false, 1},
      {"no chance left", true, "NOP", true, false, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // A picture is attached once the entry has been seen, matching the PIC the service then asks
    // for.
    ClientScript script = HonestScript(Entry().ClientSeen);
    if (!step.right_checksum) script.checksum_line = "00000000";
    // Moves the fake clock between reports, so each recorded report gets its own contact time.
    fake_.AdvanceSeconds(5);
    const auto connection = Run(script);
    EXPECT_EQ(testing::ParseServiceBytes(connection->written()).reply, step.reply);
    EXPECT_EQ(Entry().ClientSeen, step.seen);
    EXPECT_EQ(Entry().ForceShot, step.force);
    EXPECT_EQ(Entry().ShotCount, step.shots);
  }
  // Two files: the wrong-checksum picture is stored too, as well as the right one.
  EXPECT_EQ(DayFiles(".jpg").size(), 2u);
}

TEST_F(ConversationTest, AClientThatNeverSpeaksTimesOut) {
  Core();
  // No bytes at all and a stalled end: the service sends nothing, not even the key, before timing
  // out.
  ScriptedConnection connection("", End::kStall);
  HandleClientConnection(Core(), connection);
  EXPECT_TRUE(connection.timed_out());
  EXPECT_FALSE(connection.waited_for_ever());
  EXPECT_EQ(connection.written(), "");
  EXPECT_TRUE(connection.closed());
}

// A peer that trickles the lines before the upload holds a conversation
// slot only up to the handshake limit, however often a byte arrives; the
// upload itself may take as long as it keeps arriving, and the service's
// own time between the lines does not count.
TEST_F(ConversationTest, TheLinesBeforeTheUploadMustArriveWithinTheHandshakeLimit) {
  // The stretch of the client's bytes whose every read moves the clock.
  enum class Slow { kNothing, kAllLines, kLinesAfterPic, kUpload };
  // One timing scenario; the clock moves only where the hooks move it.
  struct Case {
    const char* what;
    bool picture;
    int64_t first_read_ms;  // the clock moves this much at the first read
    Slow slow;
    int64_t slow_read_ms;  // ... and this much at every read of the slow stretch
    bool recorded;
    int64_t write_ms = 0;  // the service's own time before each of its writes
  };
  // The first read's jump tests the limit exactly: one millisecond under is recorded, the limit
  // itself is not.
  const Case cases[] = {
      {"the lines just inside the limit", false, kHandshakeLimitMs - 1, Slow::kNothing, 0, true},
      {"the lines at the limit", false, kHandshakeLimitMs, Slow::kNothing, 0, false},
      {"a byte a second", false, 0, Slow::kAllLines, 1000, false},
      {"a byte a second after PIC", true, 0, Slow::kLinesAfterPic, 1000, false},
      {"an upload over minutes, a piece every 20 s", true, 0, Slow::kUpload, 20000, true},
      {"the service itself slow: 20 s before each write", true, 0, Slow::kNothing, 0, true, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts over from a new core and an empty shots directory.
    core_.reset();
    std::filesystem::remove_all(settings_.ShotsDir);
    if (c.picture) MarkSeen();
    Core();
    const ClientScript script = HonestScript(c.picture, 20000);
    const std::string bytes = ClientBytes(script, kStartKey);
    // Counts the client bytes sent before the service's reply, so the slow stretch can start at
    // the lines after PIC.
    const size_t after_pic = ClientBytesBeforeReply(script, kStartKey).size();
    // The image bytes come last, so the upload starts at their length from the end.
    const size_t upload_start = bytes.size() - script.image.size();
    // Both zero gives an empty stretch, so Slow::kNothing moves the clock only at the first read.
    size_t slow_from = 0, slow_until = 0;
    if (c.slow == Slow::kAllLines) slow_until = upload_start;
    if (c.slow == Slow::kLinesAfterPic) slow_from = after_pic, slow_until = upload_start;
    if (c.slow == Slow::kUpload) slow_from = upload_start, slow_until = bytes.size();
    fake_.QueueRandom({kStartKey});
    // Byte by byte for the lines; the upload in pieces, or it would take
    // 20,000 reads.
    ScriptedConnection connection(bytes, End::kClose, c.slow == Slow::kUpload ? 997 : 1);
    // Called with each read's starting position; it moves the fake clock before the service sees
    // the bytes.
    connection.SetHook([&](size_t position) {
      int64_t ms = position == 0 ? c.first_read_ms : 0;
      if (position >= slow_from && position < slow_until) ms += c.slow_read_ms;
      fake_.AdvanceSeconds(static_cast<double>(ms) / 1000.0);
    });
    // Moves the clock before each service write, so time spent by the service itself is part of
    // the scenario.
    connection.SetWriteHook([&](size_t) { fake_.AdvanceSeconds(static_cast<double>(c.write_ms) / 1000.0); });
    HandleClientConnection(Core(), connection);
    EXPECT_EQ(Recorded(), c.recorded);
    // A file appears only when a picture was sent and the report was recorded.
    EXPECT_EQ(DayFiles(".jpg").size(), c.picture && c.recorded ? 1u : 0u);
    EXPECT_FALSE(connection.waited_for_ever());
    EXPECT_TRUE(connection.closed());
  }
}

TEST_F(ConversationTest, CaptionsNameThePlayerAndTheServer) {
  MarkSeen();
  const auto connection = Run(HonestScript(true));
  const testing::ServiceAnswer answer = testing::ParseServiceBytes(connection->written());
  ASSERT_EQ(answer.captions.size(), 2u);
  // The first caption holds the clock time, the unique id and the quoted name.
  EXPECT_EQ(answer.captions[0], "[12/12/26 12:00:00]    WONID: 123456   \"Player One\"");
  // The map, the server address and the server name, its tags left as they are.
  EXPECT_EQ(answer.captions[1], "\"de_dust\" on 198.51.100.4:27015 \"Friday <b>Frag</b>\"");
}

TEST_F(ConversationTest, AnEntryGoneDuringTheUploadRecordsNothing) {
  MarkSeen();
  const ClientScript script = HonestScript(true);
  Core();
  fake_.QueueRandom({kStartKey});
  // Pieces of 512 bytes, so the hook fires several times while the image arrives.
  ScriptedConnection connection(testing::ClientBytes(script, kStartKey), End::kClose, 512);
  connection.SetHook([&](size_t position) {
    // The poller blanks the player while the image arrives.
    if (position > 2000) Core().players.PlayerTable[1] = tPlayer{};
  });
  HandleClientConnection(Core(), connection);
  // The image is kept even though its entry is gone.
  EXPECT_EQ(DayFiles(".jpg").size(), 1u);  // stored all the same
  // No entry, not even the blank one, took the report: each millisecond stamp stays zero.
  for (const tPlayer& entry : Core().players.PlayerTable) EXPECT_EQ(entry.LastContactMs, 0);
}

TEST_F(ConversationTest, NoLockIsHeldWhileTheConversationWaitsOnTheNetwork) {
  MarkSeen();
  const ClientScript script = HonestScript(true);
  Core();
  fake_.QueueRandom({kStartKey});
  // Reads of 100 bytes give the hook many chances to run during the 5000-byte upload.
  ScriptedConnection connection(testing::ClientBytes(script, kStartKey), End::kClose, 100);
  int checks = 0;
  connection.SetHook([&](size_t) {
    // The locks are re-entrant, so only another thread can tell.
    bool players_free = false;
    bool server_free = false;
    // try_lock from a second thread fails while the conversation's thread holds a lock.
    std::thread other([&] {
      if (Core().players.PlayerTableLock.try_lock()) {
        players_free = true;
        Core().players.PlayerTableLock.unlock();
      }
      if (Core().server_info.ServerInfoLock.try_lock()) {
        server_free = true;
        Core().server_info.ServerInfoLock.unlock();
      }
    });
    other.join();
    EXPECT_TRUE(players_free);
    EXPECT_TRUE(server_free);
    ++checks;
  });
  HandleClientConnection(Core(), connection);
  EXPECT_TRUE(Recorded());
  // More than 50 checks shows the hook ran across the upload, not only in the lines.
  EXPECT_GT(checks, 50);
}

TEST_F(ConversationTest, AFailedCloseIsReportedOnTheConsole) {
  Core();
  fake_.QueueRandom({kStartKey});
  ScriptedConnection connection(testing::ClientBytes(HonestScript(false), kStartKey));
  // The error text the connection's close will give.
  connection.FailClose("Socket Error # 10054");
  HandleClientConnection(Core(), connection);
  // The console line holds the clock time, the peer's address, the quoted error and "(c)".
  EXPECT_EQ(fake_.ConsoleLines(),
            (std::vector<std::string>{"[12/12/26 12:00:00] 192.0.2.7: \"Socket Error # 10054\" (c)"}));
  // The close fails after the report is recorded, so the report still counts.
  EXPECT_TRUE(Recorded());
}

// --- The wrong version ------------------------------------------------------

TEST_F(ConversationTest, WrongVersionIsAnnouncedAndLoggedExceptInSilentMode) {
  struct Row {
    int32_t mode;
    const char* version_line;
    const char* command;  // "" when nothing is sent
    const char* logged;   // "" when nothing is logged
  };
  // Modes 1 and 2 announce and log the wrong version; modes 3 and 4 stay silent.
  const Row rows[] = {
      {1, "QV-Client 1.2.999 linux", "say \"Player One: Install 1.3.040 instead of 1.2.999 !\"",
       "203.0.113.9 123456 \"Player One\": Install 1.3.040 instead of 1.2.999 !"},
      {2, "QV-Client 1.2.999", "say \"Player One: Install 1.3.040 instead of 1.2.999 !\"",
       "203.0.113.9 123456 \"Player One\": Install 1.3.040 instead of 1.2.999 !"},
      // Shorter than 11 characters: no version at all, two blanks before "!".
      {1, "QV-Client", "say \"Player One: Install 1.3.040 instead of  !\"",
       "203.0.113.9 123456 \"Player One\": Install 1.3.040 instead of  !"},
      // The client's bytes stay inside the quotes of the command.
      {1, "QV-Client \";quit\r", "say \"Player One: Install 1.3.040 instead of ;quit !\"",
       "203.0.113.9 123456 \"Player One\": Install 1.3.040 instead of \";quit\r !"},
      {3, "QV-Client 1.2.999", "", ""},
      {4, "QV-Client 1.2.999", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.mode) + " " + row.version_line);
    core_.reset();
    std::filesystem::remove_all(settings_.ShotsDir);
    // Set before Run, since Core() reads settings_ only when it builds the core.
    settings_.ACMode = row.mode;
    ClientScript script = HonestScript(false);
    script.version_line = row.version_line;
    const auto connection = Run(script);
    // A wrong version gets no reply and is never recorded, in any mode.
    EXPECT_EQ(testing::ParseServiceBytes(connection->written()).reply, "");
    EXPECT_FALSE(Recorded());
    const std::vector<std::string> commands = rcon_->Commands();
    if (*row.command == '\0') {
      EXPECT_TRUE(commands.empty());
      // The silent modes log nothing to the day log either.
      EXPECT_EQ(DayLog(), "");
    } else {
      EXPECT_EQ(commands, (std::vector<std::string>{row.command}));
      EXPECT_EQ(DayLog(), "[12/12/26 12:00:00] " + std::string(row.logged) + "\r\n");
    }
  }
}

// --- The shot decision ------------------------------------------------------

struct DecisionCase {
  const char* name;
  bool force;
  int32_t frags, total_frags, shots;
  int32_t img, boost_img, boost_frags, max_pics;
  // Queued as the first random value; it is compared with the chosen chance.
  uint32_t draw;  // the value the draw gives (0..99)
  bool expected;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

// Threshold is total_frags times BoostFrags, wrapped as signed 32-bit, over 100 without rounding;
// frags at or above it use BoostImgProbability, below it ImgProbability; a shot needs draw below
// the chance and shots below MaxPics.
const DecisionCase kDecisionCases[] = {
    // ForceShot decides alone, whatever the chances and MaxPics.
    {"ForceShotBypassesMaxPics", true, 0, 100, 50, 0, 0, 15, 0, 99, true},
    // Threshold 40 * 15 / 100 = 6.
    {"BelowThresholdDrawUnderImgProbability", false, 5, 40, 0, 5, 10, 15, 15, 4, true},
    {"BelowThresholdDrawAtImgProbability", false, 5, 40, 0, 5, 10, 15, 15, 5, false},
    {"AtThresholdUsesBoost", false, 6, 40, 0, 5, 10, 15, 15, 9, true},
    {"AtThresholdDrawAtBoost", false, 6, 40, 0, 5, 10, 15, 15, 10, false},
    {"FractionalThresholdNotRounded", false, 6, 41, 0, 5, 10, 15, 15, 9, false},  // 6.15
    {"MaxPicsReachedRefuses", false, 6, 40, 15, 100, 100, 15, 15, 0, false},
    {"CertainChanceBelowMaxPics", false, 6, 40, 14, 100, 100, 15, 15, 99, true},
    {"ZeroTotalNegativeFragsUseImg", false, -1, 0, 0, 50, 0, 15, 15, 10, true},
    {"ZeroTotalZeroFragsUseBoost", false, 0, 0, 0, 50, 0, 15, 15, 10, false},
    // 2147483647 * 15 wraps to 2147483633 (0x7FFFFFF1): threshold 21474836.33.
    {"ProductWrapsAsSigned32", false, 21474837, 2147483647, 0, 0, 100, 15, 15, 50, true},
    // 200000000 * 15 = 3000000000 wraps to -1294967296: threshold -12949672.96.
    {"ProductWrapsNegative", false, -12949672, 200000000, 0, 0, 100, 15, 15, 50, true},
    {"JustBelowNegativeThreshold", false, -12949673, 200000000, 0, 0, 100, 15, 15, 50, false},
};

class ShotDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

// Builds a bare entry and settings, then calls ShotDecision directly with no core.
TEST_P(ShotDecisionTest, DrawsOnceUnlessForced) {
  const DecisionCase& c = GetParam();
  testing::FakeEnv env;
  tPlayer entry;
  entry.ForceShot = c.force;
  entry.Frags = c.frags;
  entry.ShotCount = c.shots;
  Settings settings;
  settings.ImgProbability = c.img;
  settings.BoostImgProbability = c.boost_img;
  settings.BoostFrags = c.boost_frags;
  settings.MaxPics = c.max_pics;
  // Queued after the draw, so the next draw shows whether the decision used one.
  constexpr uint32_t kNext = 77;  // what the draw after the decision gives
  // The decision may take the first queued value; kNext proves no second draw happened.
  env.QueueRandom({c.draw, kNext});
  EXPECT_EQ(ShotDecision(entry, c.total_frags, settings, env), c.expected);
  // Exactly one draw when not forced, none when forced.
  EXPECT_EQ(env.RandomBelow(100), c.force ? c.draw : kNext);
}

// Names each decision test after its case.
INSTANTIATE_TEST_SUITE_P(Cases, ShotDecisionTest, ::testing::ValuesIn(kDecisionCases),
                         [](const ::testing::TestParamInfo<DecisionCase>& info) { return info.param.name; });

// Characters eleven to seventeen, counting from one: the seven after "QV-Client ".
TEST(ReportedVersionTest, CharactersElevenToSeventeen) {
  EXPECT_EQ(ReportedVersion("QV-Client 1.3.040 linux"), "1.3.040");
  // A shorter line gives what remains after the tenth character.
  EXPECT_EQ(ReportedVersion("QV-Client 1.3.04"), "1.3.04");
  EXPECT_EQ(ReportedVersion("QV-Client "), "");
  // An empty line gives an empty version instead of failing.
  EXPECT_EQ(ReportedVersion(""), "");
}

// --- Failures of the screenshot file -----------------------------------------

struct StoreFailureCase {
  const char* name;
  FaultyEnv::Op op;
  int nth;
  bool recorded;
  bool tmp_stays;
  const char* console;  // the naming error line's end, or ""
};

void PrintTo(const StoreFailureCase& c, std::ostream* os) { *os << c.name; }

// Faults before the file is complete lose the report; faults after it leave the reservation and
// keep the report.
const StoreFailureCase kStoreFailureCases[] = {
    // The reservation cannot be made: the file cannot be created.
    {"CreateFails", FaultyEnv::Op::kCreateExclusive, 1, false, false, ""},
    {"WriteFails", FaultyEnv::Op::kWrite, 1, false, false, ""},
    {"TrailerAppendFails", FaultyEnv::Op::kAppend, 1, false, false, ""},
    // Stored, but not named: the ".tmp" stays, the report still counts.
    {"CrcReadFails", FaultyEnv::Op::kRead, 1, true, true,
     "ERROR while renaming SHOTS20261212/20261212_123456_13040dwin_NET71.tmp to 20261212_123456_13040dwin_NET7 !"},
    {"RenameFails", FaultyEnv::Op::kRename, 1, true, true, "ERROR while renaming SHOTS20261212/"},
};

// Joins the fixture with one injected fault per case.
class StoreFailureTest : public ConversationFixture, public ::testing::WithParamInterface<StoreFailureCase> {};

TEST_P(StoreFailureTest, EndsOrReportsAsExpected) {
  const StoreFailureCase& c = GetParam();
  MarkSeen();
  // Only the nth call of that file operation fails; the rest go through.
  env_.FailNth(c.op, c.nth);
  const auto connection = Run(HonestScript(true));
  // The service still asked for the picture; only storing it fails.
  EXPECT_EQ(testing::ParseServiceBytes(connection->written()).reply, "PIC");
  EXPECT_EQ(Recorded(), c.recorded);
  EXPECT_EQ(Entry().ShotCount, c.recorded ? 1 : 0);
  // No fault case ends with a named screenshot.
  EXPECT_TRUE(DayFiles(".jpg").empty());
  EXPECT_EQ(DayFiles(".tmp").size(), c.tmp_stays ? 1u : 0u);
  // No HTML file is written when storing fails.
  EXPECT_TRUE(DayFiles(".html").empty());
  const std::vector<std::string> console = fake_.ConsoleLines();
  if (*c.console == '\0') {
    EXPECT_TRUE(console.empty());
  } else {
    ASSERT_EQ(console.size(), 1u);
    std::string expected = c.console;
    // The table writes SHOTS where the run's shots directory goes.
    expected.replace(expected.find("SHOTS"), 5, settings_.ShotsDir);
    // The console line names the player and the failed rename.
    EXPECT_NE(console[0].find("203.0.113.9 123456 \"Player One\": " + expected), std::string::npos) << console[0];
    EXPECT_TRUE(console[0].ends_with(" !"));
    // The same line must appear in the day log with CR LF.
    EXPECT_NE(DayLog().find(console[0] + "\r\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreFailureTest, ::testing::ValuesIn(kStoreFailureCases),
                         [](const ::testing::TestParamInfo<StoreFailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace deriredi
