#include "client/shot_store.h"

#include "client/crc32.h"
#include "client/gallery.h"
#include "client/shot_format.h"
#include "core/text.h"

namespace deriredi {

ShotStore::ShotStore(Env& env, const Report& report, const Settings& settings, uint32_t executable_crc)
    : env_(env), report_(report), settings_(settings), executable_crc_(executable_crc) {}

PreparedShot ShotStore::Prepare(const ShotSubject& subject) {
  const DateTime now = env_.Now();
  PreparedShot prepared;
  prepared.file_base = ShotFileBase(DateDigits(now), subject.player.UniqueId, settings_.NetworkId);
  if (!settings_.NetworkId.empty()) {
    TrailerFields fields;
    fields.time_stamp = TrailerTimeStamp(now);
    fields.network_id = settings_.NetworkId;
    fields.executable_crc = executable_crc_;
    fields.build = BuildIdentifier;
    fields.name = subject.player.Name;
    fields.unique_id = subject.player.UniqueId;
    fields.map_name = subject.server.MapName;
    fields.server_address = subject.server.ServerAddress;
    fields.address = subject.player.Address;
    fields.client_info = subject.client_info;
    fields.checksum_line = subject.checksum_line;
    fields.name_list = subject.name_list;
    prepared.trailer = ScrambledTrailer(fields, settings_.KeyNumber);
  }
  // The day directory is asked anew for every probe: it is created when
  // missing, and a day that changes meanwhile is followed.
  for (int n = 1; n <= kMaxTempProbes; ++n) {
    prepared.temp_path = report_.DayDirectory() + prepared.file_base + std::to_string(n) + std::string(kTempExtension);
    if (env_.CreateFileExclusive(prepared.temp_path)) {
      prepared.reserved = true;
      break;
    }
    // Not taken, yet not creatable: the directory is missing or closed to us.
    if (!env_.FileExists(prepared.temp_path)) break;
  }
  return prepared;
}

bool ShotStore::Store(PreparedShot* prepared, const ShotSubject& subject, std::string_view image,
                      int64_t upload_start_ms, int32_t* shot_count) {
  // Only a file of our own is written to: without the reservation the name
  // may be another conversation's.
  if (!prepared->reserved) return false;
  if (!env_.WriteFile(prepared->temp_path, image)) return false;
  if (!prepared->trailer.empty() && !env_.AppendToFile(prepared->temp_path, prepared->trailer)) return false;
  prepared->reserved = false;
  // The count wraps rather than overflow; MaxPics bounds it long before.
  *shot_count = static_cast<int32_t>(static_cast<uint32_t>(*shot_count) + 1u);
  NameStoredFile(*prepared, subject, upload_start_ms);
  return true;
}

void ShotStore::Discard(PreparedShot* prepared) {
  if (!prepared->reserved) return;
  env_.RemoveFile(prepared->temp_path);
  prepared->reserved = false;
}

void ShotStore::NameStoredFile(const PreparedShot& prepared, const ShotSubject& subject, int64_t upload_start_ms) {
  std::string digits;
  if (prepared.trailer.empty()) {
    digits = Hex8(env_.Random32());
  } else {
    uint32_t crc = 0;
    if (!FileCrc32(env_, prepared.temp_path, &crc)) {
      report_.ConsoleAndLog(report_.DailyLogPath(), LinePrefix(subject) + "ERROR while renaming " +
                                                        prepared.temp_path + " to " + prepared.file_base + " !");
      return;
    }
    digits = ShotNameDigits(crc);
  }
  const std::string shot_name = prepared.file_base + digits + std::string(kShotExtension);
  const std::string day = report_.DayDirectory();
  // RenameFile never replaces a file: a stored screenshot is never lost to
  // another of the same name.
  if (!env_.RenameFile(prepared.temp_path, day + shot_name)) {
    report_.ConsoleAndLog(report_.DailyLogPath(),
                          LinePrefix(subject) + "ERROR while renaming " + prepared.temp_path + " to " + shot_name + " !");
    return;
  }
  const double seconds = static_cast<double>(env_.MonotonicMs() - upload_start_ms) / 1000.0;
  report_.AppendLineToFile(report_.DailyLogPath(), LinePrefix(subject) + "Screenshot " + shot_name + " (" +
                                                       FormatSeconds(seconds, env_.Formats().decimal_separator) +
                                                       " sec.)");
  AddToGallery(day, subject, shot_name);
}

void ShotStore::AddToGallery(const std::string& day_directory, const ShotSubject& subject,
                             const std::string& shot_name) {
  const std::string gallery = GalleryFileName(subject.player.UniqueId);
  // Whoever creates the gallery links it from the day's index, once, even
  // when two conversations of one player store at the same moment.
  if (env_.CreateFileExclusive(day_directory + gallery)) {
    report_.AppendLineToFile(day_directory + kDayIndexFile,
                             IndexLine(gallery, subject.player.Name, subject.player.UniqueId));
  }
  const std::string caption =
      GalleryCaption(report_.TimeStampPrefix(), subject.player.Address, subject.player.UniqueId, subject.player.Name,
                     subject.server.ServerAddress, subject.server.HostName);
  report_.AppendLineToFile(day_directory + gallery, GalleryLine(shot_name, caption));
}

std::string ShotStore::LinePrefix(const ShotSubject& subject) const {
  return report_.TimeStampPrefix() + subject.player.Address + " " + subject.player.UniqueId + " \"" +
         subject.player.Name + "\": ";
}

}  // namespace deriredi
