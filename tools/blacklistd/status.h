// The one way the blacklist service's modules report failure across their
// borders: a Status that is either ok or carries a message for an operator.
// Plain value; safe to copy between threads.

#pragma once

#include <string>
#include <utility>

namespace deriredi::blacklistd {

class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

}  // namespace deriredi::blacklistd
