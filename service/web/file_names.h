// The names the web routes give files: an uploaded file's name made safe to
// show and to put into archives and headers, and each image's PNG name as
// the console tool writes it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/conversion/image_summary.h"

namespace quillow::service::web {

// The last component of `sent` (browsers may send a whole path, with / or \),
// as valid UTF-8 without control characters (each bad byte becomes '_'),
// at most 200 bytes; "icon" when nothing is left.
std::string safe_file_name(std::string_view sent);

// "<file>_<width>x<height>_<bits>bit.png".
std::string png_file_name(std::string_view file, const ImageSummary& image);

// One PNG name per image, in order; a name already taken gets "-2", "-3", ...
// before ".png", so an archive never holds two entries of one name.
std::vector<std::string> distinct_png_file_names(std::string_view file,
                                                 const std::vector<ImageSummary>& images);

}  // namespace quillow::service::web
