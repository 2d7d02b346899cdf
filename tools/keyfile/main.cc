// deriredi-keyfile: writes the scrambled credentials file "bl-qv.key" that
// the service reads at start-up, and shows what an existing one holds.
//
// Run by the operator, never by the service. Files go through the Env; the
// composing, scrambling and reading are the service's own (core/config.h),
// so what this tool writes is exactly what the service will read.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/load_configuration.h"
#include "core/config.h"
#include "core/text.h"
#include "platform/env.h"

namespace deriredi {
namespace {

// Printed to standard output by --help, which then exits with 0.
constexpr const char kUsage[] =
    R"(Usage:
  deriredi-keyfile [--email ADDRESS] [--network-id ID] [--password PASSWORD]
                   [--key-number NUMBER] [--output FILE] [--force]
  deriredi-keyfile --from-text [--output FILE] [--force]
  deriredi-keyfile show [FILE] [--reveal]
  deriredi-keyfile --help

Writes the blacklist credentials file that DERiredi reads from its working
directory at start-up, or shows what such a file holds.

Writing:
  --email ADDRESS       e-mail address of the blacklist-service account
  --network-id ID       identity of this service in the blacklist network
                        (needs a key number other than 0)
  --password PASSWORD   password of the blacklist-service account; without
                        one the service keeps its blacklist checks off.
                        Other users may see command-line arguments: prefer
                        --from-text on a shared machine
  --key-number NUMBER   key number, decimal or hexadecimal after $ or 0x
                        (default 0)
  --from-text           take the whole descrambled text from standard input
                        as it is, instead of the options above
  --output FILE         the file to write (default ./bl-qv.key)
  --force               replace FILE when it exists already

Showing:
  show [FILE]           print whether FILE (default ./bl-qv.key) is valid
                        and the four credentials as the service reads them
  --reveal              print the password instead of hiding it

Exit status: 0 on success (for show: the file is valid), 1 on an error,
2 on a usage error.
)";

// The same statuses as the usage text: 1 for errors, 2 for usage errors.
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

// Returns status so that callers can write return Fail(...); only usage errors add the hint to run
// --help.
int Fail(const std::string& message, int status = kFailure) {
  std::cerr << "deriredi-keyfile: " << message << "\n";
  if (status == kUsageError) std::cerr << "Try 'deriredi-keyfile --help'.\n";
  return status;
}

// values is keyed by the option spelling, such as "--email"; operands holds the arguments that are
// not options.
struct Options {
  std::string command;  // "write" or "show"
  std::map<std::string, std::string> values;
  bool from_text = false;
  bool force = false;
  bool reveal = false;
  bool help = false;
  std::vector<std::string> operands;
};

// Parses the arguments into *options; returns a message on a usage error.
std::string ParseArguments(const std::vector<std::string>& args, Options* options) {
  // These options always consume the next argument as their value.
  static const char* const kValueOptions[] = {"--email", "--network-id", "--password", "--key-number", "--output"};
  size_t i = 0;
  options->command = "write";
  // "show" counts as the command only as the first argument; anywhere else it is an operand, which
  // RunWrite rejects.
  if (!args.empty() && args[0] == "show") {
    options->command = "show";
    i = 1;
  }
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--from-text") {
      options->from_text = true;
    } else if (arg == "--force") {
      options->force = true;
    } else if (arg == "--reveal") {
      options->reveal = true;
    } else if (std::find(std::begin(kValueOptions), std::end(kValueOptions), arg) != std::end(kValueOptions)) {
      if (i + 1 >= args.size()) return arg + " needs a value";
      // The value is taken even if it starts with "-", so "--password -x" sets the password to
      // "-x"; emplace refusing a second insert makes a repeated option an error.
      if (!options->values.emplace(arg, args[++i]).second) return arg + " given twice";
    } else if (arg.starts_with("-") && arg != "-") {
      return "unknown option " + arg;
    } else {
      options->operands.push_back(arg);
    }
  }
  // An empty message means the arguments parsed.
  return "";
}

// nullopt means the option was absent, while "--email ''" gives an empty string, so an option
// given with an empty value still counts as present.
std::optional<std::string> Value(const Options& options, const std::string& name) {
  const auto found = options.values.find(name);
  if (found == options.values.end()) return std::nullopt;
  return found->second;
}

// Writes the scrambled text to path, refusing to replace a file unless
// forced.
int WriteKeyFile(Env& env, const std::string& path, const std::string& text, bool force) {
  // The limit is checked on the text before scrambling.
  if (text.size() > kMaxKeyFileSize) return Fail("the text is longer than 65535 bytes; the service would ignore it");
  // Reserving the name first means no file appearing meanwhile is replaced.
  if (!force && !env.CreateFileExclusive(path)) {
    // If the exclusive create fails but no file exists, the cause is unknown, so only the generic
    // message is given.
    if (env.FileExists(path)) return Fail(path + " exists already; use --force to replace it");
    return Fail("cannot create " + path);
  }
  if (!env.WriteFile(path, ScrambleKeyFile(text))) {
    // Only a file this run created is removed; with --force an existing file is never deleted
    // here.
    if (!force) env.RemoveFile(path);  // the empty file reserved above
    return Fail("cannot write " + path);
  }
  // The reported size is that of the text before scrambling.
  std::cout << "Wrote " << path << " (" << text.size() << " bytes).\n";
  return 0;
}

int RunWrite(Env& env, const Options& options) {
  if (!options.operands.empty()) return Fail("unexpected argument " + options.operands[0], kUsageError);
  if (options.reveal) return Fail("--reveal belongs to show", kUsageError);
  const std::string path = Value(options, "--output").value_or(kKeyFileName);
  // An option given with an empty value still counts, so "--email ''" alone passes the
  // nothing-to-write check.
  const bool has_fields = Value(options, "--email") || Value(options, "--network-id") ||
                          Value(options, "--password") || Value(options, "--key-number");
  if (options.from_text) {
    if (has_fields) return Fail("--from-text takes no credential options", kUsageError);
    // Reads standard input up to end of file byte for byte, trailing newline included.
    const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    // Only a warning: the text is written even without the marker.
    if (!Contains(text, kKeyFileMarker)) {
      std::cerr << "deriredi-keyfile: warning: the text lacks the marker " << kKeyFileMarker
                << "; the service will read no credentials from it\n";
    }
    return WriteKeyFile(env, path, text, options.force);
  }
  if (!has_fields) return Fail("nothing to write: give credentials or --from-text", kUsageError);

  const std::string email = Value(options, "--email").value_or("");
  const std::string network_id = Value(options, "--network-id").value_or("");
  const std::string password = Value(options, "--password").value_or("");
  // The key number stays text; CredentialsProblem decides whether it and the other fields are
  // acceptable, for example a network id with key number 0.
  const std::string key_number = Value(options, "--key-number").value_or("0");
  const std::string problem = CredentialsProblem(email, network_id, password, key_number);
  // A rejected set of credentials gives status 1, not a usage error.
  if (!problem.empty()) return Fail("refusing to write: " + problem);
  // An empty password is allowed but warned about.
  if (password.empty()) {
    std::cerr << "deriredi-keyfile: warning: no password; the service keeps its blacklist checks off\n";
  }
  return WriteKeyFile(env, path, ComposeCredentialsText(email, network_id, password, key_number), options.force);
}

int RunShow(Env& env, const Options& options) {
  // show accepts zero or one file operand.
  if (options.operands.size() > 1) return Fail("show takes one file", kUsageError);
  // values also holds --output, so show rejects it; its file is given as an operand instead.
  if (!options.values.empty() || options.from_text || options.force) {
    return Fail("show takes only a file and --reveal", kUsageError);
  }
  const std::string path = options.operands.empty() ? std::string(kKeyFileName) : options.operands[0];
  std::string bytes;
  if (!env.ReadFile(path, &bytes)) return Fail("cannot read " + path);
  // Printed before the size check, so even an oversized file has its size reported.
  std::cout << "File: " << path << " (" << bytes.size() << " bytes)\n";
  if (bytes.size() > kMaxKeyFileSize) return Fail("longer than 65535 bytes; the service ignores it");

  Settings credentials;
  // A false return is reported as a missing marker, and the run exits with 1.
  if (!ReadCredentials(DescrambleKeyFile(bytes), &credentials)) {
    std::cout << "Marker: missing\n";
    return Fail("no validity marker; the service reads no credentials from " + path);
  }
  std::cout << "Marker: present\n";
  // Quoted and not trimmed, so that blanks show; control bytes escaped.
  std::cout << "AccountEmail: " << QuotedForTerminal(credentials.AccountEmail) << "\n";
  std::cout << "NetworkId: " << QuotedForTerminal(credentials.NetworkId) << "\n";
  // An empty password is shown as empty even with --reveal.
  if (credentials.AccountPassword.empty()) {
    std::cout << "AccountPassword: \"\" (blacklist checks stay off)\n";
  } else if (options.reveal) {
    std::cout << "AccountPassword: " << QuotedForTerminal(credentials.AccountPassword) << "\n";
  } else {
    std::cout << "AccountPassword: (hidden; --reveal shows it)\n";
  }
  std::cout << "KeyNumber: " << credentials.KeyNumber << "\n";
  return 0;
}

// Parse errors are reported before --help, so "--help --bogus" exits with 2; a successful --help
// ignores every other option.
int Run(const std::vector<std::string>& args) {
  Options options;
  const std::string error = ParseArguments(args, &options);
  if (!error.empty()) return Fail(error, kUsageError);
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }
  Env& env = *DefaultEnv();
  // command is "write" unless the first argument was "show".
  return options.command == "show" ? RunShow(env, options) : RunWrite(env, options);
}

}  // namespace
}  // namespace deriredi

int main(int argc, char** argv) {
  // argv[0], the program name, is dropped.
  return deriredi::Run(std::vector<std::string>(argv + 1, argv + argc));
}
