// The screenshot a simulated client sends: a 640x480 game-like scene whose
// colours follow the player's name, with the name, the time the shot was
// taken and the service's two caption lines written on it, so that a
// gallery of them shows who and when at a glance. Pure functions.

#pragma once

#include <string>
#include <vector>

#include "platform/datetime.h"
#include "qvclient/raster.h"

namespace deriredi::qvclient {

inline constexpr int kShotWidth = 640;
inline constexpr int kShotHeight = 480;
inline constexpr int kShotQuality = 80;

struct ShotText {
  std::string name;
  std::string time;                   // as shown, e.g. "2026-12-12 12:00:00"
  std::vector<std::string> captions;  // the service's caption lines, at most two are shown
};

// "yyyy-mm-dd hh:mm:ss"
std::string FormatShotTime(DateTime time);

Raster DrawShot(const ShotText& text);

// DrawShot encoded as JPEG. False, with the reason, when encoding fails.
bool MakeShotJpeg(const ShotText& text, std::string* jpeg, std::string* error);

}  // namespace deriredi::qvclient
