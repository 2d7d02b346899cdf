// The configuration file: any text through the profile reader and the
// settings table.
//
// Input: the whole text of a DERiredi.ini.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"
#include "platform/profile.h"
#include "support/fuzz_check.h"

namespace deriredi::fuzz {
namespace {

void CheckValue(const std::string& value, size_t longest) {
  FUZZ_CHECK(value.size() <= longest);
  FUZZ_CHECK(value.find('\n') == std::string::npos);
}

}  // namespace
}  // namespace deriredi::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace deriredi;
  using namespace deriredi::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Profile profile = Profile::Parse(text);
  const Settings settings = ReadSettings(profile);

  for (const std::string* value : {&settings.HLHost, &settings.RCONPass, &settings.QVIP, &settings.BlindList,
                                   &settings.WhiteList, &settings.BlacklistUrl, &settings.QVExecCMD}) {
    CheckValue(*value, Profile::kMaxValueLength);
  }
  // ShotsDir always ends with the "/" joined to it.
  CheckValue(settings.ShotsDir, Profile::kMaxValueLength + 1);
  FUZZ_CHECK(settings.ShotsDir.ends_with("/"));
  // Reading is the same every time, and a key's case does not matter.
  const Settings again = ReadSettings(Profile::Parse(text));
  FUZZ_CHECK(again.RCONPass == settings.RCONPass && again.QVPort == settings.QVPort);
  FUZZ_CHECK(profile.Get("NETWORK", "rconpass") == profile.Get("Network", "RCONPass"));
  return 0;
}
