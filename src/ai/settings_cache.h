// The assistant settings the running application uses: "ai.json" read once
// on the UI thread with the development overrides applied, replaced when the
// settings dialog saves. Every caller gets a copy.
#pragma once

#include <QObject>

#include "core/records/ai_settings.h"

namespace quarn::ai {

// QUARN_DEV_AI_PROVIDER, QUARN_DEV_AI_MODEL and QUARN_DEV_AI_BASE applied to
// `settings`, as they are at first use.
core::AiSettings apply_ai_dev_overrides(core::AiSettings settings);

core::AiSettings current_ai_settings();
void replace_ai_settings(core::AiSettings settings);
// Says that the settings were replaced.
class AiSettingsNotifier : public QObject {
  Q_OBJECT
 public:
  static AiSettingsNotifier* instance();
 signals:
  void changed();
};

// Forgets the cache (tests): the next use reads the file again.
void reset_ai_settings_cache();

}  // namespace quarn::ai
