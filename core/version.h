// The program's version, in one place: the About card, the settings page,
// the system information and the User-Agent of the assistant's requests.
#pragma once

#define QUARN_VERSION "0.3.0"

namespace quarn::core {

inline constexpr const char* kAppVersion = QUARN_VERSION;

}  // namespace quarn::core
