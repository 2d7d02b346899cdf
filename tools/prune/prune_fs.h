// The file-system side of deriredi-prune: listing a ShotsDir and removing
// one day directory with everything in it. The only file of the tool that
// talks to the operating system (POSIX here; a port replaces this file).
//
// Symbolic links are never followed: a link inside a day directory is
// removed as a link, and an entry that has become a link (or anything but a
// directory) since it was listed is left alone.

#pragma once

#include <string>
#include <vector>

#include "prune/day_names.h"

namespace deriredi::prune {

// A day directory holds files and at most a few levels of directories; a
// deeper tree is not the service's and is left in place.
inline constexpr int kMaxRemoveDepth = 16;

// The entries of directory `base` (symbolic links not followed), without
// "." and "..". False with the system's message in *error when base cannot
// be read.
bool ListEntries(const std::string& base, std::vector<DirEntry>* entries, std::string* error);

// Removes base/name and its contents when it is a directory (not a link to
// one). False with a message when it is not a directory any more or
// something in it could not be removed (what could be removed is gone).
bool RemoveDayDirectory(const std::string& base, const std::string& name, std::string* error);

}  // namespace deriredi::prune
