// HandleClientConnection: the conversation with one anti-cheat client, run
// once on the connection's own thread by the client service (one report
// per connection; the service always ends it).
//
//   client: "Quelvar"                      service: start key (4 bytes)
//   client: version line (scrambled), token (plain), access code and a
//           spare line (scrambled)
//   service: "NOP" or "PIC"
//   after "PIC": client: info line (scrambled); service: two captions
//   (scrambled); client: checksum line (plain), upload length (4 bytes),
//   the scrambled JPEG.
//
// The token finds the player's entry; a report whose checksum holds (or
// that carries none) is recorded in the entry: ClientSeen, ForceShot,
// ShotCount, LastContact and LastContactMs, which the per-poll pass judges.
// A wrong version is announced on the game server and logged, a wrong
// access code or checksum goes to the violations file.
//
// Anything wrong on the wire (a wrong greeting, an unknown token, a closed
// or broken connection, a line over kMaxLineBytes, kIdleTimeoutMs without a
// byte, waits of over kHandshakeLimitMs in all for the lines before the
// upload, an upload over kMaxUploadBytes, a screenshot file that cannot be
// written) ends the conversation silently: the connection is closed and the
// player's entry stays as it was.
//
// An upload shorter than the 996 bytes a screen image always has is stored
// and judged by its checksum like any other (ShotChecksum reads only the
// bytes there are); an announced negative length other than -1 is an
// empty upload. An upload is held once in memory: it is read into one
// buffer and descrambled where it lies.
//
// Locks: ServerInfoLock, then (released) PlayerTableLock, each briefly for
// a copy; PlayerTableLock again to record the report. No lock is held
// across a read or write on the connection. The version notice goes
// through RconLink::QueueAndFlush, which serialises the connections'
// commands.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/player.h"
#include "core/server_core.h"
#include "core/settings.h"
#include "platform/env.h"

namespace deriredi {

// A client that sends nothing for this long is gone or stalling on
// purpose; every read waits at most this long, so an upload that keeps
// arriving is never cut, and a silent one never holds a thread for ever.
inline constexpr int kIdleTimeoutMs = 60000;
// Everything the client sends before the upload itself (greeting, version,
// token, codes and, after "PIC", the info and checksum lines and the
// length) is a few hundred bytes that a client sends at once. A peer that
// keeps the service waiting for them longer than this in all is stalling
// on purpose: it would hold one of the service's conversation slots for as
// long as it trickles. The service's own time between the lines (a wait
// for the player table, say) does not count.
inline constexpr int kHandshakeLimitMs = 15000;
// A screen image is a few hundred kilobytes; anything above this is not a
// screenshot, and the bound keeps one connection's memory small.
inline constexpr int32_t kMaxUploadBytes = 16 * 1024 * 1024;
// The start key is drawn from 0 to 4294967294.
inline constexpr uint32_t kStartKeyBound = 4294967295u;

void HandleClientConnection(ServerCore& core, TcpConnection& connection);

// Characters 11 to 17 of the client's first line (fewer when it is shorter).
std::string ReportedVersion(std::string_view version_line);

// TotalFrags x BoostFrags / 100: the frags from which a player gets the
// raised screenshot chance. The product wraps as a signed 32-bit value.
double ShotThreshold(int32_t total_frags, int32_t boost_frags);

// Whether this report may be asked for a screenshot. ForceShot decides
// alone (and bypasses MaxPics); otherwise exactly one draw from 0 to 99
// is compared with ImgProbability, or BoostImgProbability at or above the
// threshold, and ShotCount must be below MaxPics.
bool ShotDecision(const tPlayer& entry, int32_t total_frags, const Settings& settings, Env& env);

// The two scrambled lines the client shows after "PIC".
std::string FirstCaption(std::string_view time_stamp_prefix, const tPlayer& player);
std::string SecondCaption(const tServerInfo& server);

}  // namespace deriredi
