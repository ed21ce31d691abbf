// The check of a column type typed into the diagram designer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records/connection.h"

namespace quarn::core::erd {

// The message to show beside the type editor, or none when the text is a
// type of the driver's dialect with what it needs (blank text: none).
std::optional<std::string> check_type_text(Driver driver, std::string_view text);

}  // namespace quarn::core::erd
