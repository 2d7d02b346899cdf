// The day's HTML pages of stored screenshots.
//
// In each day directory, every player identity has a gallery file
// "<id>.html" holding one line per stored screenshot (a linked thumbnail),
// and the file "index.htm" holds one link per gallery, added when the
// gallery is created. The operator opens these pages in a browser, so every
// value from outside (player names, ids, addresses, the server's host name)
// is HTML-escaped, and file names in links are also percent-encoded: a
// player name can never put markup or script into the page.
//
// Pure functions; safe on any thread.

#pragma once

#include <string>
#include <string_view>

namespace deriredi {

// Holds the links to the day's galleries. Galleries are always named
// SafeFileNamePart(id) + ".html", and no name ending in ".html" can be
// "index.htm", so no player's gallery can ever take the index's place.
inline constexpr const char kDayIndexFile[] = "index.htm";

// SafeFileNamePart(StrippedId(unique_id)) + ".html".
std::string GalleryFileName(std::string_view unique_id);

// <a href="F"><img src="F" width="320" alt="caption"></a>
std::string GalleryLine(std::string_view shot_name, std::string_view caption);

// The caption of a thumbnail: time stamp prefix, address, id, name, "on",
// server address and host name.
std::string GalleryCaption(std::string_view time_stamp_prefix, std::string_view address, std::string_view unique_id,
                           std::string_view name, std::string_view server_address, std::string_view host_name);

// <a href="G">name (id)</a><br>
std::string IndexLine(std::string_view gallery_name, std::string_view name, std::string_view unique_id);

}  // namespace deriredi
