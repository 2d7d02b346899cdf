#include "platform/regional_formats.h"

#include <cstdio>
#include <string_view>

namespace deriredi {
namespace {

using Kind = FormatToken::Kind;

void AddLiteral(std::vector<FormatToken>* tokens, std::string_view text) {
  if (text.empty()) return;
  if (!tokens->empty() && tokens->back().kind == Kind::kLiteral) {
    tokens->back().text.append(text);
    return;
  }
  tokens->push_back(FormatToken{Kind::kLiteral, true, std::string(text)});
}

void AddField(std::vector<FormatToken>* tokens, Kind kind, bool pad) {
  tokens->push_back(FormatToken{kind, pad, {}});
}

// Drops one blank that stood before a conversion that is left out, so that
// "%H:%M:%S %Z %p" does not come out with two blanks in a row.
void DropBlankBefore(std::vector<FormatToken>* tokens) {
  if (tokens->empty() || tokens->back().kind != Kind::kLiteral) return;
  std::string& text = tokens->back().text;
  if (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  if (text.empty()) tokens->pop_back();
}

// Turns a strftime-style format into tokens. Composite conversions (%D, %F,
// %T, %R, %r, %x, %X) are expanded; conversions without a place in a date
// or a time (time zones, week numbers, ...) are left out. The C library
// pads %e, %k and %l with a blank; a time stamp shows them without one.
void Tokenize(std::string_view format, const LocaleTimeInfo& info, int depth,
              std::vector<FormatToken>* tokens, bool* lower_ampm) {
  if (depth > 3) return;  // a locale that refers to itself
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      AddLiteral(tokens, format.substr(i, 1));
      continue;
    }
    // Flags: '-' and '_' ask for no zero, '0' for one; widths are ignored.
    int flag_pad = -1;
    ++i;
    while (i < format.size() && (format[i] == '-' || format[i] == '_' || format[i] == '0' ||
                                 format[i] == '^' || format[i] == '#' || (format[i] >= '1' && format[i] <= '9'))) {
      if (format[i] == '-' || format[i] == '_') flag_pad = 0;
      if (format[i] == '0' && flag_pad == -1) flag_pad = 1;
      ++i;
    }
    if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
    if (i >= format.size()) break;
    const bool pad = flag_pad != 0;
    const bool pad_blank_padded = flag_pad == 1;
    switch (format[i]) {
      case 'd': AddField(tokens, Kind::kDay, pad); break;
      case 'e': AddField(tokens, Kind::kDay, pad_blank_padded); break;
      case 'm': AddField(tokens, Kind::kMonth, pad); break;
      case 'y': AddField(tokens, Kind::kYear2, pad); break;
      case 'Y': AddField(tokens, Kind::kYear4, true); break;
      case 'b':
      case 'h': AddField(tokens, Kind::kMonthAbbrev, true); break;
      case 'B': AddField(tokens, Kind::kMonthName, true); break;
      case 'a': AddField(tokens, Kind::kDayAbbrev, true); break;
      case 'A': AddField(tokens, Kind::kDayName, true); break;
      case 'H': AddField(tokens, Kind::kHour24, pad); break;
      case 'k': AddField(tokens, Kind::kHour24, pad_blank_padded); break;
      case 'I': AddField(tokens, Kind::kHour12, pad); break;
      case 'l': AddField(tokens, Kind::kHour12, pad_blank_padded); break;
      case 'M': AddField(tokens, Kind::kMinute, true); break;
      case 'S': AddField(tokens, Kind::kSecond, true); break;
      case 'P':
        if (lower_ampm != nullptr) *lower_ampm = true;
        [[fallthrough]];
      case 'p': AddField(tokens, Kind::kAmPm, true); break;
      case 'D': Tokenize("%m/%d/%y", info, depth + 1, tokens, lower_ampm); break;
      case 'F': Tokenize("%Y-%m-%d", info, depth + 1, tokens, lower_ampm); break;
      case 'T': Tokenize("%H:%M:%S", info, depth + 1, tokens, lower_ampm); break;
      case 'R': Tokenize("%H:%M", info, depth + 1, tokens, lower_ampm); break;
      case 'r': {
        // Both sides are views: a std::string on one side would make the
        // result a temporary copy that is gone before it is read.
        const std::string_view ampm = info.time_format_ampm.empty() ? std::string_view("%I:%M:%S %p")
                                                                    : std::string_view(info.time_format_ampm);
        Tokenize(ampm, info, depth + 1, tokens, lower_ampm);
        break;
      }
      case 'x': Tokenize(info.date_format, info, depth + 1, tokens, lower_ampm); break;
      case 'X': Tokenize(info.time_format, info, depth + 1, tokens, lower_ampm); break;
      case 't': AddLiteral(tokens, "\t"); break;
      case '%': AddLiteral(tokens, "%"); break;
      default: DropBlankBefore(tokens); break;  // %Z, %z, %n, %j, %U, ...: no place in a time stamp
    }
  }
}

// Removes blanks that a left-out conversion leaves at either end.
void TrimLiterals(std::vector<FormatToken>* tokens) {
  while (!tokens->empty() && tokens->back().kind == Kind::kLiteral) {
    std::string& text = tokens->back().text;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    if (!text.empty()) break;
    tokens->pop_back();
  }
  while (!tokens->empty() && tokens->front().kind == Kind::kLiteral) {
    std::string& text = tokens->front().text;
    const size_t start = text.find_first_not_of(" \t");
    if (start != std::string::npos) {
      text.erase(0, start);
      break;
    }
    tokens->erase(tokens->begin());
  }
}

bool HasKind(const std::vector<FormatToken>& tokens, Kind kind) {
  for (const FormatToken& token : tokens) {
    if (token.kind == kind) return true;
  }
  return false;
}

// The long time always shows hours, minutes and seconds. A locale whose
// time format has no seconds gets them after the minutes, with the
// separator that stands between its hours and minutes; one without hours
// or minutes gets the C locale's time.
void EnsureHourMinuteSecond(std::vector<FormatToken>* tokens) {
  if ((!HasKind(*tokens, Kind::kHour24) && !HasKind(*tokens, Kind::kHour12)) || !HasKind(*tokens, Kind::kMinute)) {
    tokens->clear();
    Tokenize("%H:%M:%S", LocaleTimeInfo{}, 0, tokens, nullptr);
    return;
  }
  if (HasKind(*tokens, Kind::kSecond)) return;
  std::string separator = ":";
  for (size_t i = 0; i + 2 < tokens->size(); ++i) {
    const Kind kind = (*tokens)[i].kind;
    if ((kind == Kind::kHour24 || kind == Kind::kHour12) && (*tokens)[i + 1].kind == Kind::kLiteral &&
        (*tokens)[i + 2].kind == Kind::kMinute) {
      separator = (*tokens)[i + 1].text;
    }
  }
  for (size_t i = 0; i < tokens->size(); ++i) {
    if ((*tokens)[i].kind == Kind::kMinute) {
      tokens->insert(tokens->begin() + static_cast<long>(i) + 1,
                     {FormatToken{Kind::kLiteral, true, separator}, FormatToken{Kind::kSecond, true, {}}});
      return;
    }
  }
}

// A 12-hour clock needs its markers: without them 11 in the morning and 11
// at night would read the same. A locale that names none gets the 24-hour
// clock instead, and the markers' places are dropped with one blank.
void UseTwentyFourHoursWithoutMarkers(std::vector<FormatToken>* tokens) {
  std::vector<FormatToken> kept;
  for (FormatToken token : *tokens) {
    if (token.kind == Kind::kAmPm) {
      DropBlankBefore(&kept);
      continue;
    }
    if (token.kind == Kind::kHour12) token.kind = Kind::kHour24;
    if (token.kind == Kind::kLiteral) {
      AddLiteral(&kept, token.text);  // joins the blanks around a dropped marker
    } else {
      kept.push_back(token);
    }
  }
  *tokens = std::move(kept);
}

std::string Number(int value, bool pad, int width) {
  char text[16];
  if (pad) {
    std::snprintf(text, sizeof text, "%0*d", width, value);
  } else {
    std::snprintf(text, sizeof text, "%d", value);
  }
  return text;
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Format(const RegionalFormats& formats, const std::vector<FormatToken>& tokens, const LocalTime& t) {
  std::string out;
  for (const FormatToken& token : tokens) {
    switch (token.kind) {
      case Kind::kLiteral: out += token.text; break;
      case Kind::kDay: out += Number(t.day, token.pad, 2); break;
      case Kind::kMonth: out += Number(t.month, token.pad, 2); break;
      case Kind::kYear2: out += Number(t.year % 100, token.pad, 2); break;
      case Kind::kYear4: out += Number(t.year, true, 4); break;
      case Kind::kMonthName: out += formats.month_names[(t.month + 11) % 12]; break;
      case Kind::kMonthAbbrev: out += formats.month_abbrevs[(t.month + 11) % 12]; break;
      case Kind::kDayName: out += formats.day_names[t.weekday % 7]; break;
      case Kind::kDayAbbrev: out += formats.day_abbrevs[t.weekday % 7]; break;
      case Kind::kHour24: out += Number(t.hour, token.pad, 2); break;
      case Kind::kHour12: out += Number(t.hour % 12 == 0 ? 12 : t.hour % 12, token.pad, 2); break;
      case Kind::kMinute: out += Number(t.minute, true, 2); break;
      case Kind::kSecond: out += Number(t.second, true, 2); break;
      case Kind::kAmPm: out += t.hour < 12 ? formats.am : formats.pm; break;
    }
  }
  return out;
}

LocaleTimeInfo CLocaleInfo() {
  LocaleTimeInfo info;
  info.month_names = {"January", "February", "March",     "April",   "May",      "June",
                      "July",    "August",   "September", "October", "November", "December"};
  info.month_abbrevs = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  info.day_names = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  info.day_abbrevs = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return info;
}

}  // namespace

RegionalFormats ParseRegionalFormats(const LocaleTimeInfo& info) {
  RegionalFormats formats;
  bool lower_ampm = false;
  Tokenize(info.date_format, info, 0, &formats.short_date, &lower_ampm);
  TrimLiterals(&formats.short_date);
  if (formats.short_date.empty()) Tokenize("%m/%d/%y", info, 0, &formats.short_date, &lower_ampm);

  lower_ampm = false;
  Tokenize(info.time_format, info, 0, &formats.long_time, &lower_ampm);
  if (info.am.empty() && info.pm.empty()) UseTwentyFourHoursWithoutMarkers(&formats.long_time);
  TrimLiterals(&formats.long_time);
  EnsureHourMinuteSecond(&formats.long_time);

  formats.am = lower_ampm ? AsciiLower(info.am) : info.am;
  formats.pm = lower_ampm ? AsciiLower(info.pm) : info.pm;
  formats.decimal_separator = info.decimal_point.empty() ? "." : info.decimal_point;
  formats.month_names = info.month_names;
  formats.month_abbrevs = info.month_abbrevs;
  formats.day_names = info.day_names;
  formats.day_abbrevs = info.day_abbrevs;
  return formats;
}

const RegionalFormats& CLocaleFormats() {
  static const RegionalFormats formats = ParseRegionalFormats(CLocaleInfo());
  return formats;
}

std::string FormatShortDate(const RegionalFormats& formats, const LocalTime& time) {
  return Format(formats, formats.short_date, time);
}

std::string FormatLongTime(const RegionalFormats& formats, const LocalTime& time) {
  return Format(formats, formats.long_time, time);
}

}  // namespace deriredi
