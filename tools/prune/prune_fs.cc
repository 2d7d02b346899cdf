/*
 * Reads and removes ShotsDir entries through directory descriptors, never following symbolic
 * links. ListEntries records each entry's kind from fstatat without following links, for PlanPrune
 * to decide on. RemoveDayDirectory reopens the base, opens the day directory with O_NOFOLLOW and
 * has EmptyDirectory recurse through descriptors, removing files and links before each directory.
 * Errors are collected as messages built from errno.
 */
#include "prune/prune_fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace deriredi::prune {
namespace {

// Reads errno, so it must be called straight after the failing call.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

DirEntry::Kind KindOf(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return DirEntry::Kind::kDirectory;
  if (S_ISLNK(status.st_mode)) return DirEntry::Kind::kSymlink;
  if (S_ISREG(status.st_mode)) return DirEntry::Kind::kFile;
  return DirEntry::Kind::kOther;
}

// Opens parent_fd/name as a directory, refusing a symbolic link.
int OpenDirectoryAt(int parent_fd, const std::string& name) {
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_DIRECTORY makes anything else that is
  // not a directory fail with ENOTDIR.
  return openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes everything inside the open directory dir_fd (which it closes),
// descending through directories by their descriptors so that no path is
// looked up twice and no link is followed.
bool EmptyDirectory(int dir_fd, const std::string& path, int depth, std::string* error) {
  // On success the DIR owns dir_fd and closedir closes it; on failure the descriptor is closed
  // here.
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    *error = SystemError(path);
    close(dir_fd);
    return false;
  }
  bool ok = true;
  // Errors do not stop the loop, so as much as possible is removed; *error keeps only the last
  // message.
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string entry_path = path + "/" + name;
    struct stat status {};
    if (fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      *error = SystemError(entry_path);
      ok = false;
      continue;
    }
    // Symbolic links land here and are unlinked as links, never followed.
    if (!S_ISDIR(status.st_mode)) {
      if (unlinkat(dir_fd, name.c_str(), 0) != 0) {
        *error = SystemError(entry_path);
        ok = false;
      }
      continue;
    }
    if (depth >= kMaxRemoveDepth) {
      *error = entry_path + ": directories nested too deep";
      ok = false;
      continue;
    }
    const int child_fd = OpenDirectoryAt(dir_fd, name);
    if (child_fd < 0) {
      *error = SystemError(entry_path);
      ok = false;
    } else if (!EmptyDirectory(child_fd, entry_path, depth + 1, error)) {
      ok = false;
    } else if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
      *error = SystemError(entry_path);
      ok = false;
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace

bool ListEntries(const std::string& base, std::vector<DirEntry>* entries, std::string* error) {
  entries->clear();
  // base is opened without O_NOFOLLOW, so a SHOTSDIR that is itself a link is followed.
  const int base_fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) {
    *error = SystemError(base);
    return false;
  }
  DIR* dir = fdopendir(base_fd);
  if (dir == nullptr) {
    *error = SystemError(base);
    close(base_fd);
    return false;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    DirEntry listed{name, DirEntry::Kind::kOther};
    // If fstatat fails, the kind stays kOther, so the entry can never be planned for removal.
    if (fstatat(base_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) listed.kind = KindOf(status);
    entries->push_back(std::move(listed));
  }
  closedir(dir);
  return true;
}

bool RemoveDayDirectory(const std::string& base, const std::string& name, std::string* error) {
  error->clear();
  const std::string path = base + "/" + name;
  const int base_fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) {
    *error = SystemError(base);
    return false;
  }
  // The day directory is opened afresh rather than trusting the earlier listing.
  const int dir_fd = OpenDirectoryAt(base_fd, name);
  bool ok = false;
  if (dir_fd < 0) {
    *error = errno == ELOOP || errno == ENOTDIR ? path + ": not a directory any more, left alone" : SystemError(path);
  } else if (EmptyDirectory(dir_fd, path, 1, error)) {
    ok = unlinkat(base_fd, name.c_str(), AT_REMOVEDIR) == 0;
    if (!ok) *error = SystemError(path);
  }
  close(base_fd);
  return ok;
}

}  // namespace deriredi::prune
