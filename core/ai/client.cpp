/*
 * Settles which model, base URL and time-out a request uses, and keeps the user's choices in a
 * JSON file. A constant table supplies the defaults, and stored entries are laid over them each
 * time a configuration is built, so an edit to the settings shows in the next one built. Loading
 * and saving go through the tracked-file functions with the same path, and a save asks them first.
 */
#include "core/ai/client.h"

#include <algorithm>

#include "core/store.h"
#include "core/text.h"
#include "core/tracked_file.h"

namespace fs = std::filesystem;

namespace quarn::core::ai {

namespace {

struct BuiltIn {
  std::string_view model;
  std::string_view base_url;
};

// Indexed by AiProvider's declared order.
constexpr BuiltIn kBuiltIns[] = {
    {"claude-sonnet-5-5", "https://api.anthropic.com"},
    {"gpt-4.1-mini", "https://api.openai.com/v1"},
    {"gemini-2.5-flash", "https://generativelanguage.googleapis.com"},
    {"meta-llama/llama-3.3-70b-instruct:free", "https://openrouter.ai/api/v1"},
    {"llama-3.3-70b-versatile", "https://api.groq.com/openai/v1"},
    {"mistral-small-latest", "https://api.mistral.ai/v1"},
    {"deepseek-chat", "https://api.deepseek.com/v1"},
    {"qwen2.5-coder", "http://127.0.0.1:11434/v1"},
    {"local-model", "http://127.0.0.1:1234/v1"},
    {"model", "http://127.0.0.1:8000/v1"},
};

fs::path ai_settings_path() { return app_data_dir() / "ai.json"; }

}  // namespace

ProviderConfig default_provider_settings(AiProvider provider) {
  // The index is unchecked: a new provider needs its row at the same position in the table.
  const BuiltIn& b = kBuiltIns[static_cast<size_t>(provider)];
  ProviderConfig c;
  c.provider = provider;
  c.model = std::string(b.model);
  c.base_url = std::string(b.base_url);
  return c;
}

ProviderConfig provider_config(const AiSettings& settings, AiProvider provider) {
  ProviderConfig c = default_provider_settings(provider);
  auto it = settings.providers.find(std::string(ai_provider_key(provider)));
  if (it != settings.providers.end()) {
    std::string_view model = trim_unicode(it->second.model);
    std::string_view base = trim_unicode(it->second.base_url);
    // A blank stored text, such as "  ", trims to empty and leaves the built-in value standing.
    if (!model.empty()) c.model = std::string(model);
    if (!base.empty()) c.base_url = std::string(base);
  }
  // Replaces the default of 90 with the stored number: 5 becomes 10, 900 becomes 600, 120 stays.
  c.timeout_secs = std::clamp<uint64_t>(settings.timeout_secs, 10, 600);
  return c;
}

void set_provider_settings(AiSettings& settings, AiProvider provider, std::string_view model,
                           std::string_view base_url) {
  // Storing blank texts keeps an entry with empty strings, which provider_config reads as the
  // built-in row.
  ProviderSettings& entry = settings.providers[std::string(ai_provider_key(provider))];
  entry.model = std::string(trim_unicode(model));
  entry.base_url = std::string(trim_unicode(base_url));
}

AiSettings load_ai_settings() {
  // A bad or unreadable file is told about and kept aside (or, unreadable,
  // left alone) before the next save writes over it.
  AiSettings settings;
  load_tracked_document(ai_settings_path(),
                        [&](std::string_view bytes) -> std::optional<std::string> {
                          auto parsed = json::from_text<AiSettings>(bytes, true);
                          if (!parsed) return parsed.error().text();
                          // Assigned after the parse has succeeded, so a failed one leaves the
                          // defaults to be returned.
                          settings = std::move(*parsed);
                          return std::nullopt;
                        });
  return settings;
}

Status save_ai_settings(const AiSettings& settings) {
  fs::path path = ai_settings_path();
  // Must come before the write: when it fails, its error is returned and the file is not written.
  if (auto st = before_tracked_save(path); !st) return st;
  return write_file_atomic(path, json::to_document(settings));
}

}  // namespace quarn::core::ai
