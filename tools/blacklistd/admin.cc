/*
 * Parses the admin command line, finds the command in a fixed table, opens the SQLite store and
 * runs the command. It returns 0, kAdminFailure or kAdminUsageError. The --db and --config options
 * come first, then one or two command words, then arguments checked against the table's bounds.
 * The database path, crypto setup and store are handled only after the command and its argument
 * count check out, so usage errors never touch a database.
 */
#include "blacklistd/admin.h"

#include <charconv>
#include <memory>
#include <string_view>

#include "blacklistd/access_log.h"
#include "blacklistd/csv.h"
#include "blacklistd/fields.h"
#include "blacklistd/password.h"
#include "blacklistd/server_options.h"
#include "blacklistd/sqlite_store.h"

namespace deriredi::blacklistd {
namespace {

constexpr const char kUsage[] = R"(Usage: deriredi-blacklist [--config FILE | --db FILE] COMMAND

Changes the accounts and records of a DERiredi blacklist database, the one
the blacklist server (deriredi-blacklistd) reads. The database is the one
named by [Server] Database in FILE (default: blacklistd.ini in the working
directory), or FILE itself with --db (created when missing).

Accounts (the password is read from standard input, never from the command line):
  account add EMAIL                  add an account
  account password EMAIL             set a new password
  account remove EMAIL               remove an account
  account list                       list the accounts

Records:
  record add WONID DATE REASON [SOURCE]
                                     add a violation (DATE is yyyy-mm-dd; SOURCE is
                                     the reporting network or a screenshot's file name)
  record remove ID                   remove one record by its number
  record purge WONID                 remove every record of a WON ID
  record list [WONID]                list records (number, WON ID, date, reason, source, added)

CSV (header line: won_id,date,reason,source):
  import FILE                        add the records of FILE ("-": standard input);
                                     all or nothing, records present already are skipped
  export [FILE]                      write every record to FILE (default: standard output)

Exit status: 0 on success, 1 on an error, 2 on a usage error.
)";

// Holds references, so a Context is valid only while RunAdminCommand's call runs.
struct Context {
  const AdminIo& io;
  BlacklistStore* store;
  const std::vector<std::string>& args;  // after the command's words
};

// Returns kAdminFailure so that handlers can write return Fail(...).
int Fail(const AdminIo& io, const std::string& message) {
  *io.err << "deriredi-blacklist: " << message << "\n";
  return kAdminFailure;
}

int Usage(const AdminIo& io, const std::string& message) {
  *io.err << "deriredi-blacklist: " << message << "\nTry 'deriredi-blacklist --help'.\n";
  return kAdminUsageError;
}

// A checked new password read from standard input.
std::optional<std::string> NewPassword(const Context& c, const std::string& email) {
  // Both a missing password and a rejected one are reported here. Callers only return
  // kAdminFailure.
  std::optional<std::string> password = c.io.read_password("Password for " + email + ": ");
  if (!password) {
    Fail(c.io, "no password given");
    return std::nullopt;
  }
  const Status status = CheckPassword(*password);
  if (!status.ok()) {
    Fail(c.io, status.message());
    return std::nullopt;
  }
  return password;
}

int AccountAdd(const Context& c) {
  const std::string& email = c.args[0];
  Status status = CheckEmail(email);
  if (!status.ok()) return Fail(c.io, status.message());
  std::optional<Account> existing;
  status = c.store->FindAccount(email, &existing);
  if (!status.ok()) return Fail(c.io, status.message());
  // The lookup comes before the prompt, so an existing account is refused without asking for a
  // password.
  if (existing) return Fail(c.io, "an account with this e-mail address exists already");
  const std::optional<std::string> password = NewPassword(c, email);
  if (!password) return kAdminFailure;
  std::string hash;
  status = HashPassword(*password, HashCost::kInteractive, &hash);
  // AddAccount runs only if hashing succeeded. Whichever step failed has its message reported.
  if (status.ok()) status = c.store->AddAccount(email, hash);
  if (!status.ok()) return Fail(c.io, status.message());
  *c.io.out << "account added: " << email << "\n";
  return 0;
}

int AccountPassword(const Context& c) {
  const std::string& email = c.args[0];
  std::optional<Account> existing;
  Status status = c.store->FindAccount(email, &existing);
  if (!status.ok()) return Fail(c.io, status.message());
  if (!existing) return Fail(c.io, "there is no account with this e-mail address");
  // The prompt and the update use the stored account's email, not the argument.
  const std::optional<std::string> password = NewPassword(c, existing->email);
  if (!password) return kAdminFailure;
  std::string hash;
  status = HashPassword(*password, HashCost::kInteractive, &hash);
  if (status.ok()) status = c.store->SetPasswordHash(existing->email, hash);
  if (!status.ok()) return Fail(c.io, status.message());
  *c.io.out << "password changed: " << existing->email << "\n";
  return 0;
}

int AccountRemove(const Context& c) {
  bool removed = false;
  const Status status = c.store->RemoveAccount(c.args[0], &removed);
  if (!status.ok()) return Fail(c.io, status.message());
  if (!removed) return Fail(c.io, "there is no account with this e-mail address");
  *c.io.out << "account removed: " << LogSafe(c.args[0]) << "\n";
  return 0;
}

int AccountList(const Context& c) {
  std::vector<Account> accounts;
  const Status status = c.store->ListAccounts(&accounts);
  if (!status.ok()) return Fail(c.io, status.message());
  for (const Account& account : accounts) *c.io.out << LogSafe(account.email) << "\t" << account.created << "\n";
  return 0;
}

int RecordAdd(const Context& c) {
  Record record;
  record.won_id = c.args[0];
  record.date = c.args[1];
  record.reason = c.args[2];
  if (c.args.size() > 3) record.source = c.args[3];
  // CheckRecord validates the fields before anything reaches the store. The source stays empty
  // when no fourth argument is given.
  Status status = CheckRecord(record);
  if (!status.ok()) return Fail(c.io, status.message());
  size_t added = 0;
  std::vector<int64_t> ids;
  status = c.store->AddRecords({record}, &added, &ids);
  if (!status.ok()) return Fail(c.io, status.message());
  if (added == 0) return Fail(c.io, "an equal record exists already");
  *c.io.out << "record " << ids[0] << " added\n";
  return 0;
}

int RecordRemove(const Context& c) {
  const std::string& text = c.args[0];
  int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Accepts only a whole positive decimal number: "12" passes, while "12a", "0", "-3" and "" are
  // usage errors.
  if (error != std::errc() || end != text.data() + text.size() || id <= 0) {
    return Usage(c.io, "not a record number: " + LogSafe(text));
  }
  bool removed = false;
  const Status status = c.store->RemoveRecord(id, &removed);
  if (!status.ok()) return Fail(c.io, status.message());
  // text is known to be digits here, so it is shown as given.
  if (!removed) return Fail(c.io, "there is no record " + text);
  *c.io.out << "record " << id << " removed\n";
  return 0;
}

int RecordPurge(const Context& c) {
  size_t removed = 0;
  const Status status = c.store->RemoveRecordsOf(c.args[0], &removed);
  if (!status.ok()) return Fail(c.io, status.message());
  *c.io.out << removed << (removed == 1 ? " record" : " records") << " removed\n";
  return 0;
}

int RecordList(const Context& c) {
  std::vector<Record> records;
  std::optional<std::string_view> won_id;
  // One argument filters the list by WON ID; no argument lists every record.
  if (!c.args.empty()) won_id = c.args[0];
  const Status status = c.store->ListRecords(won_id, &records);
  if (!status.ok()) return Fail(c.io, status.message());
  for (const Record& r : records) {
    *c.io.out << r.id << "\t" << LogSafe(r.won_id) << "\t" << LogSafe(r.date) << "\t" << LogSafe(r.reason) << "\t"
              << LogSafe(r.source) << "\t" << r.added << "\n";
  }
  return 0;
}

int Import(const Context& c) {
  const std::string& file = c.args[0];
  std::optional<std::string> text;
  // "-" reads all of standard input at once.
  if (file == "-") {
    text = c.io.read_input();
  } else {
    std::string data;
    if (c.io.env->ReadFile(file, &data)) text = std::move(data);
  }
  if (!text) return Fail(c.io, "cannot read " + file);
  std::vector<Record> records;
  // The whole input is parsed before the store is touched, so a parse error leaves the database
  // unchanged.
  Status status = CsvToRecords(*text, &records);
  if (!status.ok()) return Fail(c.io, file + ": " + status.message() + " (nothing imported)");
  size_t added = 0;
  status = c.store->AddRecords(records, &added);
  if (!status.ok()) return Fail(c.io, status.message() + " (nothing imported)");
  *c.io.out << added << " records imported, " << records.size() - added << " present already\n";
  return 0;
}

int Export(const Context& c) {
  std::vector<Record> records;
  const Status status = c.store->ListRecords(std::nullopt, &records);
  if (!status.ok()) return Fail(c.io, status.message());
  const std::string text = RecordsToCsv(records);
  // With no file or "-", the CSV goes to stdout and no count is printed. With a file, the count
  // goes to err.
  if (c.args.empty() || c.args[0] == "-") {
    *c.io.out << text;
    return 0;
  }
  if (!c.io.env->WriteFile(c.args[0], text)) return Fail(c.io, "cannot write " + c.args[0]);
  *c.io.err << records.size() << " records exported\n";
  return 0;
}

// One row of the command table. Argument counts exclude the command words.
struct Command {
  std::string_view first;
  std::string_view second;  // empty for one-word commands
  size_t min_args;
  size_t max_args;
  int (*run)(const Context&);
};

// One-word commands have an empty second word and match on their first word alone.
constexpr Command kCommands[] = {
    {"account", "add", 1, 1, AccountAdd},      {"account", "password", 1, 1, AccountPassword},
    {"account", "remove", 1, 1, AccountRemove}, {"account", "list", 0, 0, AccountList},
    {"record", "add", 3, 4, RecordAdd},         {"record", "remove", 1, 1, RecordRemove},
    {"record", "purge", 1, 1, RecordPurge},     {"record", "list", 0, 1, RecordList},
    {"import", "", 1, 1, Import},               {"export", "", 0, 1, Export},
};

// The database path from --db, or from the configuration file.
std::optional<std::string> DatabasePath(const AdminIo& io, const std::optional<std::string>& db,
                                        const std::optional<std::string>& config) {
  // --db wins without reading any configuration file.
  if (db) return db;
  const std::string file = config.value_or("blacklistd.ini");
  std::string text;
  if (!io.env->ReadFile(file, &text)) {
    Fail(io, "cannot read " + file + "; name the configuration with --config FILE or the database with --db FILE");
    return std::nullopt;
  }
  ServerOptions options;
  const Status status = ReadServerOptions(text, &options);
  if (!status.ok()) {
    Fail(io, file + ": " + status.message());
    return std::nullopt;
  }
  return options.database;
}

}  // namespace

int RunAdminCommand(const std::vector<std::string>& all_args, const AdminIo& io) {
  std::optional<std::string> db;
  std::optional<std::string> config;
  size_t i = 0;
  // Options count only before the command. The first word that is neither --db nor --config ends
  // option parsing, and --help before that point prints the usage and returns 0.
  for (; i < all_args.size(); ++i) {
    const std::string& arg = all_args[i];
    if (arg == "--help" || arg == "-h") {
      *io.out << kUsage;
      return 0;
    }
    if (arg != "--db" && arg != "--config") break;
    if (i + 1 >= all_args.size()) return Usage(io, arg + " needs a file name");
    (arg == "--db" ? db : config) = all_args[++i];
  }
  if (db && config) return Usage(io, "give either --db or --config, not both");
  const std::vector<std::string> words(all_args.begin() + static_cast<long>(i), all_args.end());
  if (words.empty()) return Usage(io, "no command");
  const Command* command = nullptr;
  for (const Command& candidate : kCommands) {
    if (words[0] != candidate.first) continue;
    // For "record list 123", every "record" row matches the first word, and the second word picks
    // "list". "record" alone matches nothing and is reported as an unknown command.
    if (candidate.second.empty() || (words.size() > 1 && words[1] == candidate.second)) command = &candidate;
  }
  if (command == nullptr) return Usage(io, "unknown command: " + LogSafe(words[0]));
  // One-word commands skip one word and two-word commands skip two before their arguments.
  const size_t skip = command->second.empty() ? 1 : 2;
  const std::vector<std::string> args(words.begin() + static_cast<long>(skip), words.end());
  if (args.size() < command->min_args || args.size() > command->max_args) {
    return Usage(io, "wrong number of arguments for " + std::string(command->first) + " " +
                         std::string(command->second));
  }
  const std::optional<std::string> path = DatabasePath(io, db, config);
  if (!path) return kAdminFailure;
  // Done after the path is known and before the store opens, so a bad configuration fails first.
  if (!InitCrypto()) return Fail(io, "libsodium cannot be used");
  Status status;
  std::unique_ptr<SqliteStore> store = SqliteStore::Open(*path, &status);
  if (!store) return Fail(io, status.message());
  // The store stays open until the command returns.
  return command->run(Context{io, store.get(), args});
}

}  // namespace deriredi::blacklistd
