// Runs the built deriredi-keyfile program in a temporary working directory
// and checks what it writes against the service's own key-file reader.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "app/load_configuration.h"
#include "core/config.h"
#include "testutil/fake_env.h"

namespace deriredi {
namespace {

using testing::ReadTextFile;
using testing::ScopedTempDir;
using testing::WriteTextFile;

// Outcome of one tool run: status is the exit code, or -1 when the tool did not exit normally (for
// example when a signal ended it), and out and err hold everything it wrote to standard output and
// standard error.
struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Wraps the argument in single quotes so the shell passes it as one word and expands nothing
// inside it. Each embedded quote closes the quotes, adds an escaped quote and reopens them, so
// it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& arg) {
  std::string quoted = "'";
  for (const char c : arg) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The tool writes key files by relative name, and the tests look for them in work_. io_ holds the
// redirected streams, so they never land among the files the tool writes.
class KeyfileToolTest : public ::testing::Test {
 protected:
  // Runs the tool in the working directory with the given standard input.
  ToolResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    // The input is written even when it is empty, so the tool always reads a file and never the
    // test runner's own standard input.
    WriteTextFile(io_.File("stdin"), input);
    std::string command = ShellQuoted(DERIREDI_TOOL_KEYFILE);
    for (const std::string& arg : args) command += " " + ShellQuoted(arg);
    command += " <" + ShellQuoted(io_.File("stdin")) + " >" + ShellQuoted(io_.File("stdout")) + " 2>" +
               ShellQuoted(io_.File("stderr"));
    // On POSIX, std::system returns a wait status rather than the exit code, so it has to be
    // decoded with WIFEXITED and WEXITSTATUS.
    const int raw = std::system(command.c_str());
    ToolResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadTextFile(io_.File("stdout"));
    result.err = ReadTextFile(io_.File("stderr"));
    // Under a sanitizer build a fault in the tool would otherwise pass as
    // one of the expected refusals.
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    return result;
  }

  // The credentials the service would read from a key file here.
  Settings ServiceReads(const std::string& name, bool* valid) {
    // Descrambles the file and parses it with the service's ReadCredentials. The settings are
    // returned even when *valid comes back false, so callers must check the flag.
    Settings s;
    *valid = ReadCredentials(DescrambleKeyFile(ReadTextFile(work_.File(name))), &s);
    return s;
  }

  bool Exists(const std::string& name) { return DefaultEnv()->FileExists(work_.File(name)); }

  ScopedTempDir work_{true};
  ScopedTempDir io_;
};

// The password contains a space, which checks that quoting keeps it as one argument. The key
// number is given in hex: 0x4D2 = 4*256 + 13*16 + 2 = 1234, the value the test expects to read
// back.
const std::vector<std::string> kCredentialArgs = {"--email",    "op@example.org", "--network-id", "net-7",
                                                  "--password", "pass word",      "--key-number", "0x4D2"};

TEST_F(KeyfileToolTest, WrittenFileReadsBackAndShowHidesThePassword) {
  const ToolResult written = Run(kCredentialArgs);
  ASSERT_EQ(written.status, 0) << written.err;

  bool valid = false;
  const Settings s = ServiceReads(kKeyFileName, &valid);
  EXPECT_TRUE(valid);
  EXPECT_EQ(s.AccountEmail, "op@example.org");
  EXPECT_EQ(s.NetworkId, "net-7");
  EXPECT_EQ(s.AccountPassword, "pass word");
  EXPECT_EQ(s.KeyNumber, 1234);

  // With no file argument, show reads kKeyFileName in the working directory, the file the previous
  // run wrote.
  const ToolResult shown = Run({"show"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("Marker: present"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("AccountEmail: \"op@example.org\""), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("NetworkId: \"net-7\""), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("KeyNumber: 1234"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("pass word"), std::string::npos) << "password shown without --reveal";

  const ToolResult revealed = Run({"show", kKeyFileName, "--reveal"});
  EXPECT_EQ(revealed.status, 0) << revealed.err;
  EXPECT_NE(revealed.out.find("AccountPassword: \"pass word\""), std::string::npos) << revealed.out;
}

TEST_F(KeyfileToolTest, TextFromStandardInputIsScrambledAsIs) {
  // Mixes CRLF and bare LF, surrounding spaces and a control byte. The written file must equal
  // ScrambleKeyFile(text) byte for byte, so any trimming or line-ending change by the tool fails
  // the test.
  const std::string text = std::string(kKeyFileMarker) + "\r\n-t->p<-t-\r\n-k->5<-k-\n  trailing \x01\r\n";
  const ToolResult written = Run({"--from-text", "--output", "other.key"}, text);
  ASSERT_EQ(written.status, 0) << written.err;
  // With --output, the default key file must not be created as well.
  EXPECT_FALSE(Exists(kKeyFileName));
  EXPECT_EQ(ReadTextFile(work_.File("other.key")), ScrambleKeyFile(text));

  const ToolResult shown = Run({"show", "other.key"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("KeyNumber: 5"), std::string::npos) << shown.out;
}

TEST_F(KeyfileToolTest, RefusesToOverwriteUnlessForced) {
  WriteTextFile(work_.File(kKeyFileName), "old");
  const ToolResult refused = Run(kCredentialArgs);
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("exists"), std::string::npos) << refused.err;
  // After a refused write, the existing file keeps its exact old content.
  EXPECT_EQ(ReadTextFile(work_.File(kKeyFileName)), "old");

  std::vector<std::string> forced = kCredentialArgs;
  forced.push_back("--force");
  const ToolResult replaced = Run(forced);
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  bool valid = false;
  EXPECT_EQ(ServiceReads(kKeyFileName, &valid).AccountPassword, "pass word");
  EXPECT_TRUE(valid);
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
};

// googletest finds this overload through argument-dependent lookup and prints the case name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Every case must end with a nonzero status, a non-empty standard error and no default key file.
// The too-long input is kMaxKeyFileSize + 1 bytes, one past the limit.
const RefusalCase kRefusals[] = {
    {"NothingToWrite", {}, ""},
    {"UnknownOption", {"--emial", "a@b.c"}, ""},
    {"OptionWithoutValue", {"--password"}, ""},
    {"KeyNumberNotANumber", {"--password", "p", "--key-number", "12a"}, ""},
    {"NetworkIdThatKeyNumberZeroDiscards", {"--network-id", "net", "--password", "p"}, ""},
    {"PasswordHoldingItsClosingMarker", {"--password", "p<-t-w", "--key-number", "1"}, ""},
    {"FromTextMixedWithCredentials", {"--from-text", "--password", "p"}, std::string(kKeyFileMarker)},
    {"FromTextTooLongForTheService", {"--from-text"}, std::string(kMaxKeyFileSize + 1, 'x')},
    {"OutputIntoMissingDirectory", {"--password", "p", "--output", "missing/bl-qv.key"}, ""},
};

// Each parameter gets a fresh fixture, so each case starts with new, empty temporary directories.
class KeyfileRefusalTest : public KeyfileToolTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(KeyfileRefusalTest, FailsWithAMessageAndWritesNothing) {
  const RefusalCase& c = GetParam();
  const ToolResult result = Run(c.args, c.input);
  EXPECT_NE(result.status, 0);
  EXPECT_FALSE(result.err.empty());
  EXPECT_FALSE(Exists(kKeyFileName));
}

// The generator uses each case's name as the test name, so names must contain only letters, digits
// and underscores, as all of them do.
INSTANTIATE_TEST_SUITE_P(Cases, KeyfileRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(KeyfileToolTest, ShowFailsOnMissingOrInvalidFiles) {
  const ToolResult missing = Run({"show"});
  EXPECT_NE(missing.status, 0);
  EXPECT_FALSE(missing.err.empty());

  // This file is scrambled correctly but has no kKeyFileMarker. show still prints "Marker:
  // missing" to standard output but must not print any credential.
  WriteTextFile(work_.File("plain.key"), ScrambleKeyFile("-t->p<-t-"));
  const ToolResult unmarked = Run({"show", "plain.key"});
  EXPECT_NE(unmarked.status, 0);
  EXPECT_NE(unmarked.out.find("Marker: missing"), std::string::npos) << unmarked.out;
  EXPECT_EQ(unmarked.out.find("AccountPassword"), std::string::npos) << "credentials of an invalid file shown";

  WriteTextFile(work_.File("long.key"),
                ScrambleKeyFile(std::string(kKeyFileMarker) + "-t->p<-t-" + std::string(kMaxKeyFileSize, ' ')));
  const ToolResult too_long = Run({"show", "long.key"});
  EXPECT_NE(too_long.status, 0);
  EXPECT_EQ(too_long.out.find("AccountPassword"), std::string::npos) << too_long.out;
}

TEST_F(KeyfileToolTest, ShowEscapesBytesThatCouldDriveTheTerminal) {
  // ESC followed by [2J would clear the terminal if printed raw. show must print the ESC as the
  // four characters \x1B and the embedded quote as \".
  const std::string text = std::string(kKeyFileMarker) + "-e->a\x1B[2Jb\"c<-e--t->p<-t-";
  WriteTextFile(work_.File(kKeyFileName), ScrambleKeyFile(text));
  const ToolResult shown = Run({"show"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out.find('\x1B'), std::string::npos);
  EXPECT_NE(shown.out.find("AccountEmail: \"a\\x1B[2Jb\\\"c\""), std::string::npos) << shown.out;
}

// --help must exit with status 0 and name both the from-text and show modes as well as --force.
TEST_F(KeyfileToolTest, HelpDescribesBothModes) {
  const ToolResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--from-text"), std::string::npos);
  EXPECT_NE(help.out.find("show [FILE]"), std::string::npos);
  EXPECT_NE(help.out.find("--force"), std::string::npos);
}

}  // namespace
}  // namespace deriredi
