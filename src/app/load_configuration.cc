#include "app/load_configuration.h"

#include <memory>

#include "client/cipher.h"

namespace deriredi {
namespace {

// Reads at most limit + 1 bytes of the file, so an oversized file is known
// as such without holding it in memory. False when it cannot be read.
bool ReadBounded(Env& env, const std::string& path, size_t limit, std::string* data) {
  std::unique_ptr<SequentialFile> file = env.OpenSequentialFile(path);
  if (!file) return false;
  data->clear();
  char buffer[4096];
  while (data->size() <= limit) {
    const long got = file->Read(buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    data->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace

std::string DescrambleKeyFile(std::string_view bytes) {
  return EncryptString(bytes, kKeyFileMultiplier, kKeyFileAddend, kKeyFileStartKey);
}

std::string ScrambleKeyFile(std::string_view text) {
  return DecryptString(text, kKeyFileMultiplier, kKeyFileAddend, kKeyFileStartKey);
}

Settings LoadConfiguration(Env& env) {
  std::string ini;
  if (!env.ReadFile(kConfigFileName, &ini)) ini.clear();
  Settings settings = ReadSettings(Profile::Parse(ini));

  std::string bytes;
  // A longer file lies outside the format; none of it is trusted.
  if (ReadBounded(env, kKeyFileName, kMaxKeyFileSize, &bytes) && bytes.size() <= kMaxKeyFileSize) {
    if (ReadCredentials(DescrambleKeyFile(bytes), &settings)) env.WriteLine("Key file valid.");
  }
  // Without a password the blacklist service cannot be asked.
  if (settings.AccountPassword.empty()) settings.ChAction = 0;
  return settings;
}

}  // namespace deriredi
