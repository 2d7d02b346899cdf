/*
 * Checks how settings are read from profile text, how credentials are taken from the scrambled key
 * file, and how LoadConfiguration combines both files. Integer and string keys come from their own
 * sections, with defaults for values that are absent or unusable. ReadCredentials needs the marker
 * and takes each field from between its own opening and closing tags. CredentialsProblem and
 * ComposeCredentialsText produce that same format. Wrapping environments count bytes read, make
 * reads fail part way and record every call that would change the file system, which shows that
 * loading only reads.
 */
#include "core/config.h"
#include "app/load_configuration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/text.h"
#include "testutil/fake_env.h"

namespace deriredi {
namespace {

using testing::FakeEnv;
using testing::ScopedTempDir;
using testing::WriteTextFile;

Settings Read(const std::string& ini) { return ReadSettings(Profile::Parse(ini)); }

TEST(ReadSettingsTest, EmptyProfileYieldsEveryDefault) {
  // An empty profile leaves every member at its default.
  const Settings s = Read("");
  EXPECT_EQ(s.HLHost, "localhost");
  EXPECT_EQ(s.HLPort, 27015);
  EXPECT_EQ(s.RCONPass, "");
  EXPECT_EQ(s.UseIP, 0);
  EXPECT_EQ(s.QVIP, "");
  EXPECT_EQ(s.QVPort, 13830);
  // ShotsDir always ends in a slash, the default included.
  EXPECT_EQ(s.ShotsDir, "./");
  EXPECT_EQ(s.ACMode, 1);
  EXPECT_EQ(s.MaxOptFrags, 20);
  EXPECT_EQ(s.BlindList, "");
  EXPECT_EQ(s.ChAction, 5);
  EXPECT_EQ(s.WhiteList, "");
  EXPECT_EQ(s.BlacklistUrl, kDefaultBlacklistUrl);
  EXPECT_EQ(s.BlacklistPage, "http://blacklist.deriredi.net:1040/");
  EXPECT_EQ(s.ClientUrl, "http://www.deriredi.net/qv/");
  // The public page is the root of the default service's own address.
  EXPECT_EQ(std::string(kDefaultBlacklistUrl).rfind(kDefaultBlacklistPage, 0), 0u);
  EXPECT_EQ(s.QVExecCMD, "hlg_clexec");
  EXPECT_EQ(s.ImgProbability, 5);
  EXPECT_EQ(s.BoostImgProbability, 10);
  EXPECT_EQ(s.BoostFrags, 15);
  EXPECT_EQ(s.MaxPics, 15);
  EXPECT_EQ(s.AccountEmail, "");
  EXPECT_EQ(s.NetworkId, "");
  EXPECT_EQ(s.AccountPassword, "");
  // Credential members stay empty or zero, because the profile text gives none.
  EXPECT_EQ(s.KeyNumber, 0);
}

// Each key is set to a value of its own, so a key read from the wrong
// section or stored in the wrong member shows up.
TEST(ReadSettingsTest, EveryKeyLandsInItsOwnMember) {
  // CR LF line ends are used, and the sections appear in an order unlike the members', so a key
  // read from the wrong section would show up.
  const Settings s = Read(
      "[Internal]\r\n"
      "QVExecCMD=amx_exec\r\nImgProbability=31\r\nBoostImgProbability=32\r\nBoostFrags=33\r\nMaxPics=34\r\n"
      "[Blacklist]\r\n"
      "ChAction=3\r\nWhiteList=/7/\r\nBlacklistUrl=http://127.0.0.1:8080/q.php\r\n"
      "BlacklistPage=http://127.0.0.1:8080/\r\n"
      "[AntiCheat]\r\n"
      "ShotsDir=shots\r\nACMode=2\r\nMaxOptFrags=21\r\nBlindList=/8/\r\nClientUrl=http://qv.example/\r\n"
      "[Network]\r\n"
      "HLHost=game.example\r\nHLPort=27016\r\nRCONPass=secret\r\nUseIP=2\r\nQVIP=203.0.113.5\r\nQVPort=13831\r\n");
  EXPECT_EQ(s.HLHost, "game.example");
  EXPECT_EQ(s.HLPort, 27016);
  EXPECT_EQ(s.RCONPass, "secret");
  EXPECT_EQ(s.UseIP, 2);
  EXPECT_EQ(s.QVIP, "203.0.113.5");
  EXPECT_EQ(s.QVPort, 13831);
  // "shots" gets its slash appended.
  EXPECT_EQ(s.ShotsDir, "shots/");
  EXPECT_EQ(s.ACMode, 2);
  EXPECT_EQ(s.MaxOptFrags, 21);
  EXPECT_EQ(s.BlindList, "/8/");
  EXPECT_EQ(s.ChAction, 3);
  EXPECT_EQ(s.WhiteList, "/7/");
  EXPECT_EQ(s.BlacklistUrl, "http://127.0.0.1:8080/q.php");
  EXPECT_EQ(s.BlacklistPage, "http://127.0.0.1:8080/");
  EXPECT_EQ(s.ClientUrl, "http://qv.example/");
  EXPECT_EQ(s.QVExecCMD, "amx_exec");
  EXPECT_EQ(s.ImgProbability, 31);
  EXPECT_EQ(s.BoostImgProbability, 32);
  EXPECT_EQ(s.BoostFrags, 33);
  EXPECT_EQ(s.MaxPics, 34);
}

struct IntegerSettingCase {
  const char* name;
  const char* ini;
  // Points at the Settings field a row checks, so one test body serves every integer key.
  int32_t Settings::*member;
  int32_t expected;
};

// Makes gtest print the row's name in failure messages.
void PrintTo(const IntegerSettingCase& c, std::ostream* os) { *os << c.name; }

// Integers accept 0x and $ hex, a leading minus, surrounding quotes and blanks. Letters, trailing
// garbage, an empty value and a value beyond 32 bits fall back to the default, while an explicit 0
// is kept.
const IntegerSettingCase kIntegerCases[] = {
    {"LettersFallBackToDefault", "[AntiCheat]\nACMode=abc\n", &Settings::ACMode, 1},
    {"HexPortParsed", "[Network]\nQVPort=0x3606\n", &Settings::QVPort, 13830},
    {"DollarHexParsed", "[Internal]\nBoostFrags=$1F\n", &Settings::BoostFrags, 31},
    {"PresentEmptyFallsBackToDefault", "[Network]\nHLPort=\n", &Settings::HLPort, 27015},
    {"TrailingGarbageFallsBackToDefault", "[Internal]\nMaxPics=12abc\n", &Settings::MaxPics, 15},
    {"OverflowFallsBackToDefault", "[Network]\nHLPort=99999999999\n", &Settings::HLPort, 27015},
    {"ZeroIsAValueNotAbsence", "[AntiCheat]\nACMode=0\n", &Settings::ACMode, 0},
    {"NegativeKept", "[Network]\nUseIP=-1\n", &Settings::UseIP, -1},
    {"QuotedNumberParsed", "[Network]\nHLPort=\"27016\"\n", &Settings::HLPort, 27016},
    {"BlanksAroundNumberTrimmed", "[Network]\nHLPort=  27016  \n", &Settings::HLPort, 27016},
    {"KeyInWrongSectionIgnored", "[Network]\nImgProbability=50\n", &Settings::ImgProbability, 5},
    {"NamesMatchRegardlessOfCase", "[internal]\nmaxpics=3\n", &Settings::MaxPics, 3},
    {"ChActionNotForcedByTheReader", "[Blacklist]\nChAction=3\n", &Settings::ChAction, 3},
};

class IntegerSettingTest : public ::testing::TestWithParam<IntegerSettingCase> {};

// ReadSettings keeps ChAction as written. The loader tests below show where it is changed.
TEST_P(IntegerSettingTest, ReadsOrFallsBack) {
  const IntegerSettingCase& c = GetParam();
  EXPECT_EQ(Read(c.ini).*(c.member), c.expected);
}

// The last argument turns each row's name into the test name.
INSTANTIATE_TEST_SUITE_P(Cases, IntegerSettingTest, ::testing::ValuesIn(kIntegerCases),
                         [](const ::testing::TestParamInfo<IntegerSettingCase>& info) { return info.param.name; });

struct StringSettingCase {
  const char* name;
  const char* ini;
  // Points at the string member a row checks.
  std::string Settings::*member;
  const char* expected;
};

void PrintTo(const StringSettingCase& c, std::ostream* os) { *os << c.name; }

// Unlike integers, a string key that is present but empty gives the empty string. ShotsDir gets a
// slash in every case, so an empty value becomes "/" and "shots/" becomes "shots//". Each URL is
// read only from its own section.
const StringSettingCase kStringCases[] = {
    {"PresentEmptyHostIsEmptyNotDefault", "[Network]\nHLHost=\n", &Settings::HLHost, ""},
    {"AbsentHostIsDefault", "[Network]\nRCONPass=x\n", &Settings::HLHost, "localhost"},
    {"PresentEmptyCommandIsEmptyNotDefault", "[Internal]\nQVExecCMD=\n", &Settings::QVExecCMD, ""},
    {"QuotedPasswordKeepsInnerBlanks", "[Network]\nRCONPass=\" pass word \"\n", &Settings::RCONPass,
     " pass word "},
    {"ShotsDirGetsSlashAppended", "[AntiCheat]\nShotsDir=.\n", &Settings::ShotsDir, "./"},
    {"ShotsDirEndingInSlashGetsSecondOne", "[AntiCheat]\nShotsDir=shots/\n", &Settings::ShotsDir, "shots//"},
    {"EmptyShotsDirBecomesRoot", "[AntiCheat]\nShotsDir=\n", &Settings::ShotsDir, "/"},
    {"AbsentShotsDirIsCurrentDirectory", "[Network]\nRCONPass=x\n", &Settings::ShotsDir, "./"},
    {"BlacklistUrlRead", "[Blacklist]\nBlacklistUrl=http://127.0.0.1:1040/dbrequest.php\n", &Settings::BlacklistUrl,
     "http://127.0.0.1:1040/dbrequest.php"},
    {"PresentEmptyBlacklistUrlIsEmpty", "[Blacklist]\nBlacklistUrl=\n", &Settings::BlacklistUrl, ""},
    {"BlacklistUrlInWrongSectionIgnored", "[Internal]\nBlacklistUrl=http://x/\n", &Settings::BlacklistUrl,
     kDefaultBlacklistUrl},
    {"ListKeptAsWritten", "[AntiCheat]\nBlindList=/1/2/\n", &Settings::BlindList, "/1/2/"},
    {"ClientUrlInBlacklistSectionIgnored", "[Blacklist]\nClientUrl=http://x/\n", &Settings::ClientUrl,
     kDefaultClientUrl},
    {"BlacklistPageInAntiCheatSectionIgnored", "[AntiCheat]\nBlacklistPage=http://x/\n", &Settings::BlacklistPage,
     kDefaultBlacklistPage},
};

class StringSettingTest : public ::testing::TestWithParam<StringSettingCase> {};

TEST_P(StringSettingTest, ReadsOrFallsBack) {
  const StringSettingCase& c = GetParam();
  EXPECT_EQ(Read(c.ini).*(c.member), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringSettingTest, ::testing::ValuesIn(kStringCases),
                         [](const ::testing::TestParamInfo<StringSettingCase>& info) { return info.param.name; });

// --- Credentials -------------------------------------------------------------

constexpr char kMarker[] = "<----Blacklist-Network---->";

// One key-file text, together with what ReadCredentials should return and store.
struct CredentialsCase {
  const char* name;
  std::string text;
  bool valid;
  std::string email;
  std::string network_id;
  std::string password;
  int32_t key_number;
};

void PrintTo(const CredentialsCase& c, std::ostream* os) { *os << c.name; }

// Shorthand so rows can put the marker in front of their fields.
const std::string M = kMarker;

// Each field is the text between -X-> and <-X- for e, i, t and k. Only the first of each tag
// counts, and the field is empty unless the closing tag starts after the opening tag ends. A key
// number of 0, whether written, missing or unparsable, empties the network id; a negative or $ hex
// number keeps it.
const CredentialsCase kCredentialsCases[] = {
    {"AllFieldsRead", M + "\r\n-e->a@b.c<-e-\r\n-i->net<-i-\r\n-t->pw<-t-\r\n-k->42<-k-\r\n", true, "a@b.c", "net",
     "pw", 42},
    {"FieldsInAnyOrderAmidOtherText", "junk-k->7<-k-x-t->pw<-t-" + M + "-i->net<-i--e->a<-e-tail", true, "a", "net",
     "pw", 7},
    {"MarkerMissingLeavesAllEmpty", "-e->a<-e--i->n<-i--t->p<-t--k->1<-k-", false, "", "", "", 0},
    {"MarkerIsCaseSensitive", "<----blacklist-network---->-t->p<-t--k->1<-k-", false, "", "", "", 0},
    {"FieldMarkersAreCaseSensitive", M + "-E->a<-E--t->p<-t--k->1<-k-", true, "", "", "p", 1},
    {"ClosingBeforeOpeningGivesEmpty", M + "<-e-x-e->a@b.c-t->p<-t--k->1<-k-", true, "", "", "p", 1},
    {"OnlyClosingMarkerLeavesEmpty", M + "a@b.c<-e--t->p<-t--k->1<-k-", true, "", "", "p", 1},
    {"OnlyOpeningMarkerLeavesEmpty", M + "-e->a@b.c-t->p<-t--k->1<-k-", true, "", "", "p", 1},
    {"MarkersSharingBytesGiveEmpty", M + "<-e->-t->p<-t--k->1<-k-", true, "", "", "p", 1},
    {"AdjacentMarkersGiveEmpty", M + "-e-><-e--t->p<-t--k->1<-k-", true, "", "", "p", 1},
    {"FirstOccurrencesCount", M + "-e->a<-e--e->b<-e--t->p<-t--k->1<-k-", true, "a", "", "p", 1},
    {"ValuesNotTrimmed", M + "-e-> a@b.c <-e--i->\tnet\t<-i--t-> p <-t--k->1<-k-", true, " a@b.c ", "\tnet\t", " p ",
     1},
    {"ValueMaySpanLines", M + "-t->line1\r\nline2<-t--k->1<-k-", true, "", "", "line1\r\nline2", 1},
    {"NulByteKeptInValue", M + std::string("-t->a\0b<-t-", 12) + "-k->1<-k-", true, "", "", std::string("a\0b", 3),
     1},
    {"KeyNumberMissingEmptiesNetworkId", M + "-i->net<-i--t->pw<-t-", true, "", "", "pw", 0},
    {"KeyNumberWithTrailingLetterIsZero", M + "-i->net<-i--t->pw<-t--k->12a<-k-", true, "", "", "pw", 0},
    {"KeyNumberWrittenAsZeroEmptiesNetworkId", M + "-i->net<-i--k->0<-k-", true, "", "", "", 0},
    {"KeyNumberWithBlankAfterIsZero", M + "-i->net<-i--k->12 <-k-", true, "", "", "", 0},
    {"KeyNumberInHex", M + "-i->net<-i--k->$10<-k-", true, "", "net", "", 16},
    {"NegativeKeyNumberKeepsNetworkId", M + "-i->net<-i--k->-7<-k-", true, "", "net", "", -7},
    {"MarkerAloneIsValidButEmpty", M, true, "", "", "", 0},
};

class ReadCredentialsTest : public ::testing::TestWithParam<CredentialsCase> {};

TEST_P(ReadCredentialsTest, TakesFieldsBetweenMarkers) {
  const CredentialsCase& c = GetParam();
  Settings s;
  // Left-overs of an earlier read must not survive.
  s.AccountEmail = "stale@example";
  s.NetworkId = "stale";
  s.AccountPassword = "stale";
  s.KeyNumber = 99;
  // The result depends on the marker alone, so the marker by itself is valid. Even without the
  // marker, all four members are overwritten.
  EXPECT_EQ(ReadCredentials(c.text, &s), c.valid);
  EXPECT_EQ(s.AccountEmail, c.email);
  EXPECT_EQ(s.NetworkId, c.network_id);
  EXPECT_EQ(s.AccountPassword, c.password);
  EXPECT_EQ(s.KeyNumber, c.key_number);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadCredentialsTest, ::testing::ValuesIn(kCredentialsCases),
                         [](const ::testing::TestParamInfo<CredentialsCase>& info) { return info.param.name; });

TEST(ReadCredentialsTest, LeavesSettingsOtherThanCredentialsAlone) {
  Settings s = Read("[Blacklist]\nChAction=3\n[Network]\nRCONPass=x\n");
  // ChAction and RCONPass survive reading credentials.
  ReadCredentials(M + "-t->p<-t-", &s);
  EXPECT_EQ(s.ChAction, 3);
  EXPECT_EQ(s.RCONPass, "x");
}

// Scrambled bytes of a small key file, worked out by hand from the cipher's
// definition with multiplier 409, addend 2379 and start key 0x0007CEA7. They
// pin the direction: the file is descrambled by the encrypting variant.
const std::string kKnownText = M + "-k->7<-k-";
const std::string kKnownBytes =
    "\xF2\xBC\xAE\xDF\x82\x48\x99\x3B\x69\x9C\x8A\xE1\xB4\x9F\x40\x1C\xF2\xCE\x07\x7C\x47\xA9\xE9\xFD\x24\xED\xC6"
    "\xD2\xA3\x52\xFA\xF8\x43\x79\x05\x05";

TEST(KeyFileCipherTest, MatchesKnownBytes) {
  // The hand-worked table pins the scrambling in both directions.
  EXPECT_EQ(ScrambleKeyFile(kKnownText), kKnownBytes);
  EXPECT_EQ(DescrambleKeyFile(kKnownBytes), kKnownText);
}

TEST(KeyFileCipherTest, DamagedByteLosesTheMarker) {
  std::string damaged = kKnownBytes;
  // Flipping the lowest bit of byte 5, which lies inside the marker, leaves descrambled text
  // without the marker.
  damaged[5] = static_cast<char>(damaged[5] ^ 0x01);
  Settings s;
  EXPECT_FALSE(ReadCredentials(DescrambleKeyFile(damaged), &s));
}

struct ComposeCase {
  const char* name;
  std::string email;
  std::string network_id;
  std::string password;
  std::string key_number;
  // refused says whether CredentialsProblem should report anything. key_number is kept as text,
  // exactly as it would be typed.
  bool refused;
};

void PrintTo(const ComposeCase& c, std::ostream* os) { *os << c.name; }

// These values are refused: any field tag inside a value, a key number that is empty or not a
// number, a network id with key number 0, and a text too long for a key file.
const ComposeCase kComposeCases[] = {
    {"PlainValues", "a@b.c", "net", "pw", "42", false},
    {"BlanksAndLineBreaksKept", " a@b.c ", "n e t", "p\r\nw", "42", false},
    {"AllEmptyButKey", "", "", "", "0", false},
    {"HexKeyNumber", "", "net", "pw", "$10", false},
    {"NegativeKeyNumber", "", "net", "pw", "-3", false},
    {"EmailHoldingItsClosingMarker", "a<-e-b", "net", "pw", "1", true},
    {"EmailHoldingPasswordOpeningMarker", "a-t->b", "net", "pw", "1", true},
    {"PasswordHoldingItsClosingMarker", "", "", "p<-t-w", "1", true},
    {"PasswordHoldingKeyMarker", "", "", "p-k->9<-k-", "1", true},
    {"KeyNumberNotANumber", "", "", "pw", "12a", true},
    {"KeyNumberEmpty", "", "", "pw", "", true},
    {"NetworkIdWithKeyNumberZero", "", "net", "pw", "0", true},
    {"TooLongForAKeyFile", std::string(kMaxKeyFileSize, 'e'), "", "pw", "1", true},
};

class ComposeCredentialsTest : public ::testing::TestWithParam<ComposeCase> {};

// Whatever the check lets through reads back exactly as given.
TEST_P(ComposeCredentialsTest, AcceptedCredentialsReadBackExactly) {
  const ComposeCase& c = GetParam();
  const std::string problem = CredentialsProblem(c.email, c.network_id, c.password, c.key_number);
  EXPECT_EQ(!problem.empty(), c.refused) << problem;
  if (c.refused) return;
  Settings s;
  // Accepted values round-trip through ComposeCredentialsText and ReadCredentials, blanks and line
  // breaks included.
  ASSERT_TRUE(ReadCredentials(ComposeCredentialsText(c.email, c.network_id, c.password, c.key_number), &s));
  int32_t key = 0;
  // The key number is compared after parsing, so "$10" is expected back as 16.
  ASSERT_TRUE(ParseInteger32(c.key_number, &key));
  EXPECT_EQ(s.AccountEmail, c.email);
  EXPECT_EQ(s.NetworkId, c.network_id);
  EXPECT_EQ(s.AccountPassword, c.password);
  EXPECT_EQ(s.KeyNumber, key);
}

INSTANTIATE_TEST_SUITE_P(Cases, ComposeCredentialsTest, ::testing::ValuesIn(kComposeCases),
                         [](const ::testing::TestParamInfo<ComposeCase>& info) { return info.param.name; });

// --- Loading both files from the working directory ---------------------------

// Counts the bytes read through it; fails once fail_after bytes have been
// handed out (never when fail_after is negative).
class CountingFile : public SequentialFile {
 public:
  CountingFile(std::unique_ptr<SequentialFile> target, long fail_after, size_t* counter)
      : target_(std::move(target)), fail_after_(fail_after), counter_(counter) {}
  long Read(char* buffer, size_t n) override {
    // Once handed_ reaches fail_after_, every further read returns -1, so the reader gets exactly
    // fail_after_ bytes and then an error.
    if (fail_after_ >= 0 && static_cast<long>(handed_) >= fail_after_) return -1;
    const long got = target_->Read(buffer, n);
    if (got > 0) {
      // handed_ counts bytes for this file's failure point, and counter_ adds them up across every
      // file the environment opens.
      handed_ += static_cast<size_t>(got);
      *counter_ += static_cast<size_t>(got);
    }
    return got;
  }

 private:
  std::unique_ptr<SequentialFile> target_;
  long fail_after_;
  size_t handed_ = 0;
  size_t* counter_;
};

// Records every call that would change the file system, and can make the
// read of one file fail after handing back part of it.
class RecordingEnv : public EnvWrapper {
 public:
  explicit RecordingEnv(Env* target) : EnvWrapper(target) {}

  bool ReadFile(const std::string& path, std::string* data) override {
    // A failing file hands back partial_data_ together with false, so the loader must throw away
    // data it was given.
    if (path.ends_with(failing_read_)) {
      *data = partial_data_;
      return false;
    }
    if (!EnvWrapper::ReadFile(path, data)) return false;
    bytes_read_ += data->size();
    return true;
  }
  std::unique_ptr<SequentialFile> OpenSequentialFile(const std::string& path) override {
    std::unique_ptr<SequentialFile> file = EnvWrapper::OpenSequentialFile(path);
    if (!file) return nullptr;
    // A sequential read of the failing file stops after as many bytes as partial_data_ holds;
    // other files are wrapped with -1 and never fail. Every wrapper adds to bytes_read_.
    return std::make_unique<CountingFile>(std::move(file), path.ends_with(failing_read_) ? partial_data_.size() : -1,
                                          &bytes_read_);
  }
  bool WriteFile(const std::string& path, std::string_view data) override {
    writes_.push_back(path);
    return EnvWrapper::WriteFile(path, data);
  }
  bool AppendToFile(const std::string& path, std::string_view data) override {
    writes_.push_back(path);
    return EnvWrapper::AppendToFile(path, data);
  }
  bool CreateFileExclusive(const std::string& path) override {
    writes_.push_back(path);
    return EnvWrapper::CreateFileExclusive(path);
  }
  bool CreateDir(const std::string& path) override {
    writes_.push_back(path);
    return EnvWrapper::CreateDir(path);
  }
  bool RenameFile(const std::string& from, const std::string& to) override {
    // Only the source path is recorded, and any record at all makes NothingIsEverWritten fail.
    writes_.push_back(from);
    return EnvWrapper::RenameFile(from, to);
  }
  bool RemoveFile(const std::string& path) override {
    writes_.push_back(path);
    return EnvWrapper::RemoveFile(path);
  }

  // Replaces any earlier failing name, so only one file fails at a time.
  void FailReadOf(const std::string& name, const std::string& partial_data) {
    failing_read_ = name;
    partial_data_ = partial_data;
  }
  const std::vector<std::string>& writes() const { return writes_; }
  size_t bytes_read() const { return bytes_read_; }

 private:
  std::string failing_read_ = "\n";  // matches no file name
  std::string partial_data_;
  std::vector<std::string> writes_;
  size_t bytes_read_ = 0;
};

class LoadConfigurationTest : public ::testing::Test {
 protected:
  void WriteIni(const std::string& text) { WriteTextFile(dir_.File(kConfigFileName), text); }
  // The key text is scrambled before it is written, since the loader descrambles what it reads.
  void WriteKeyText(const std::string& text) { WriteTextFile(dir_.File(kKeyFileName), ScrambleKeyFile(text)); }

  ScopedTempDir dir_{true};
  FakeEnv env_;
};

// Sets a password and ChAction 3, so each test shows whether loading keeps or clears ChAction.
constexpr char kIniWithKickAction[] = "[Network]\r\nRCONPass=secret\r\n[Blacklist]\r\nChAction=3\r\n";

TEST_F(LoadConfigurationTest, NoFilesGiveDefaultsAndNoBlacklistAction) {
  const Settings s = LoadConfiguration(env_);
  EXPECT_EQ(s.HLHost, "localhost");
  EXPECT_EQ(s.RCONPass, "");
  EXPECT_EQ(s.ShotsDir, "./");
  // Without a usable key file ChAction ends at 0, not at the 5 that an empty profile gives.
  EXPECT_EQ(s.ChAction, 0);
  EXPECT_EQ(s.KeyNumber, 0);
  EXPECT_TRUE(env_.ConsoleLines().empty());
}

TEST_F(LoadConfigurationTest, FileWithOnlyThePasswordTakesDefaultsElsewhere) {
  WriteIni("[Network]\r\nRCONPass=secret\r\n");
  const Settings s = LoadConfiguration(env_);
  EXPECT_EQ(s.RCONPass, "secret");
  EXPECT_EQ(s.HLHost, "localhost");
  EXPECT_EQ(s.QVPort, 13830);
  EXPECT_EQ(s.ShotsDir, "./");
}

TEST_F(LoadConfigurationTest, ComposedKeyFileReadsBackAndIsAnnounced) {
  WriteIni(kIniWithKickAction);
  WriteKeyText(ComposeCredentialsText("op@example.org", "net-7", "pass word", "1234"));
  const Settings s = LoadConfiguration(env_);
  // A valid key file prints exactly one line.
  EXPECT_EQ(env_.ConsoleLines(), std::vector<std::string>{"Key file valid."});
  EXPECT_EQ(s.AccountEmail, "op@example.org");
  EXPECT_EQ(s.NetworkId, "net-7");
  EXPECT_EQ(s.AccountPassword, "pass word");
  EXPECT_EQ(s.KeyNumber, 1234);
  EXPECT_EQ(s.ChAction, 3);
  EXPECT_EQ(s.RCONPass, "secret");
}

TEST_F(LoadConfigurationTest, KeyFileWithoutPasswordSwitchesBlacklistOff) {
  WriteIni(kIniWithKickAction);
  WriteKeyText(M + "-e->op@example.org<-e--i->net-7<-i--k->1234<-k-");
  const Settings s = LoadConfiguration(env_);
  EXPECT_EQ(env_.ConsoleLines(), std::vector<std::string>{"Key file valid."});
  EXPECT_EQ(s.AccountEmail, "op@example.org");
  EXPECT_EQ(s.KeyNumber, 1234);
  // The key file is valid but has no password, and ChAction 3 from the profile is still cleared to
  // 0.
  EXPECT_EQ(s.ChAction, 0);
}

TEST_F(LoadConfigurationTest, KeyFileWithoutMarkerIsSilentlyIgnored) {
  WriteIni(kIniWithKickAction);
  // Scrambled fields without the marker give no message and no credentials.
  WriteKeyText("-e->a<-e--i->n<-i--t->p<-t--k->1<-k-");
  const Settings s = LoadConfiguration(env_);
  EXPECT_TRUE(env_.ConsoleLines().empty());
  EXPECT_EQ(s.AccountPassword, "");
  EXPECT_EQ(s.ChAction, 0);
}

TEST_F(LoadConfigurationTest, UnscrambledKeyFileIsNotValid) {
  WriteIni(kIniWithKickAction);
  // Unscrambled text does not descramble to anything holding the marker.
  WriteTextFile(dir_.File(kKeyFileName), ComposeCredentialsText("a", "n", "p", "1"));
  const Settings s = LoadConfiguration(env_);
  EXPECT_TRUE(env_.ConsoleLines().empty());
  EXPECT_EQ(s.AccountPassword, "");
  EXPECT_EQ(s.ChAction, 0);
}

// A key file padded to a given size, the credentials at its start.
std::string PaddedKeyText(size_t size) {
  // Blank padding after the last closing tag leaves the fields unchanged.
  std::string text = ComposeCredentialsText("a", "n", "p", "1");
  text.resize(size, ' ');
  return text;
}

TEST_F(LoadConfigurationTest, KeyFileOfTheLongestSizeIsRead) {
  WriteIni(kIniWithKickAction);
  // Exactly kMaxKeyFileSize bytes is still read and accepted.
  WriteKeyText(PaddedKeyText(kMaxKeyFileSize));
  const Settings s = LoadConfiguration(env_);
  EXPECT_EQ(env_.ConsoleLines(), std::vector<std::string>{"Key file valid."});
  EXPECT_EQ(s.AccountPassword, "p");
  EXPECT_EQ(s.ChAction, 3);
}

TEST_F(LoadConfigurationTest, KeyFileOneByteTooLongYieldsNothing) {
  WriteIni(kIniWithKickAction);
  // One byte more and the whole key file is ignored: no message, empty credentials, ChAction 0.
  WriteKeyText(PaddedKeyText(kMaxKeyFileSize + 1));
  const Settings s = LoadConfiguration(env_);
  EXPECT_TRUE(env_.ConsoleLines().empty());
  EXPECT_EQ(s.AccountEmail, "");
  EXPECT_EQ(s.NetworkId, "");
  EXPECT_EQ(s.AccountPassword, "");
  EXPECT_EQ(s.KeyNumber, 0);
  EXPECT_EQ(s.ChAction, 0);
}

TEST_F(LoadConfigurationTest, FailedReadsDiscardWhatWasReadSoFar) {
  RecordingEnv env(&env_);
  WriteIni(kIniWithKickAction);
  WriteKeyText(ComposeCredentialsText("a", "n", "p", "1"));

  // The key file read fails after handing back its complete scrambled bytes. Those bytes are
  // discarded anyway, while the profile is kept.
  env.FailReadOf(kKeyFileName, ScrambleKeyFile(ComposeCredentialsText("a", "n", "p", "1")));
  Settings s = LoadConfiguration(env);
  EXPECT_EQ(s.AccountPassword, "");
  EXPECT_EQ(s.ChAction, 0);
  EXPECT_EQ(s.RCONPass, "secret");

  // This replaces the failing name, so now only the profile fails. RCONPass falls back to empty,
  // and ChAction takes its default 5 and keeps it because the key file supplies a password.
  env.FailReadOf(kConfigFileName, kIniWithKickAction);
  s = LoadConfiguration(env);
  EXPECT_EQ(s.RCONPass, "");
  EXPECT_EQ(s.AccountPassword, "p");
  EXPECT_EQ(s.ChAction, 5);
}

TEST_F(LoadConfigurationTest, OversizedKeyFileIsNotReadWhole) {
  RecordingEnv env(&env_);
  // The key file is about nine times the limit; loading must stop reading well before twice the
  // limit.
  WriteKeyText(ComposeCredentialsText("a", "n", "p", "1") + std::string(8 * kMaxKeyFileSize, ' '));
  const Settings s = LoadConfiguration(env);
  EXPECT_EQ(s.AccountPassword, "");
  EXPECT_LT(env.bytes_read(), 2 * kMaxKeyFileSize);
}

TEST_F(LoadConfigurationTest, NothingIsEverWritten) {
  RecordingEnv env(&env_);
  WriteIni(kIniWithKickAction);
  WriteKeyText(ComposeCredentialsText("a", "n", "p", "1"));
  LoadConfiguration(env);
  // No write, create, rename or remove call reaches the environment.
  EXPECT_TRUE(env.writes().empty());
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) ++files;
  // Only the two files the test wrote exist afterwards.
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace deriredi
