// A small RGB picture in memory and text drawn on it with a built-in 5x7
// pixel font, for the screenshots of the simulated clients. Pure data and
// functions.

#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace deriredi::qvclient {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Raster {
  Raster(int width, int height, Rgb background);
  int width;
  int height;
  std::vector<uint8_t> pixels;  // rows top to bottom, 3 bytes per pixel

  Rgb At(int x, int y) const;
  // Points outside the picture are left out.
  void Set(int x, int y, Rgb colour);
  void FillRect(int x, int y, int w, int h, Rgb colour);
};

// Glyph cells of the font: 5 columns and 7 rows of pixels, drawn with one
// blank column after each character.
inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
inline constexpr int kGlyphAdvance = kGlyphWidth + 1;

// The glyph of a byte: 5 columns, bit 0 the top row. Bytes outside the
// printable ASCII range get a hollow box.
const uint8_t* Glyph(unsigned char c);

// Draws text with its top left corner at x, y, each font pixel as a
// scale x scale square. Returns the x just after the last character.
int DrawText(Raster& raster, int x, int y, std::string_view text, int scale, Rgb colour);

}  // namespace deriredi::qvclient
