// Small text helpers shared across the core.
#pragma once

#include <string>
#include <string_view>

namespace quarn::core {

// Unicode white space removed from both ends of UTF-8 text; ill-formed bytes
// count as content.
std::string_view trim_unicode(std::string_view s);

// ASCII capital letters turned into small ones; other bytes unchanged.
std::string ascii_lower(std::string_view s);

}  // namespace quarn::core
