// deriredi-shotcheck: tells for each stored screenshot whether its name
// matches its content, and with the installation's key file also shows
// what its trailer records. Run by the operator, never by the service.

#include <iostream>
#include <string>
#include <vector>

#include "app/load_configuration.h"
#include "core/config.h"
#include "platform/env.h"
#include "shotcheck/shot_check.h"

namespace deriredi {
namespace {

// Printed to stdout by --help; the exit statuses it lists are the ones Run returns.
constexpr const char kUsage[] =
    R"(Usage: deriredi-shotcheck [--key-file FILE] SCREENSHOT...

Tells for each screenshot stored by DERiredi whether its name matches its
content: the 8 hexadecimal digits before ".jpg" are the CRC-32 of the whole
file XOR 6D2B9F14. A file that was changed or renamed fails, and so does one
stored without a trailer (no blacklist-network credentials), whose digits
are random.

  --key-file FILE   the installation's key file (bl-qv.key): also open each
                    screenshot's trailer and show what it records
  --help            show this text

Exit status: 0 when every file passes, 1 when any fails, 2 on a usage error.
)";

constexpr int kFailure = 1;
constexpr int kUsageError = 2;

// Writes the message to stderr and returns the usage status; an unreadable key file takes this
// path too.
int UsageError(const std::string& message) {
  std::cerr << "deriredi-shotcheck: " << message << "\nTry 'deriredi-shotcheck --help'.\n";
  return kUsageError;
}

int Run(const std::vector<std::string>& args) {
  std::string key_file;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    // Help stops parsing wherever it stands, unless an earlier argument has already returned an
    // error.
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (args[i] == "--key-file") {
      if (i + 1 >= args.size()) return UsageError("--key-file needs a value");
      // The value is taken even when it starts with "-"; if --key-file is repeated, the last one
      // is kept.
      key_file = args[++i];
    } else if (args[i].starts_with("-") && args[i] != "-") {
      return UsageError("unknown option " + args[i]);
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.empty()) return UsageError("no screenshot named");

  Env& env = *DefaultEnv();
  int32_t key_number = 0;
  // The key file is read and checked once, before any screenshot, so a bad one ends the run with
  // status 2 instead of failing every file.
  if (!key_file.empty()) {
    std::string bytes;
    Settings credentials;
    // The file is capped at kMaxKeyFileSize and descrambled before its credentials are parsed.
    if (!shotcheck::ReadFileAtMost(env, key_file, kMaxKeyFileSize, &bytes) ||
        !ReadCredentials(DescrambleKeyFile(bytes), &credentials)) {
      return UsageError(key_file + " is not a readable key file");
    }
    // Only the key number is kept; CheckFile gets a pointer to it, or null when no key file was
    // named, which limits it to the name check.
    key_number = credentials.KeyNumber;
  }
  bool all_ok = true;
  for (const std::string& file : files) {
    const shotcheck::FileReport report = shotcheck::CheckFile(env, file, key_file.empty() ? nullptr : &key_number);
    std::cout << report.lines;
    // Every file is checked and printed, even after one has failed.
    all_ok = all_ok && report.ok;
  }
  std::cout.flush();
  return all_ok ? 0 : kFailure;
}

}  // namespace
}  // namespace deriredi

// argv[0] is skipped, so Run sees only the arguments.
int main(int argc, char** argv) { return deriredi::Run(std::vector<std::string>(argv + 1, argv + argc)); }
