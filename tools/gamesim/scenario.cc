/*
 * Parses scenario text into time-ordered ScenarioEvents, and supplies the default player joins and
 * the format help. ParseScenario splits the text into lines, skips blanks and # comments, and
 * hands each line to ParseLine, which checks the "at <seconds> <verb>" form, looks the verb up in
 * kEventForms, strips a join's name=value options and checks the word count before FillEvent
 * validates and stores the arguments. The first bad line stops parsing with its line number in the
 * error.
 */
#include "gamesim/scenario.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>

#include "gamesim/command_line.h"
#include "platform/env.h"

namespace deriredi::gamesim {
namespace {

bool ParseInt(std::string_view text, int* value) {
  // from_chars rejects a leading '+', so it is stripped here, while a '-' passes through and
  // negatives parse; the whole text must be consumed and an out-of-range value fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, *value);
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whole or decimal seconds, not negative.
bool ParseSeconds(std::string_view text, double* seconds) {
  // Example: "2.5" gives whole 2, fraction 5 and scale 10, so 2.5, and "1.050" gives 1 + 50/1000 =
  // 1.05; ".5", "3." and anything with '-' are refused.
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (!AllDigits(whole) || whole.size() > 9) return false;
  if (dot != std::string_view::npos && (!AllDigits(fraction) || fraction.size() > 6)) return false;
  int whole_value = 0;
  int fraction_value = 0;
  // Digits and lengths are already checked and 999,999,999 fits an int, so these parses cannot
  // fail.
  ParseInt(whole, &whole_value);
  if (!fraction.empty()) ParseInt(fraction, &fraction_value);
  double scale = 1;
  for (size_t i = 0; i < fraction.size(); ++i) scale *= 10;
  *seconds = whole_value + fraction_value / scale;
  return true;
}

bool ValidAddress(std::string_view text) {
  // Splits at the first colon; a second colon lands in the port text and fails ParseInt, and the
  // port must be 1 to 65535.
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  uint32_t address = 0;
  int port = 0;
  return ParseIpv4(text.substr(0, colon), &address) && ParseInt(text.substr(colon + 1), &port) && port > 0 &&
         port <= 65535;
}

// The events a scenario line may name, with the number of words after the
// event's name each takes and its form for messages.
struct EventForm {
  const char* verb;
  EventKind kind;
  // least and most count the words after the verb, name included, once a join's options are
  // removed: a join needs name, WON ID and address and may add frags and ping.
  size_t least;
  size_t most;
  const char* usage;
};

constexpr EventForm kEventForms[] = {
    {"join", EventKind::kJoin, 3, 5,
     "join \"<name>\" <wonid> <ip:port> [<frags> [<ping>]] [client=<kind>] [vote=yes|no]"},
    {"bot", EventKind::kBot, 1, 2, "bot \"<name>\" [<frags>]"},
    {"hltv", EventKind::kHltv, 2, 2, "hltv \"<name>\" <ip:port>"},
    {"leave", EventKind::kLeave, 1, 1, "leave \"<name>\""},
    {"frags", EventKind::kFrags, 2, 2, "frags \"<name>\" <n>"},
    {"map", EventKind::kMap, 1, 1, "map <mapname>"},
    {"down", EventKind::kDown, 1, 1, "down <seconds>"},
    {"votes", EventKind::kVotes, 1, 1, "votes yes|no"},
};

// One name=value word after a join's address. Returns an error text,
// empty when it is right.
std::string ApplyJoinOption(const std::string& word, ScenarioEvent* event) {
  // Only words holding '=' reach here, so equals is never npos; the key is what precedes the first
  // '=' and the value everything after it.
  const size_t equals = word.find('=');
  const std::string key = word.substr(0, equals);
  const std::string value = word.substr(equals + 1);
  if (key == "client") {
    if (!qvclient::ParseClientKind(value, &event->client)) {
      return "client must be one of " + qvclient::ClientKindList() + ": " + value;
    }
    return std::string();
  }
  if (key == "vote") {
    if (value != "yes" && value != "no") return "vote must be yes or no: " + value;
    event->vote = value == "yes" ? VoteAnswer::kYes : VoteAnswer::kNo;
    return std::string();
  }
  return "unknown option " + key + " (client=, vote=)";
}

// Takes the name=value words after a join's address out of args.
std::string TakeJoinOptions(std::vector<std::string>* args, ScenarioEvent* event) {
  // Starting at 3 keeps the name, WON ID and address from being read as options; after an erase
  // the next word slides into index i, so i advances only past plain words, and a repeated key
  // overrides the earlier one.
  for (size_t i = 3; i < args->size();) {
    if ((*args)[i].find('=') == std::string::npos) {
      ++i;
      continue;
    }
    const std::string problem = ApplyJoinOption((*args)[i], event);
    if (!problem.empty()) return problem;
    args->erase(args->begin() + static_cast<std::ptrdiff_t>(i));
  }
  return std::string();
}

// Checks the arguments of an event (their count is right) and fills the
// event. Returns an error text, empty when they are right.
std::string FillEvent(const std::vector<std::string>& args, ScenarioEvent* event) {
  // ParseLine checked the word count first, so args[0] up to args[least - 1] exist; kFrags needs
  // two words, so only a bot's frags are optional.
  switch (event->kind) {
    case EventKind::kJoin:
      if (!AllDigits(args[1]) || args[1].size() > 10) return "WON ID must be decimal digits: " + args[1];
      if (!ValidAddress(args[2])) return "address must be a.b.c.d:port: " + args[2];
      event->won_id = args[1];
      event->address = args[2];
      if (args.size() > 3 && !ParseInt(args[3], &event->number)) return "frags must be a number: " + args[3];
      if (args.size() > 4 && (!ParseInt(args[4], &event->ping) || event->ping < 0 || event->ping > 9999)) {
        return "ping must be 0 to 9999: " + args[4];
      }
      break;
    case EventKind::kBot:
    case EventKind::kFrags:
      if (args.size() > 1 && !ParseInt(args[1], &event->number)) return "frags must be a number: " + args[1];
      break;
    case EventKind::kHltv:
      if (!ValidAddress(args[1])) return "address must be a.b.c.d:port: " + args[1];
      event->address = args[1];
      break;
    case EventKind::kLeave:
    case EventKind::kMap:
      break;
    case EventKind::kDown:
      // down and votes return before the name checks, since their one word is a duration or
      // yes/no, and event->name is not set.
      if (!ParseInt(args[0], &event->number) || event->number <= 0) return "down needs a positive number of seconds";
      return std::string();
    case EventKind::kVotes:
      if (args[0] != "yes" && args[0] != "no") return "expected votes yes|no";
      event->number = args[0] == "yes" ? 1 : 0;
      return std::string();
  }
  // Every other kind, map included, takes its first word as the name, so a map name is held to the
  // same non-empty and length rules.
  event->name = args[0];
  if (event->name.empty()) return "the name is empty";
  if (event->name.size() > kMaxNameLength) return "the name is longer than 31 bytes";
  return std::string();
}

// One non-empty, non-comment line. Returns an error text, empty on success.
std::string ParseLine(std::string_view line, ScenarioEvent* event) {
  std::vector<std::string> words = SplitWords(line);
  if (words.size() < 3 || words[0] != "at") return "expected: at <seconds> <event> ...";
  if (!ParseSeconds(words[1], &event->at)) return "not a time in seconds: " + words[1];
  const EventForm* form = nullptr;
  for (const EventForm& candidate : kEventForms) {
    if (words[2] == candidate.verb) form = &candidate;
  }
  if (form == nullptr) return "unknown event: " + words[2];
  // Drops "at", the time and the verb, so words begins with the event's first argument, as
  // TakeJoinOptions and FillEvent expect.
  words.erase(words.begin(), words.begin() + 3);
  if (form->kind == EventKind::kJoin) {
    const std::string problem = TakeJoinOptions(&words, event);
    if (!problem.empty()) return problem;
  }
  // Checked after options are removed, so client= and vote= never count toward a join's five
  // words.
  if (words.size() < form->least || words.size() > form->most) return std::string("expected ") + form->usage;
  event->kind = form->kind;
  return FillEvent(words, event);
}

}  // namespace

bool ParseScenario(std::string_view text, std::vector<ScenarioEvent>* events, std::string* error) {
  std::vector<ScenarioEvent> parsed;
  int number = 0;
  while (!text.empty()) {
    // A last line with no LF runs to the end of the text; min turns npos into the size and keeps
    // remove_prefix in range.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // Counted before the skips, so blank and comment lines still advance the number an error
    // reports.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t first = line.find_first_not_of(" \t");
    // A line of only blanks and tabs, or one whose first non-blank is #, is skipped.
    if (first == std::string_view::npos || line[first] == '#') continue;
    ScenarioEvent event;
    event.line = number;
    const std::string problem = ParseLine(line, &event);
    if (!problem.empty()) {
      *error = "line " + std::to_string(number) + ": " + problem;
      return false;
    }
    parsed.push_back(std::move(event));
  }
  // Stable, so events due at the same second keep the order of the file.
  std::stable_sort(parsed.begin(), parsed.end(),
                   [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.at < b.at; });
  *events = std::move(parsed);
  return true;
}

std::vector<ScenarioEvent> DefaultPlayers(int count) {
  static const char* const kNames[] = {"Alice", "Bob", "Carol", "Dave", "Erin", "Frank", "Grace", "Heidi"};
  std::vector<ScenarioEvent> events;
  for (int i = 0; i < count; ++i) {
    ScenarioEvent event;
    event.kind = EventKind::kJoin;
    event.name = i < 8 ? kNames[i] : "Player" + std::to_string(i + 1);
    event.won_id = std::to_string(100001 + i);
    event.address = "127.0.0.1:" + std::to_string(27005 + i);
    event.number = (i * 7) % 25;
    events.push_back(std::move(event));
  }
  return events;
}

std::string ScenarioFormatHelp() {
  return "Scenario file: one event per line; blank lines and lines starting with # are\n"
         "skipped. Times are seconds after the start. Quote names that hold blanks.\n"
         "  at <s> join \"<name>\" <wonid> <ip:port> [<frags> [<ping>]] [client=<kind>] [vote=yes|no]\n"
         "  at <s> bot \"<name>\" [<frags>]\n"
         "  at <s> hltv \"<name>\" <ip:port>\n"
         "  at <s> leave \"<name>\"\n"
         "  at <s> frags \"<name>\" <n>\n"
         "  at <s> map <mapname>\n"
         "  at <s> down <seconds>      (the server answers nothing for that long)\n"
         "  at <s> votes yes|no        (how later votes end unless their player chose)\n"
         "Events find players by the name they joined with, even after a rename.\n"
         "client= gives the player an anti-cheat client, started when the service runs\n"
         "quelvar on the player's console: " +
         qvclient::ClientKindList() +
         " (default none).\n"
         "vote= is how a vote about this player ends.\n";
}

}  // namespace deriredi::gamesim
