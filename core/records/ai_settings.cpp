/*
 * Describes the assistant's settings to the JSON layer: the words of the provider enum and the
 * fields of the two records. Each description is a function-local static, built on first use and
 * shared afterwards.
 */
#include "core/records/ai_settings.h"

namespace quarn::core {

const json::EnumInfo& enum_info(AiProvider*) {
  // The words stand in the order of AiProvider's enumerators, because ai_provider_key() uses the
  // enumerator's value as the index: Groq is 4 and gives "groq". A new provider goes at the same
  // place in both.
  static const json::EnumInfo info{"enum AiProvider",
                                   {"anthropic", "openai", "gemini", "openrouter", "groq",
                                    "mistral", "deepseek", "ollama", "lmstudio", "custom"}};
  return info;
}

std::string_view ai_provider_key(AiProvider p) {
  // The null pointer only selects the overload; at() throws for a value past the list.
  return enum_info(static_cast<AiProvider*>(nullptr)).spellings.at(static_cast<size_t>(p));
}

const json::RecordDesc<ProviderSettings>& record_desc(ProviderSettings*) {
  static const json::RecordDesc<ProviderSettings> desc{
      "struct ProviderSettings",
      {json::field("model", &ProviderSettings::model),
       json::field("base_url", &ProviderSettings::base_url)}};
  return desc;
}

const json::RecordDesc<AiSettings>& record_desc(AiSettings*) {
  using A = AiSettings;
  using json::field;
  static const json::RecordDesc<A> desc{"struct AiSettings",
                                        {
                                            field("enabled", &A::enabled),
                                            field("provider", &A::provider),
                                            field("providers", &A::providers),
                                            field("timeout_secs", &A::timeout_secs),
                                        }};
  return desc;
}

}  // namespace quarn::core
