// The assistant's stored settings ("ai.json"); API keys are never part of
// them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quarn::core {

// Declared order indexes the client's built-in tables.
enum class AiProvider {
  Anthropic,
  OpenAi,
  Gemini,
  OpenRouter,
  Groq,
  Mistral,
  DeepSeek,
  Ollama,
  LmStudio,
  Custom
};

// The stored word of a provider ("anthropic", "openai" ...).
std::string_view ai_provider_key(AiProvider p);

struct ProviderSettings {
  std::string model;     // blank: the provider's built-in model
  std::string base_url;  // blank: the provider's built-in base URL

  bool operator==(const ProviderSettings&) const = default;
};

struct AiSettings {
  bool enabled = true;
  AiProvider provider = AiProvider::Anthropic;
  // Keyed by the provider's word; other keys are kept and never used.
  std::map<std::string, ProviderSettings> providers;
  uint64_t timeout_secs = 90;  // bounded to 10..600 when used

  bool operator==(const AiSettings&) const = default;
};

const json::EnumInfo& enum_info(AiProvider*);
const json::RecordDesc<ProviderSettings>& record_desc(ProviderSettings*);
const json::RecordDesc<AiSettings>& record_desc(AiSettings*);

}  // namespace quarn::core
