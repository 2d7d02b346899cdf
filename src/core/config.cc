#include "core/config.h"

#include <variant>

#include "client/cipher.h"
#include "core/text.h"

namespace deriredi {
namespace {

// A string setting: an absent key yields the default, a key present with an
// empty value yields the empty string.
struct StringSetting {
  std::string Settings::*member;
  const char* fallback;
};

// An integer setting: an absent key, an empty value or one that does not
// parse as a whole yields the default.
struct IntegerSetting {
  int32_t Settings::*member;
  int32_t fallback;
};

struct SettingKey {
  const char* section;
  const char* key;
  std::variant<StringSetting, IntegerSetting> kind;
};

// Every setting of the configuration file, in the order it is read. The
// start-up echo and all other readers use the Settings filled from here.
const SettingKey kSettingKeys[] = {
    {"Network", "HLHost", StringSetting{&Settings::HLHost, "localhost"}},
    {"Network", "HLPort", IntegerSetting{&Settings::HLPort, 27015}},
    {"Network", "RCONPass", StringSetting{&Settings::RCONPass, ""}},
    {"Network", "UseIP", IntegerSetting{&Settings::UseIP, 0}},
    {"Network", "QVIP", StringSetting{&Settings::QVIP, ""}},
    {"Network", "QVPort", IntegerSetting{&Settings::QVPort, 13830}},
    {"AntiCheat", "ShotsDir", StringSetting{&Settings::ShotsDir, "."}},
    {"AntiCheat", "ACMode", IntegerSetting{&Settings::ACMode, 1}},
    {"AntiCheat", "MaxOptFrags", IntegerSetting{&Settings::MaxOptFrags, 20}},
    {"AntiCheat", "BlindList", StringSetting{&Settings::BlindList, ""}},
    {"Blacklist", "ChAction", IntegerSetting{&Settings::ChAction, 5}},
    {"Blacklist", "WhiteList", StringSetting{&Settings::WhiteList, ""}},
    {"Blacklist", "BlacklistUrl", StringSetting{&Settings::BlacklistUrl, kDefaultBlacklistUrl}},
    {"Internal", "QVExecCMD", StringSetting{&Settings::QVExecCMD, "hlg_clexec"}},
    {"Internal", "ImgProbability", IntegerSetting{&Settings::ImgProbability, 5}},
    {"Internal", "BoostImgProbability", IntegerSetting{&Settings::BoostImgProbability, 10}},
    {"Internal", "BoostFrags", IntegerSetting{&Settings::BoostFrags, 15}},
    {"Internal", "MaxPics", IntegerSetting{&Settings::MaxPics, 15}},
};

void ReadSetting(const Profile& profile, const SettingKey& entry, Settings* settings) {
  const std::optional<std::string> value = profile.Get(entry.section, entry.key);
  if (const auto* text = std::get_if<StringSetting>(&entry.kind)) {
    settings->*(text->member) = value ? *value : std::string(text->fallback);
    return;
  }
  const auto& number = std::get<IntegerSetting>(entry.kind);
  int32_t parsed = 0;
  settings->*(number.member) = (value && ParseInteger32(*value, &parsed)) ? parsed : number.fallback;
}

// The markers around one credentials field.
struct CredentialField {
  const char* opening;
  const char* closing;
};

constexpr CredentialField kEmailField{"-e->", "<-e-"};
constexpr CredentialField kNetworkIdField{"-i->", "<-i-"};
constexpr CredentialField kPasswordField{"-t->", "<-t-"};
constexpr CredentialField kKeyNumberField{"-k->", "<-k-"};

// The text between the first opening and the first closing marker, both
// searched from the start; empty when the closing marker comes first.
// Leaves *value alone when either marker is missing.
void ExtractField(std::string_view text, const CredentialField& field, std::string* value) {
  const std::string_view opening = field.opening;
  const size_t open = text.find(opening);
  const size_t close = text.find(field.closing);
  if (open == std::string_view::npos || close == std::string_view::npos) return;
  const size_t begin = open + opening.size();
  *value = close > begin ? std::string(text.substr(begin, close - begin)) : std::string();
}

}  // namespace

Settings ReadSettings(const Profile& profile) {
  Settings settings;
  for (const SettingKey& entry : kSettingKeys) ReadSetting(profile, entry, &settings);
  // The directory is always joined to the day directory with a "/", even
  // when it ends with one already.
  settings.ShotsDir += "/";
  return settings;
}

bool ReadCredentials(std::string_view text, Settings* settings) {
  settings->AccountEmail.clear();
  settings->NetworkId.clear();
  settings->AccountPassword.clear();
  settings->KeyNumber = 0;
  if (!Contains(text, kKeyFileMarker)) return false;

  ExtractField(text, kEmailField, &settings->AccountEmail);
  ExtractField(text, kNetworkIdField, &settings->NetworkId);
  ExtractField(text, kPasswordField, &settings->AccountPassword);
  std::string key_number;
  int32_t parsed = 0;
  ExtractField(text, kKeyNumberField, &key_number);
  if (ParseInteger32(key_number, &parsed)) settings->KeyNumber = parsed;
  // A network identity is only good together with its key number.
  if (settings->KeyNumber == 0) settings->NetworkId.clear();
  return true;
}

std::string DescrambleKeyFile(std::string_view bytes) {
  return EncryptString(bytes, kKeyFileMultiplier, kKeyFileAddend, kKeyFileStartKey);
}

std::string ScrambleKeyFile(std::string_view text) {
  return DecryptString(text, kKeyFileMultiplier, kKeyFileAddend, kKeyFileStartKey);
}

std::string ComposeCredentialsText(const std::string& email, const std::string& network_id,
                                   const std::string& password, const std::string& key_number) {
  std::string text = std::string(kKeyFileMarker) + "\r\n";
  const std::pair<CredentialField, const std::string*> fields[] = {
      {kEmailField, &email}, {kNetworkIdField, &network_id}, {kPasswordField, &password}, {kKeyNumberField, &key_number}};
  for (const auto& [field, value] : fields) {
    text += field.opening;
    text += *value;
    text += field.closing;
    text += "\r\n";
  }
  return text;
}

std::string CredentialsProblem(const std::string& email, const std::string& network_id,
                               const std::string& password, const std::string& key_number) {
  int32_t number = 0;
  if (!ParseInteger32(key_number, &number)) return "the key number \"" + key_number + "\" is not a 32-bit integer";
  if (number == 0 && !network_id.empty()) return "the network id is ignored while the key number is 0";
  const std::string text = ComposeCredentialsText(email, network_id, password, key_number);
  if (text.size() > kMaxKeyFileSize) return "the key file would be longer than 65535 bytes";

  // Read the text back the way the service does: a value holding a field
  // marker would come back cut short or move another field.
  Settings back;
  ReadCredentials(text, &back);
  const std::pair<const char*, bool> fields[] = {{"the e-mail address", back.AccountEmail == email},
                                                 {"the network id", back.NetworkId == network_id},
                                                 {"the password", back.AccountPassword == password},
                                                 {"the key number", back.KeyNumber == number}};
  for (const auto& [name, same] : fields) {
    if (!same) return std::string(name) + " would not read back as given: it holds a field marker such as \"<-e-\"";
  }
  return "";
}

Settings LoadConfiguration(Env& env) {
  std::string ini;
  if (!env.ReadFile(kConfigFileName, &ini)) ini.clear();
  Settings settings = ReadSettings(Profile::Parse(ini));

  std::string bytes;
  // A longer file lies outside the format; none of it is trusted.
  if (env.ReadFile(kKeyFileName, &bytes) && bytes.size() <= kMaxKeyFileSize) {
    if (ReadCredentials(DescrambleKeyFile(bytes), &settings)) env.WriteLine("Key file valid.");
  }
  // Without a password the blacklist service cannot be asked.
  if (settings.AccountPassword.empty()) settings.ChAction = 0;
  return settings;
}

}  // namespace deriredi
