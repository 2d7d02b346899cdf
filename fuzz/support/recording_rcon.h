// An RCON link for fuzz targets: commands are recorded, queries answered
// from a queue of line lists, nothing is sent and no time passes.

#pragma once

#include <deque>
#include <string>
#include <vector>

#include "rcon/rcon.h"

namespace deriredi::fuzz {

class RecordingRcon : public RconLink {
 public:
  void SetDestination(const std::string&, int32_t) override {}
  void RconQuery(const std::string& request, std::vector<std::string>& ReplyLines) override;
  void SendRconCommand(const std::string& command) override { commands.push_back(command); }
  void Close() override {}

  std::deque<std::vector<std::string>> replies;  // answers to the next queries, in order
  std::vector<std::string> commands;             // every command sent, in order
};

}  // namespace deriredi::fuzz
