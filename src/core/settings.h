// The service's settings and blacklist credentials.
//
// Filled once at start-up by LoadConfiguration (config.h), before any other
// thread runs, and read-only afterwards: threads read them without a lock.
// The values below are the defaults: a key absent from the configuration
// file (and an integer key that does not parse) keeps them.

#pragma once

#include <cstdint>
#include <string>

namespace deriredi {

// The blacklist service asked when the configuration names no other.
inline constexpr const char kDefaultBlacklistUrl[] = "http://blacklist.deriredi.net:1040/dbrequest.php";
// The blacklist service's public page, shown to a listed player who is
// kicked or banned: the root of the default service's own address.
inline constexpr const char kDefaultBlacklistPage[] = "http://blacklist.deriredi.net:1040/";
// Where players obtain the anti-cheat client, shown to a player kicked for
// running without it.
inline constexpr const char kDefaultClientUrl[] = "http://www.deriredi.net/qv/";

struct Settings {
  // [Network]
  std::string HLHost = "localhost";
  int32_t HLPort = 27015;
  std::string RCONPass;
  int32_t UseIP = 0;
  std::string QVIP;
  int32_t QVPort = 13830;
  // [AntiCheat]
  std::string ShotsDir = "./";  // the value read, or ".", with "/" appended
  int32_t ACMode = 1;
  int32_t MaxOptFrags = 20;
  std::string BlindList;
  std::string ClientUrl = kDefaultClientUrl;
  // [Blacklist]
  int32_t ChAction = 5;
  std::string WhiteList;
  std::string BlacklistUrl = kDefaultBlacklistUrl;
  std::string BlacklistPage = kDefaultBlacklistPage;
  // [Internal]
  std::string QVExecCMD = "hlg_clexec";
  int32_t ImgProbability = 5;
  int32_t BoostImgProbability = 10;
  int32_t BoostFrags = 15;
  int32_t MaxPics = 15;
  int32_t HealthLine = 1;  // 0: no hourly health line

  // Credentials from the key file.
  std::string AccountEmail;
  std::string NetworkId;
  std::string AccountPassword;
  int32_t KeyNumber = 0;
};

// The build identifier placed in the advertisement, the screenshot names
// and the trailer.
inline constexpr const char BuildIdentifier[] = "13040dwin";

}  // namespace deriredi
