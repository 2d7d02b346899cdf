// The blacklist key file: any bytes descrambled and read for credentials,
// any text read for credentials directly, and credentials that the key-file
// tool would accept written and read back.
//
// Input: the bytes of a bl-qv.key (also taken as a descrambled text).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/load_configuration.h"
#include "core/config.h"
#include "support/fuzz_check.h"

namespace deriredi::fuzz {
namespace {

void CheckCredentials(std::string_view text) {
  Settings settings;
  const bool valid = ReadCredentials(text, &settings);
  if (!valid) {
    FUZZ_CHECK(settings.AccountEmail.empty() && settings.NetworkId.empty() && settings.AccountPassword.empty());
    FUZZ_CHECK(settings.KeyNumber == 0);
    return;
  }
  // Every value is a piece of the text, taken byte for byte.
  for (const std::string* value : {&settings.AccountEmail, &settings.NetworkId, &settings.AccountPassword}) {
    FUZZ_CHECK(text.find(*value) != std::string_view::npos);
  }
  FUZZ_CHECK(settings.KeyNumber != 0 || settings.NetworkId.empty());

  // What was read, written by the key-file tool's rules, reads back alike
  // whenever the tool would accept it.
  const std::string key_number = std::to_string(settings.KeyNumber);
  if (!CredentialsProblem(settings.AccountEmail, settings.NetworkId, settings.AccountPassword, key_number).empty()) {
    return;
  }
  const std::string composed =
      ComposeCredentialsText(settings.AccountEmail, settings.NetworkId, settings.AccountPassword, key_number);
  Settings back;
  FUZZ_CHECK(ReadCredentials(DescrambleKeyFile(ScrambleKeyFile(composed)), &back));
  FUZZ_CHECK(back.AccountEmail == settings.AccountEmail && back.NetworkId == settings.NetworkId &&
             back.AccountPassword == settings.AccountPassword && back.KeyNumber == settings.KeyNumber);
}

}  // namespace
}  // namespace deriredi::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace deriredi;
  using namespace deriredi::fuzz;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The service reads no longer key file.
  if (bytes.size() > kMaxKeyFileSize) return 0;
  const std::string text = DescrambleKeyFile(bytes);
  FUZZ_CHECK(text.size() == bytes.size());
  FUZZ_CHECK(ScrambleKeyFile(text) == bytes);
  CheckCredentials(text);
  CheckCredentials(bytes);
  return 0;
}
