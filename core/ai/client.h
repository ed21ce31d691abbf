// The assistant client's settings: the built-in defaults of every provider,
// the effective configuration of one request, and "ai.json".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "core/records/ai_settings.h"

namespace quarn::core::ai {

// The configuration of one request; built at each use, never stored.
struct ProviderConfig {
  AiProvider provider = AiProvider::Anthropic;
  std::string model;  // never empty
  std::string base_url;
  uint64_t timeout_secs = 90;  // 10..600
  uint32_t max_tokens = 16000;
};

// The built-in row of a provider: its default model and base URL, 90
// seconds, 16000 tokens.
ProviderConfig default_provider_settings(AiProvider provider);

// The built-in row with the stored model and base URL of the provider's
// entry where they are not blank (taken trimmed), and the time-out bounded
// to 10..600 seconds.
ProviderConfig provider_config(const AiSettings& settings, AiProvider provider);

// Stores both texts, trimmed, as the provider's entry (added when missing).
void set_provider_settings(AiSettings& settings, AiProvider provider, std::string_view model,
                           std::string_view base_url);

// "ai.json" in the data folder, or the defaults when it is missing,
// unreadable or does not read.
AiSettings load_ai_settings();
// Writes "ai.json" through the flushed writer ("Couldn't save <path>: ...").
Status save_ai_settings(const AiSettings& settings);

}  // namespace quarn::core::ai
