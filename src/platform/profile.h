// Reader of profile (INI) files. Operators write DERiredi.ini by hand and
// carry it between installations, so the reader is lenient in the ways such
// files expect:
//
//  - a section begins with a line "[name]"; section and key names match
//    regardless of ASCII case; the first section of a name counts, and in
//    it the first line of a key;
//  - a key's value is the text after the first "=" of its line, with
//    surrounding blanks (spaces and tabs) removed and then one pair of
//    enclosing double quotes removed;
//  - a value longer than 2047 characters is cut to 2047;
//  - a key present with an empty value differs from an absent key;
//  - a UTF-8 byte-order mark at the start of the text is skipped.
//
// Pure; the caller reads the file.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace deriredi {

class Profile {
 public:
  static constexpr size_t kMaxValueLength = 2047;

  // Parses the text of a profile file (LF or CR LF line ends).
  static Profile Parse(std::string_view text);

  // The value of key in section, or nullopt when the section or the key is
  // absent.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

 private:
  struct Entry {
    std::string section;  // lower-cased
    std::string key;      // lower-cased
    std::string value;
  };
  std::vector<Entry> entries_;
};

}  // namespace deriredi
