// Writing an exported diagram: the SVG text as it is, or its rendering as a
// PNG at twice its size (less for very large pictures, no side above
// 16,000 px). The file is replaced atomically, with the permissions the
// user's umask gives and nothing left beside it; on failure nothing is
// written.
#pragma once

#include <QSize>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace quarn::erd {

inline constexpr double kPngSideLimit = 16000;

// The pixel size of the PNG of a picture of the given size; an empty size
// when the size is not finite and positive.
QSize png_size(double width, double height);

// Failure: "image too large", "the diagram picture could not be read:
// {reason}", or the file system's sentence.
core::Status write_diagram_file(std::string_view svg, const std::filesystem::path& path, bool png);

}  // namespace quarn::erd
