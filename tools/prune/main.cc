// deriredi-prune: removes the day directories of a ShotsDir (yyyymmdd/,
// each with that day's log, screenshots and galleries) older than a number
// of days. The service itself never deletes anything; over weeks of
// unattended running the operator (or the deriredi-prune@ timer) runs this.
//
// A dry run unless --delete is given. Only real directories named with a
// valid date are ever removed (day_names.h); links are never followed
// (prune_fs.h).

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/report.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/profile.h"
#include "prune/day_names.h"
#include "prune/prune_fs.h"

namespace deriredi::prune {
namespace {

constexpr const char kUsage[] =
    R"(Usage: deriredi-prune [--keep-days N] [--delete] [--today YYYYMMDD] [SHOTSDIR]

Removes the day directories (SHOTSDIR/yyyymmdd/, each with that day's log,
screenshots and galleries) dated more than N days before today. Without
--delete it only lists what it would remove and changes nothing.

  SHOTSDIR          the base directory of the day directories (default: the
                    ShotsDir of ./DERiredi.ini, read as the service reads it)
  --keep-days N     keep today and the N days before it (default 30)
  --delete          remove the older day directories
  --today YYYYMMDD  take this date as today (default: the local date)

Only real directories named with a valid date are removed; files, symbolic
links and directories with other names are left alone, and a symbolic link
inside a day directory is removed as a link, never followed.

Exit status: 0 on success, 1 when SHOTSDIR cannot be read or a directory
could not be removed completely, 2 on a usage error.
)";

// Default for --keep-days: today and the 30 days before it are kept.
constexpr int kDefaultKeepDays = 30;
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

// remove is set only by --delete; without it the run is a dry run. today and shots_dir stay unset
// unless given on the command line.
struct Options {
  int keep_days = kDefaultKeepDays;
  bool remove = false;
  std::optional<std::string> today;
  std::optional<std::string> shots_dir;
  bool help = false;
};

// Returns status so callers can return it directly; only usage errors add the --help hint.
int Fail(const std::string& message, int status = kFailure) {
  std::cerr << "deriredi-prune: " << message << "\n";
  if (status == kUsageError) std::cerr << "Try 'deriredi-prune --help'.\n";
  return status;
}

// False with a message in *error on an unknown option or a bad value.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A value option as the last argument fails its branch below and is reported as an unexpected
    // argument.
    const bool has_value = i + 1 < args.size();
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--delete") {
      options->remove = true;
    } else if (arg == "--keep-days" && has_value) {
      int32_t days = 0;
      // Rejects non-numbers and negatives; 0 keeps only today and later dates.
      if (!ParseInteger32(args[++i], &days) || days < 0) {
        *error = "--keep-days needs a number of days, 0 or more";
        return false;
      }
      options->keep_days = days;
    } else if (arg == "--today" && has_value) {
      // Not checked here; Run validates it through DayNumberOf. A second --today replaces the
      // first.
      options->today = args[++i];
    } else if (!arg.empty() && arg[0] != '-' && !options->shots_dir) {
      options->shots_dir = arg;
    } else {
      *error = "unexpected argument \"" + arg + "\"";
      return false;
    }
  }
  return true;
}

// The ShotsDir the service uses in this working directory.
bool ConfiguredShotsDir(Env& env, std::string* shots_dir, std::string* error) {
  std::string ini;
  // The configuration file is looked up in the working directory, as the service does.
  if (!env.ReadFile(kConfigFileName, &ini)) {
    *error = std::string("no ./") + kConfigFileName + " here: name the SHOTSDIR";
    return false;
  }
  *shots_dir = ReadSettings(Profile::Parse(ini)).ShotsDir;
  return true;
}

// base without its trailing slashes ("/" stays).
std::string WithoutTrailingSlashes(std::string base) {
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

int Prune(const std::string& base, int64_t today, const Options& options) {
  std::vector<DirEntry> entries;
  std::string error;
  // error already holds the path from ListEntries.
  if (!ListEntries(base, &entries, &error)) return Fail("cannot read " + error);
  const PrunePlan plan = PlanPrune(entries, today, options.keep_days);
  // Avoids printing "//name" when base is the root.
  const std::string prefix = base == "/" ? base : base + "/";
  for (const auto& [name, reason] : plan.left) std::cout << "left alone " << prefix << name << ": " << reason << "\n";

  int status = 0;
  for (const std::string& name : plan.remove) {
    if (!options.remove) {
      std::cout << "would remove " << prefix << name << "\n";
    } else if (RemoveDayDirectory(base, name, &error)) {
      std::cout << "removed " << prefix << name << "\n";
    } else {
      // One failure sets status 1 but the remaining directories are still tried.
      status = Fail("could not remove " + prefix + name + " completely: " + error);
    }
  }
  // count is used only in the dry-run summary; a real run prints one line per directory instead.
  const std::string count = std::to_string(plan.remove.size()) + " day director" +
                            (plan.remove.size() == 1 ? "y" : "ies") + " older than " +
                            std::to_string(options.keep_days) + " days";
  if (plan.remove.empty()) {
    std::cout << "No day directory older than " << options.keep_days << " days in " << base << ".\n";
  } else if (!options.remove) {
    std::cout << count << " in " << base << "; run with --delete to remove them.\n";
  }
  return status;
}

int Run(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  if (!ParseOptions(args, &options, &error)) return Fail(error, kUsageError);
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }
  Env& env = *DefaultEnv();
  // Without --today the local date comes from the Env clock as eight digits.
  const std::string today_text = options.today.value_or(DateDigits(env.Now()));
  const std::optional<int64_t> today = DayNumberOf(today_text);
  // The date check also covers the default date, though the message names --today.
  if (!today) return Fail("--today needs a date written yyyymmdd, not \"" + today_text + "\"", kUsageError);
  std::string shots_dir;
  if (options.shots_dir) {
    shots_dir = *options.shots_dir;
  } else if (!ConfiguredShotsDir(env, &shots_dir, &error)) {
    return Fail(error);
  }
  // Slashes are trimmed so that printed paths are "base/name".
  return Prune(WithoutTrailingSlashes(shots_dir), *today, options);
}

}  // namespace
}  // namespace deriredi::prune

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return deriredi::prune::Run(args);
}
