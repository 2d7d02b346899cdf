/*
 * Answers each query with the next queued reply lines, or with none once the queue is empty.
 */
#include "support/recording_rcon.h"

namespace deriredi::fuzz {

void RecordingRcon::RconQuery(const std::string&, std::vector<std::string>& ReplyLines) {
  ReplyLines.clear();
  if (replies.empty()) return;
  ReplyLines = std::move(replies.front());
  replies.pop_front();
}

}  // namespace deriredi::fuzz
