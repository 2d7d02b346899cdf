// Where the blacklist service keeps its accounts and violation records.
//
// The HTTP side and the admin command see only this interface, so that a
// server shared by many communities can move to another database without
// touching them. Every method may be called from any thread at once. Every
// method that changes data does it in one transaction: it happens whole or
// not at all, and once it returned ok the change survives a crash of the
// process. Records are checked (fields.h) by the callers before they reach
// a store; a store keeps whatever bytes it is given and looks ids up by
// bound parameters only.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blacklistd/record.h"
#include "blacklistd/status.h"

namespace deriredi::blacklistd {

class BlacklistStore {
 public:
  virtual ~BlacklistStore() = default;

  // --- Accounts. E-mail addresses match regardless of ASCII case.
  // *account is nullopt when there is no such account.
  virtual Status FindAccount(std::string_view email, std::optional<Account>* account) = 0;
  // Fails when an account with this address exists.
  virtual Status AddAccount(std::string_view email, std::string_view password_hash) = 0;
  // Fails when there is no such account.
  virtual Status SetPasswordHash(std::string_view email, std::string_view password_hash) = 0;
  virtual Status RemoveAccount(std::string_view email, bool* removed) = 0;
  // Ordered by address.
  virtual Status ListAccounts(std::vector<Account>* accounts) = 0;

  // --- Records.
  // Adds the records in one transaction. A record equal in all four fields
  // to a stored one is skipped; *added counts the others, whose ids are
  // filled in where `ids` is given.
  virtual Status AddRecords(const std::vector<Record>& records, size_t* added,
                            std::vector<int64_t>* ids = nullptr) = 0;
  virtual Status RemoveRecord(int64_t id, bool* removed) = 0;
  // Removes every record of one WON ID.
  virtual Status RemoveRecordsOf(std::string_view won_id, size_t* removed) = 0;
  // The records of one WON ID, or all records when won_id is nullopt,
  // ordered by WON ID, then newest date first, then id.
  virtual Status ListRecords(std::optional<std::string_view> won_id, std::vector<Record>* records) = 0;
  // For each id, at most max_per_id of its records, newest date first
  // (records of one day in a fixed order), without their `added` time;
  // (*found)[i] belongs to won_ids[i]. One consistent snapshot.
  virtual Status LookUp(const std::vector<std::string>& won_ids, size_t max_per_id,
                        std::vector<std::vector<Record>>* found) = 0;
};

}  // namespace deriredi::blacklistd
