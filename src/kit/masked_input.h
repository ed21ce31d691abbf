// A one-line input made with its value, for forms that may hold secrets.
#pragma once

#include <QString>
#include <QWidget>

#include "src/kit/controls.h"

namespace quarn::kit {

// A new one-line input in `parent`: its placeholder, then whether typed
// characters are hidden (secrets), then its value, in that order, so a
// masked value is never shown in the clear.
TextInput* new_input_entity_with_text(const QString& id, const QString& value,
                                      const QString& placeholder, bool masked, QWidget* parent);

}  // namespace quarn::kit
