/*
 * Builds, as plain strings, the text of each command the service sends to the game server. Outside
 * text enters only through Quoted, which wraps QuotedText's output in double quotes. ClientExec
 * puts QVExecCMD and a quoted "#<userid>" in front of a quoted command line, and each per-player
 * builder forms its command line and hands it to ClientExec. SetupCommands picks from ACMode and
 * ChAction which of these commands a newly seen player gets.
 */
#include "core/commands.h"

#include "core/text.h"

namespace deriredi {
namespace {

constexpr std::string_view kNoClientPrefix = "[NOQV]";

// For example, the text a"b comes out as "ab", so the word can never be closed early.
std::string Quoted(std::string_view text) { return "\"" + QuotedText(text) + "\""; }

}  // namespace

std::string QuotedText(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (const char c : text) {
    // Every other byte is kept in its order, and empty text gives the empty string: `x" ; quit`
    // becomes `x ; quit`, which stays inside its quotes as one word.
    if (c != '"' && c != '\r' && c != '\n' && c != '\0') clean += c;
  }
  return clean;
}

std::string ClientExec(const Settings& settings, std::string_view user_id, std::string_view command_line) {
  // With QVExecCMD X and user id 12 this gives X "#12" "<command line>"; the user id loses the
  // same four bytes as any quoted text.
  return settings.QVExecCMD + " " + Quoted("#" + std::string(user_id)) + " " + Quoted(command_line);
}

std::string ConnectionCommand(const Settings& settings, std::string_view user_id, std::string_view token,
                              std::string_view announced_address) {
  // Token and announced address end up inside the quoted command line, so any double quote in them
  // is dropped with the rest.
  return ClientExec(settings, user_id,
                    "console 1; echo \\'qvserver" + std::string(token) + ":" + std::string(announced_address) + ":" +
                        std::to_string(settings.QVPort) + "\\'");
}

std::string StartClientCommand(const Settings& settings, std::string_view user_id) {
  return ClientExec(settings, user_id, "quelvar");
}

std::string DeactivateAliasCommand(const Settings& settings, std::string_view user_id, std::string_view alias) {
  return ClientExec(settings, user_id, "alias " + std::string(alias) + " \\'echo Command deactivated.\\'");
}

std::vector<std::string> SetupCommands(const Settings& settings, std::string_view user_id, std::string_view token,
                                       std::string_view announced_address) {
  std::vector<std::string> commands;
  // Settings of 0 or below send neither the connection command nor the client start.
  if (settings.ACMode > 0) {
    commands.push_back(ConnectionCommand(settings, user_id, token, announced_address));
    commands.push_back(StartClientCommand(settings, user_id));
  }
  // Kicked and banned players' clients could otherwise talk back.
  if (settings.ChAction == 3 || settings.ChAction == 4) {
    commands.push_back(DeactivateAliasCommand(settings, user_id, "qvin"));
    commands.push_back(DeactivateAliasCommand(settings, user_id, "qvsay"));
  }
  return commands;
}

std::string RenameCommand(const Settings& settings, std::string_view user_id, std::string_view name) {
  return ClientExec(settings, user_id, "name \\'" + std::string(kNoClientPrefix) + " " + std::string(name) + "\\'");
}

std::string RestoredName(std::string_view name) {
  // Each "[NOQV]" is removed wherever it stands before trimming, so "[NOQV] Bob" gives " Bob" and
  // then "Bob".
  return std::string(TrimControl(ReplaceAll(name, kNoClientPrefix, "")));
}

std::string RestoreCommand(const Settings& settings, std::string_view user_id, std::string_view name) {
  return ClientExec(settings, user_id, "name \\'" + RestoredName(name) + "\\'");
}

std::string ConsoleMessageCommand(const Settings& settings, std::string_view user_id, std::string_view message) {
  return ClientExec(settings, user_id, "clear; echo \\'" + std::string(message) + "\\'");
}

std::string Say(std::string_view text) { return "say " + Quoted(text); }

std::string BanId(int minutes, std::string_view won_id) {
  // The WON id goes in unquoted and unchanged.
  return "banid " + std::to_string(minutes) + " " + std::string(won_id) + " kick";
}

std::string CmVote(std::string_view question, std::string_view yes_command) {
  // The "No" answer carries the empty command "", so voting no runs nothing.
  return "cm_vote " + Quoted(question) + " \"Yes\" " + Quoted(yes_command) + " \"No\" \"\"";
}

std::string SvContact(std::string_view text) { return "sv_contact " + Quoted(text); }

}  // namespace deriredi
