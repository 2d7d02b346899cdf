// Which entries of a ShotsDir are day directories, and which of them are old
// enough to go. Pure functions; the file system is in prune_fs.h.
//
// The service keeps each day's log, screenshots and galleries in a
// directory ShotsDir/yyyymmdd/ and never deletes anything; the operator's
// deriredi-prune removes the day directories older than a number of days.
// Only real directories whose name is exactly eight digits forming a valid
// date qualify: a file or a symbolic link named like a day, or a directory
// named 20261301, is never touched.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace deriredi::prune {

// The day number (days since 1970-01-01) of a name "yyyymmdd" that is a
// valid Gregorian date from year 1 on; nullopt for any other name.
std::optional<int64_t> DayNumberOf(std::string_view name);

// An entry of ShotsDir, as the file system lists it (symbolic links are
// not followed).
struct DirEntry {
  enum class Kind { kDirectory, kSymlink, kFile, kOther };
  std::string name;
  Kind kind = Kind::kOther;
};

// What a prune does with the entries of one ShotsDir.
struct PrunePlan {
  std::vector<std::string> remove;  // day directories older than the limit, oldest first
  // Entries named like a day (eight digits) that are left alone, each with
  // the reason; entries with other names are not mentioned.
  std::vector<std::pair<std::string, std::string>> left;
};

// Day directories dated more than keep_days days before today go (with
// keep_days 0, every day before today); today's and later ones stay.
PrunePlan PlanPrune(const std::vector<DirEntry>& entries, int64_t today, int keep_days);

}  // namespace deriredi::prune
