// One report of a simulated anti-cheat client over an open connection: the
// client's side of the conversation in protocol.h, with a time limit on
// every read. Runs on the calling thread; a Stopper cuts the waits short.

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "qvclient/client_kind.h"
#include "qvclient/protocol.h"
#include "qvclient/stopper.h"

namespace deriredi::qvclient {

struct ReportRequest {
  ReportHead head;
  std::string info_line = "640x480x24 simulated";  // the line after "PIC"
  bool tamper = false;  // upload a changed picture with the checksum of the original
  bool stall = false;   // stop sending halfway through the upload, then wait and close
};

// What a client of this kind sends with this token.
ReportRequest RequestFor(ClientKind kind, std::string token);

struct ReportTiming {
  // The service answers after it has looked the token up, which can wait
  // for its pass over the players (seconds with many kicks, up to a slow
  // blacklist exchange); half a minute covers that.
  int read_timeout_ms = 30000;
  // How long a stalling client sits on its half-sent upload.
  int stall_ms = 60000;
};

// Makes the screenshot for a "PIC" from the service's two caption lines.
// False, with the reason, when there is none to send.
using PictureMaker =
    std::function<bool(const std::vector<std::string>& captions, std::string* jpeg, std::string* error)>;

struct ReportOutcome {
  enum class Result {
    kNoConnection,  // the service could not be reached
    kRefused,       // the service closed the connection without an answer
    kNop,
    kPicSent,       // the whole screenshot was sent
    kStalled,       // the upload was left halfway on purpose
    kFailed,        // time-out, an unexpected answer, a broken connection, no picture
  };
  Result result = Result::kFailed;
  bool got_start_key = false;
  uint32_t start_key = 0;
  std::vector<std::string> captions;  // descrambled
  std::string checksum;               // the checksum line sent
  size_t picture_bytes = 0;           // size of the screenshot
  size_t sent_bytes = 0;              // screenshot bytes sent
  std::string detail;                 // why it failed or was refused
};

ReportOutcome RunReport(TcpConnection& connection, const ReportRequest& request, const ReportTiming& timing,
                        const PictureMaker& picture, Stopper& stopper);

// A copy of the picture with a run of bytes in the middle of its image data
// changed, so that its ShotChecksum no longer matches the original's.
std::string TamperWith(std::string_view jpeg);

// One line for people: "NOP", "PIC: sent 23456 bytes, checksum ...", ...
std::string DescribeOutcome(const ReportOutcome& outcome);

// Text from the network made safe for a console line: bytes outside
// printable ASCII as \xNN.
std::string Printable(std::string_view text);

}  // namespace deriredi::qvclient
