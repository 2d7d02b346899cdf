#include "core/report.h"

#include <cstdio>

namespace deriredi {

std::string FormatTimeStamp(const RegionalFormats& formats, DateTime now) {
  const LocalTime t = DecodeDateTime(now);
  std::string text = "[" + FormatShortDate(formats, t);
  // At exactly midnight the time is left out and the stamp is a bare date;
  // log readers that split stamps into date and time expect this form.
  if (t.hour != 0 || t.minute != 0 || t.second != 0) {
    text += " ";
    text += FormatLongTime(formats, t);
  }
  text += "] ";
  return text;
}

std::string DateDigits(DateTime now) {
  const LocalTime t = DecodeDateTime(now);
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", t.year, t.month, t.day);
  return text;
}

Report::Report(Env& env, std::string shots_dir) : env_(env), shots_dir_(std::move(shots_dir)) {}

std::string Report::TimeStampPrefix() const { return FormatTimeStamp(env_.Formats(), env_.Now()); }

std::string Report::DayDirectory() const {
  const std::string day = shots_dir_ + DateDigits(env_.Now());
  // Another thread may create either directory at the same moment; a failed
  // creation is harmless, and a missing parent leaves later writes failing
  // silently.
  if (!env_.DirectoryExists(shots_dir_)) env_.CreateDir(shots_dir_);
  if (!env_.DirectoryExists(day)) env_.CreateDir(day);
  return day + "/";
}

std::string Report::DailyLogPath() const { return DayDirectory() + kLogFileName; }

void Report::AppendLineToFile(const std::string& path, std::string_view line) const {
  if (line.empty()) return;
  std::string text;
  text.reserve(line.size() + 2);
  text.append(line);
  text.append("\r\n");
  env_.AppendToFile(path, text);
}

void Report::CountIfError(std::string_view line) const {
  const bool error = line.find("ERROR") != std::string_view::npos || line.ends_with("\" (b)") ||
                     line.ends_with("\" (c)") || line.ends_with("\" (d)") || line.ends_with("\" (e)");
  if (error) ++errors_;
}

void Report::ConsoleAndLog(const std::string& path, std::string_view line) const {
  if (line.empty()) return;
  CountIfError(line);
  env_.WriteLine(line);
  AppendLineToFile(path, line);
}

void Report::ReportServiceError(const std::string& peer_address, std::string_view message) const {
  std::string line = TimeStampPrefix();
  line += peer_address;
  line += ": \"";
  line += message;
  line += "\" (b)";
  Console(line);
}

void Report::Console(std::string_view line) const {
  CountIfError(line);
  env_.WriteLine(line);
}

}  // namespace deriredi
