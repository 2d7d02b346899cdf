/*
 * Draws the simulated client's screenshot and encodes it. DrawShot fills a 640x480 raster with a
 * scene whose sky, ground, crates and sun position all come from a hash of the player's name. It
 * then writes the name, the time and up to two caption lines on dark bands, and MakeShotJpeg
 * passes that raster to EncodeJpeg. FittingScale picks each text's size from its length so the
 * text fits between the margins. Everything is computed from the arguments, so the same ShotText
 * gives the same raster.
 */
#include "qvclient/shot_picture.h"

#include <algorithm>
#include <cstdio>

#include "qvclient/jpeg_writer.h"

namespace deriredi::qvclient {
namespace {

// The left inset of all text; FittingScale leaves twice this width unused.
constexpr int kMargin = 16;
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kYellow{255, 230, 90};
constexpr Rgb kBand{20, 20, 28};

// FNV-1a: a stable hash of the name, so a player's pictures share colours.
uint32_t NameHash(const std::string& name) {
  uint32_t hash = 2166136261u;
  // Each byte is taken as unsigned, so a name with bytes above 127 hashes the same whatever the
  // signedness of char.
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// A linear step from `from` to `to` with truncating division, e.g. Mix(0, 230, 5, 300) = 1150 /
// 300 = 3; steps must not be zero.
uint8_t Mix(int from, int to, int step, int steps) { return static_cast<uint8_t>(from + (to - from) * step / steps); }

// Sky fading into the horizon, ground below it, the sun and a crosshair.
void DrawScene(Raster& raster, uint32_t hash) {
  // The low seven bits of three hash bytes; blue also gets its top bit set, so the top of the sky
  // has at least 128 blue.
  const Rgb sky_top{static_cast<uint8_t>(hash & 0x7F), static_cast<uint8_t>((hash >> 8) & 0x7F),
                    static_cast<uint8_t>(0x80 | ((hash >> 16) & 0x7F))};
  const Rgb horizon{230, 200, 160};
  // Five eighths of the height: 300 rows of sky in the 480-row shot.
  const int ground_top = raster.height * 5 / 8;
  // One-pixel rows, each a step nearer the horizon colour; y stops below ground_top, so the last
  // row falls just short of the horizon itself.
  for (int y = 0; y < ground_top; ++y) {
    const Rgb row{Mix(sky_top.r, horizon.r, y, ground_top), Mix(sky_top.g, horizon.g, y, ground_top),
                  Mix(sky_top.b, horizon.b, y, ground_top)};
    raster.FillRect(0, y, raster.width, 1, row);
  }
  const Rgb ground{static_cast<uint8_t>(60 + ((hash >> 4) & 0x3F)), static_cast<uint8_t>(70 + ((hash >> 12) & 0x3F)),
                   40};
  raster.FillRect(0, ground_top, raster.width, raster.height - ground_top, ground);
  for (int i = 0; i < 6; ++i) {  // crates on the ground
    // Sizes from 30 to 69, taken from overlapping windows of the hash bits.
    const int size = 30 + static_cast<int>((hash >> (i * 3)) % 40);
    // x runs from 0 to width - size - 1, so each crate's left edge leaves room for its full width.
    const int x = static_cast<int>((hash >> i) % static_cast<uint32_t>(raster.width - size));
    raster.FillRect(x, ground_top + 20 + i * 12 - size / 2, size, size, Rgb{120, 90, 50});
  }
  // The centre lies between width - 289 and width - 90: from 351 to 550 in a 640-wide shot.
  const int sun_x = raster.width - 90 - static_cast<int>(hash % 200);
  for (int dy = -28; dy <= 28; ++dy) {
    for (int dx = -28; dx <= 28; ++dx) {
      // Only the points inside the circle of radius 28 around (sun_x, 120) are set.
      if (dx * dx + dy * dy <= 28 * 28) raster.Set(sun_x + dx, 120 + dy, Rgb{255, 240, 170});
    }
  }
  const int cx = raster.width / 2;
  const int cy = raster.height / 2;
  // Four arms, each 9 pixels long and 2 pixels thick, with a gap at the centre: left, right, up,
  // then down.
  raster.FillRect(cx - 12, cy - 1, 9, 2, kYellow);
  raster.FillRect(cx + 4, cy - 1, 9, 2, kYellow);
  raster.FillRect(cx - 1, cy - 12, 2, 9, kYellow);
  raster.FillRect(cx - 1, cy + 4, 2, 9, kYellow);
}

// The largest scale up to `most` at which text fits the width.
int FittingScale(const std::string& text, int width, int most) {
  // Empty text counts as one glyph, so the division below never has a zero divisor.
  const int length = std::max<int>(static_cast<int>(text.size()), 1);
  // The clamp gives long text scale 1 even when it is too wide to fit, and never lets short text
  // exceed `most`.
  return std::clamp((width - 2 * kMargin) / (length * kGlyphAdvance), 1, most);
}

}  // namespace

std::string FormatShotTime(DateTime time) {
  const LocalTime t = DecodeDateTime(time);
  // 32 bytes hold the 19 characters plus the terminator; snprintf truncates rather than overruns
  // if a field has more digits.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

Raster DrawShot(const ShotText& text) {
  Raster raster(kShotWidth, kShotHeight, Rgb{});
  DrawScene(raster, NameHash(text.name));
  // The 92-row top band is drawn after the scene so that it covers it; the name goes at row 12 at
  // up to scale 5, and the time at row 60.
  raster.FillRect(0, 0, raster.width, 92, kBand);
  const int name_scale = FittingScale(text.name, raster.width, 5);
  DrawText(raster, kMargin, 12, text.name, name_scale, kWhite);
  DrawText(raster, kMargin, 60, text.time, 3, kYellow);
  // Any captions beyond the second are ignored.
  const size_t shown = std::min<size_t>(text.captions.size(), 2);
  // 24 rows per caption plus 20, so with two captions the band starts at row 480 - 68 = 412.
  const int band_top = raster.height - 20 - 24 * static_cast<int>(shown);
  // With no captions there is no bottom band.
  if (shown > 0) raster.FillRect(0, band_top, raster.width, raster.height - band_top, kBand);
  for (size_t i = 0; i < shown; ++i) {
    const std::string& caption = text.captions[i];
    DrawText(raster, kMargin, band_top + 12 + 24 * static_cast<int>(i), caption,
             FittingScale(caption, raster.width, 2), kWhite);
  }
  return raster;
}

bool MakeShotJpeg(const ShotText& text, std::string* jpeg, std::string* error) {
  // Drawing cannot fail, so the result and the error come from EncodeJpeg alone.
  return EncodeJpeg(DrawShot(text), kShotQuality, jpeg, error);
}

}  // namespace deriredi::qvclient
