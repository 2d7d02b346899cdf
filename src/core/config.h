// Reading the configuration file "./DERiredi.ini" and the credentials file
// "./bl-qv.key".
//
// Both are read once at start-up, on the main thread, and never written.
// Every problem (missing or unreadable file, odd values, a damaged key
// file) yields defaults or empty credentials; nothing here fails.

#pragma once

#include <string>
#include <string_view>

#include "core/settings.h"
#include "platform/env.h"
#include "platform/profile.h"

namespace deriredi {

inline constexpr const char kConfigFileName[] = "DERiredi.ini";
inline constexpr const char kKeyFileName[] = "bl-qv.key";

// The longest key file read; a longer one yields no credentials.
inline constexpr size_t kMaxKeyFileSize = 65535;
// The validity marker of a descrambled key file.
inline constexpr const char kKeyFileMarker[] = "<----Blacklist-Network---->";

// The settings read from a parsed profile (credentials untouched).
Settings ReadSettings(const Profile& profile);

// Fills the credentials of *settings from the descrambled key-file text.
// Returns true when the text carries the validity marker.
bool ReadCredentials(std::string_view text, Settings* settings);

// Builds the text of a key file from the four credentials (the inverse of
// ReadCredentials).
std::string ComposeCredentialsText(const std::string& email, const std::string& network_id,
                                   const std::string& password, const std::string& key_number);

// Why a key file composed from these credentials would not read back as
// given (a key number that does not parse, a network id that a key number
// of 0 discards, a text too long to be read, a value holding a field
// marker); empty when it reads back exactly.
std::string CredentialsProblem(const std::string& email, const std::string& network_id,
                               const std::string& password, const std::string& key_number);

}  // namespace deriredi
