// Encodes a Raster as a baseline JPEG with libjpeg. Reentrant: every call
// has its own encoder.

#pragma once

#include <string>

#include "qvclient/raster.h"

namespace deriredi::qvclient {

// quality 1..100. False, with the library's message in *error, when the
// encoder fails.
bool EncodeJpeg(const Raster& raster, int quality, std::string* jpeg, std::string* error);

}  // namespace deriredi::qvclient
