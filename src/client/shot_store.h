// Stores the screenshots that anti-cheat clients upload.
//
// A conversation that has answered "PIC" calls Prepare once it has the
// client's checksum line and before it reads the upload, then Store once
// the whole upload has arrived and been descrambled, or Discard when it
// ends without storing.
//
// Prepare forms the file base (shot_format.h), the scrambled trailer, and
// reserves the temporary name DayDirectory + base + n + ".tmp" by creating
// that file exclusively for n = 1, 2, ...: two conversations can never
// choose the same name. Store writes the image and the trailer into it,
// counts the shot, names the file after its CRC-32 (or random digits
// without a trailer), renames it, and writes the log line and the gallery
// line (gallery.h). A reservation that is not stored (Discard, or a Store
// whose writes fail) is removed again, so a conversation that stores
// nothing leaves no file behind. A file whose naming fails stays as ".tmp"
// beside the naming error line, so no screenshot is ever lost.
//
// Runs on the connection's thread and takes no lock; several conversations
// store at once, sharing only the files of the day directory.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/player.h"
#include "core/report.h"
#include "core/settings.h"
#include "platform/env.h"

namespace deriredi {

// What a screenshot is about, as the conversation saw it.
struct ShotSubject {
  tPlayer player;          // the player's entry as it was looked up
  tServerInfo server;      // the server's host name, address and map
  std::string name_list;   // NameList when the entry was looked up
  std::string client_info;    // ClientInfoLine ("." for an empty line)
  std::string checksum_line;  // as the client sent it
};

struct PreparedShot {
  std::string file_base;  // ShotFileBase, dated at preparation
  std::string temp_path;  // the reserved temporary file
  std::string trailer;    // the scrambled trailer; empty: none
  // temp_path is a file that Prepare created and nothing has stored into
  // yet: Discard removes it.
  bool reserved = false;
};

class ShotStore {
 public:
  // Old ".tmp" files stay only after failed renames; this many in one day
  // for one player means the directory is broken, not busy.
  static constexpr int kMaxTempProbes = 10000;

  ShotStore(Env& env, const Report& report, const Settings& settings, uint32_t executable_crc);

  // Never fails; when no name could be reserved, `reserved` is false and
  // Store will fail.
  PreparedShot Prepare(const ShotSubject& subject);

  // Writes the image (and the trailer) into the reserved file, adds one to
  // *shot_count and names the file. False, with nothing stored, the count
  // unchanged and the reservation left for Discard, when the file cannot be
  // written. A failure to name the file is reported with the naming error
  // line and still returns true. upload_start_ms is on Env::MonotonicMs.
  bool Store(PreparedShot* prepared, const ShotSubject& subject, std::string_view image, int64_t upload_start_ms,
             int32_t* shot_count);

  // Removes a reservation that was not stored; does nothing otherwise.
  void Discard(PreparedShot* prepared);

 private:
  void NameStoredFile(const PreparedShot& prepared, const ShotSubject& subject, int64_t upload_start_ms);
  void AddToGallery(const std::string& day_directory, const ShotSubject& subject, const std::string& shot_name);
  // "<TS><A> <W> "<N>": " that begins the log lines.
  std::string LinePrefix(const ShotSubject& subject) const;

  Env& env_;
  const Report& report_;
  const Settings& settings_;
  const uint32_t executable_crc_;
};

}  // namespace deriredi
