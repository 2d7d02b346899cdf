/*
 * Checks the exact text of the console commands built from settings and outside values.
 * SetupCommands uses ACMode and ChAction to choose which connect, start and alias commands to
 * send. Each command is wrapped as the QVExecCMD prefix, a quoted "#" target and a quoted inner
 * command with escaped apostrophes. Outside text loses the bytes that could end a quoted word, and
 * ids and names are escaped for file names and pages.
 */
#include "core/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/escape.h"

namespace deriredi {
namespace {

// ---------------------------------------------------------------------------
// Set-up commands

TEST(SetupCommandsTest, ConnectionAndAliasCommandsHaveTheirExactTexts) {
  // Everything else stays at its default, including QVExecCMD.
  Settings settings;
  settings.ACMode = 2;
  settings.ChAction = 3;
  settings.QVPort = 13830;
  const std::vector<std::string> expected = {
      R"(hlg_clexec "#305" "console 1; echo \'qvserver0000ABCD:203.0.113.7:13830\'")",
      R"(hlg_clexec "#305" "quelvar")",
      R"(hlg_clexec "#305" "alias qvin \'echo Command deactivated.\'")",
      R"(hlg_clexec "#305" "alias qvsay \'echo Command deactivated.\'")",
  };
  EXPECT_EQ(SetupCommands(settings, "305", "0000ABCD", "203.0.113.7"), expected);
}

TEST(SetupCommandsTest, ModeAndActionChooseTheCommands) {
  // Expected texts for QVExecCMD x, target "9", token "T", address "A" and port 99.
  const std::string connect = R"(x "#9" "console 1; echo \'qvserverT:A:99\'")";
  const std::string start = R"(x "#9" "quelvar")";
  const std::string qvin = R"(x "#9" "alias qvin \'echo Command deactivated.\'")";
  const std::string qvsay = R"(x "#9" "alias qvsay \'echo Command deactivated.\'")";
  struct Case {
    const char* fault;
    int32_t ac_mode, ch_action;
    std::vector<std::string> expected;
  } cases[] = {
      {"OffModeWithoutAliasesSendsNothing", 0, 5, {}},
      {"OptionalModeConnects", 1, 0, {connect, start}},
      {"SilentModeStillConnects", 3, 2, {connect, start}},
      {"UnknownModeAboveZeroConnects", 7, 1, {connect, start}},
      {"NegativeModeIsOff", -1, 0, {}},
      {"BanActionAliasesWithoutConnecting", 0, 4, {qvin, qvsay}},
      {"KickActionAliasesAfterConnecting", 2, 3, {connect, start, qvin, qvsay}},
      {"VoteActionSendsNoAliases", 2, 5, {connect, start}},
  };
  // In these rows, any ACMode above zero sends the connect and start commands. ChAction 3 or 4
  // adds the two aliases that deactivate qvin and qvsay, whether or not the connect commands are
  // sent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Settings settings;
    settings.QVExecCMD = "x";
    settings.QVPort = 99;
    settings.ACMode = c.ac_mode;
    settings.ChAction = c.ch_action;
    EXPECT_EQ(SetupCommands(settings, "9", "T", "A"), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Text from outside inside commands

TEST(CommandsTest, OutsideTextCannotCloseItsQuotedWord) {
  Settings settings;
  using namespace std::string_literals;
  // The text contains double quotes, CR, LF and a NUL byte, each of which could end a quoted word.
  const std::string hostile = "x\" ; quit ; say \"\r\nrcon_password 1\0z"s;
  // The double quotes, CR, LF and NUL are dropped rather than escaped, so everything left stays
  // inside one quoted word.
  EXPECT_EQ(Say(hostile + ": Could not be QV authenticated."),
            "say \"x ; quit ; say rcon_password 1z: Could not be QV authenticated.\"");
  // RenameCommand puts the [NOQV] prefix and a blank before the cleaned name.
  EXPECT_EQ(RenameCommand(settings, "7", hostile), R"(hlg_clexec "#7" "name \'[NOQV] x ; quit ; say rcon_password 1z\'")");
  EXPECT_EQ(CmVote("Kick " + hostile + " ?", BanId(5, "123")),
            R"(cm_vote "Kick x ; quit ; say rcon_password 1z ?" "Yes" "banid 5 123 kick" "No" "")");
  // Every other byte, blanks, semicolons and apostrophes included, stays.
  EXPECT_EQ(QuotedText("a;b 'c' \\d\x01\xff"), "a;b 'c' \\d\x01\xff");
}

TEST(CommandsTest, RestoreGivesBackTheOwnNameLessThePrefixes) {
  Settings settings;
  struct Case {
    const char* fault;
    const char* name;
    const char* restored;
  } cases[] = {
      {"PrefixAndBlankGo", "[NOQV] Bob", "Bob"},
      {"DoubledPrefixGoesTwice", "[NOQV] Bob[NOQV]", "Bob"},
      {"PrefixInsideTheNameGoes", "Bo[NOQV]b", "Bob"},
      {"OtherCaseStays", "[noqv] Bob", "[noqv] Bob"},
      {"ControlBytesAroundAreTrimmed", "\t[NOQV]\x01 Bob \x7f", "Bob \x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // RestoredName removes every [NOQV], matching case exactly, and then trims blanks and control
    // bytes from both ends. DEL is kept, as the last row shows.
    EXPECT_EQ(RestoredName(c.name), c.restored);
  }
  // The quotes around the name are dropped as well.
  EXPECT_EQ(RestoreCommand(settings, "3", "[NOQV] \"Bob\""), R"(hlg_clexec "#3" "name \'Bob\'")");
}

TEST(CommandsTest, FixedCommandsHaveTheirExactTexts) {
  Settings settings;
  settings.QVExecCMD = "x";
  EXPECT_EQ(BanId(0, "4711"), "banid 0 4711 kick");
  EXPECT_EQ(SvContact(""), "sv_contact \"\"");
  // ConsoleMessageCommand clears the console before echoing the message.
  EXPECT_EQ(ConsoleMessageCommand(settings, "9", "Install QV: http://h/p"), R"(x "#9" "clear; echo \'Install QV: http://h/p\'")");
}

// ---------------------------------------------------------------------------
// File names and pages

TEST(EscapeTest, IdsBecomeFileNamePartsThatStayInTheDayDirectory) {
  struct Case {
    const char* fault;
    std::string id;
    std::string safe;
  } cases[] = {
      {"PlainIdUnchanged", "123456", "123456"},
      {"SlashCannotLeave", "../../etc/x", "..%2F..%2Fetc%2Fx"},
      {"BackslashEscaped", "a\\b", "a%5Cb"},
      {"DotAloneEscaped", ".", "%2E"},
      {"DotDotEscaped", "..", "%2E%2E"},
      {"DotsInsideStay", "a..b", "a..b"},
      {"ControlBytesEscaped", std::string("a\0\n\x7f", 4), "a%00%0A%7F"},
      {"PercentEscapedSoNamesCannotCollide", "%2F", "%252F"},
      {"HighBytesStay", "\xc3\xa9", "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // SafeFileNamePart writes slash, backslash, control bytes, DEL and percent as %XX, and escapes
    // a name that is just "." or ".." in full. Inner dots and high bytes stay. Escaping percent
    // keeps a literal "%2F" from matching an escaped slash.
    EXPECT_EQ(SafeFileNamePart(c.id), c.safe);
  }
}

TEST(EscapeTest, PageTextAndLinksCarryNoMarkup) {
  // HtmlEscape turns all five markup characters into entities.
  EXPECT_EQ(HtmlEscape("<img src=x onerror=alert(1)> & \"'"),
            "&lt;img src=x onerror=alert(1)&gt; &amp; &quot;&#39;");
  // UrlEncodeFileName escapes the percent sign, hash and question mark, and leaves the underscores
  // alone.
  EXPECT_EQ(UrlEncodeFileName("20261212_1%2F2_13040dwin_#?.jpg"), "20261212_1%252F2_13040dwin_%23%3F.jpg");
}

}  // namespace
}  // namespace deriredi
