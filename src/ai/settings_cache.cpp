#include "src/ai/settings_cache.h"

#include <QString>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/ai/client.h"

namespace quarn::ai {

namespace {

// Only a set value that is valid UTF-8 counts.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  const std::string s(v);
  const QString decoded = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  if (decoded.toUtf8().toStdString() != s) return std::nullopt;
  return s;
}

std::optional<core::AiSettings>& cache() {
  static std::optional<core::AiSettings> c;
  return c;
}

}  // namespace

core::AiSettings apply_ai_dev_overrides(core::AiSettings settings) {
  if (auto p = env_text("QUARN_DEV_AI_PROVIDER")) {
    if (auto provider = core::ai::parse_provider_key(*p)) {
      settings.provider = *provider;
      settings.enabled = true;
    }
  }
  const auto model = env_text("QUARN_DEV_AI_MODEL");
  const auto base = env_text("QUARN_DEV_AI_BASE");
  if (model || base) {
    core::ai::ProviderConfig c = core::ai::provider_config(settings, settings.provider);
    if (model) c.model = *model;
    if (base) c.base_url = *base;
    core::ai::set_provider_settings(settings, settings.provider, c.model, c.base_url);
  }
  return settings;
}

core::AiSettings current_ai_settings() {
  if (!cache()) cache() = apply_ai_dev_overrides(core::ai::load_ai_settings());
  return *cache();
}

void replace_ai_settings(core::AiSettings settings) {
  cache() = std::move(settings);
  emit AiSettingsNotifier::instance()->changed();
}

AiSettingsNotifier* AiSettingsNotifier::instance() {
  static auto* n = new AiSettingsNotifier;
  return n;
}

void reset_ai_settings_cache() { cache().reset(); }

}  // namespace quarn::ai
