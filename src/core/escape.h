// Escapes for text from outside where it enters a file name or a web page.
// (Text entering a game-server command is handled by core/commands.h.)
// Pure functions; safe on any thread.

#pragma once

#include <string>
#include <string_view>

namespace deriredi {

// An id made usable as a part of a file name inside the day directory:
// "/", "\", "%" and control bytes (0 to 31 and 127) become "%" and two
// upper-case hexadecimal digits, and an id made only of dots ("." or "..")
// has its dots written as "%2E", so it can never name or leave a
// directory. Every other byte stays as it is; an id that needs none of
// this comes back unchanged.
std::string SafeFileNamePart(std::string_view id);

// The text with &, <, >, " and ' written as character references, for
// element content and quoted attribute values.
std::string HtmlEscape(std::string_view text);

// A file name as a relative link: every byte that is not a letter, a digit
// or one of "-._~" is percent-encoded, so "#", "?", ":" or "%" in a name
// can never turn the link into something else.
std::string UrlEncodeFileName(std::string_view name);

}  // namespace deriredi
