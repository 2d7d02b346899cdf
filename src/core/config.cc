#include "core/config.h"

#include <variant>

#include "core/text.h"

namespace deriredi {
namespace {

// One key of the configuration file and the setting it fills. The defaults
// are those of Settings itself: an absent key keeps its setting's default;
// a string key present with an empty value yields the empty string; an
// integer key whose value is empty or does not parse as a whole keeps the
// default.
struct SettingKey {
  const char* section;
  const char* key;
  std::variant<std::string Settings::*, int32_t Settings::*> member;
};

// Every setting of the configuration file, in the order it is read. The
// start-up echo and all other readers use the Settings filled from here.
const SettingKey kSettingKeys[] = {
    {"Network", "HLHost", &Settings::HLHost},
    {"Network", "HLPort", &Settings::HLPort},
    {"Network", "RCONPass", &Settings::RCONPass},
    {"Network", "UseIP", &Settings::UseIP},
    {"Network", "QVIP", &Settings::QVIP},
    {"Network", "QVPort", &Settings::QVPort},
    {"AntiCheat", "ShotsDir", &Settings::ShotsDir},
    {"AntiCheat", "ACMode", &Settings::ACMode},
    {"AntiCheat", "MaxOptFrags", &Settings::MaxOptFrags},
    {"AntiCheat", "BlindList", &Settings::BlindList},
    {"AntiCheat", "ClientUrl", &Settings::ClientUrl},
    {"Blacklist", "ChAction", &Settings::ChAction},
    {"Blacklist", "WhiteList", &Settings::WhiteList},
    {"Blacklist", "BlacklistUrl", &Settings::BlacklistUrl},
    {"Blacklist", "BlacklistPage", &Settings::BlacklistPage},
    {"Internal", "QVExecCMD", &Settings::QVExecCMD},
    {"Internal", "ImgProbability", &Settings::ImgProbability},
    {"Internal", "BoostImgProbability", &Settings::BoostImgProbability},
    {"Internal", "BoostFrags", &Settings::BoostFrags},
    {"Internal", "MaxPics", &Settings::MaxPics},
    {"Internal", "HealthLine", &Settings::HealthLine},
};

// Stores the key's value, when present, in its setting.
void ReadSetting(const Profile& profile, const SettingKey& entry, Settings* settings) {
  const std::optional<std::string> value = profile.Get(entry.section, entry.key);
  if (!value) return;
  if (const auto* text = std::get_if<std::string Settings::*>(&entry.member)) {
    settings->*(*text) = *value;
    return;
  }
  int32_t parsed = 0;
  if (ParseInteger32(*value, &parsed)) settings->*std::get<int32_t Settings::*>(entry.member) = parsed;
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
  // The directory read is always joined to the day directory with a "/",
  // even when it ends with one already; the default "./" has it.
  if (profile.Get("AntiCheat", "ShotsDir")) settings.ShotsDir += "/";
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

}  // namespace deriredi
