// A recording stand-in for the RCON link: commands are recorded, queries
// answered from a script, and no time passes.

#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/rcon_link.h"

namespace deriredi::testing {

class FakeRcon : public RconLink {
 public:
  void SetDestination(const std::string& host, int32_t port) override;
  void RconQuery(const std::string& request, std::vector<std::string>& ReplyLines) override;
  void SendRconCommand(const std::string& command) override;
  void Close() override;

  // The next queries are answered with these line lists, in order; with no
  // answer queued a query yields no lines.
  void QueueReply(std::vector<std::string> lines);

  std::vector<std::string> Commands() const;
  std::vector<std::string> Queries() const;
  void Clear();
  std::string host;
  int32_t port = 0;

 private:
  mutable std::mutex mutex_;
  std::deque<std::vector<std::string>> replies_;
  std::vector<std::string> commands_;
  std::vector<std::string> queries_;
  bool closed_ = false;
};

}  // namespace deriredi::testing
