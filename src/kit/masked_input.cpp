/*
 * Builds a one-line input and fills it before handing it over.
 */
#include "src/kit/masked_input.h"

namespace quarn::kit {

TextInput* new_input_entity_with_text(const QString& id, const QString& value,
                                      const QString& placeholder, bool masked, QWidget* parent) {
  auto* input = new TextInput(id, QString(), parent);
  input->setPlaceholderText(placeholder);
  input->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
  // Callers connect only after this returns, so their textChanged handlers miss the initial value.
  input->setText(value);
  return input;
}

}  // namespace quarn::kit
