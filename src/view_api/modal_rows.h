// Small row builders that neighbouring views draw with: the stat tile of the
// benchmark results, the titled section of the connection editor, the row of
// the query-parameters prompt and the statement option of the export dialog.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "src/theme/tokens.h"

class QLineEdit;

namespace quarn::app {

// A stat tile: the label as a section label over the value at 18 px, weight
// 600; it grows to share its line and is at least 130 px wide.
QWidget* labeled_row(const QString& label, const QString& value, QWidget* parent = nullptr);

// A titled section of a form: the label at 10.5 px, weight 600, in
// `label_color`, over a rounded, bordered box holding `rows` in order.
QWidget* connection_form_row(theme::PaletteToken background, theme::PaletteToken border,
                             theme::PaletteToken label_color, const QString& label,
                             const std::vector<QWidget*>& rows, QWidget* parent = nullptr);

// Row i of the "Query parameters" prompt: ":name", the value input, and the
// "SQL/raw" switch with the id "raw-<i>"; a click on it runs `on_toggle`.
QWidget* query_param_row(const QString& name, QLineEdit* input, bool raw, uint64_t index,
                         std::function<void()> on_toggle, QWidget* parent = nullptr);

// The export dialog's SQL statement choices, in order.
struct StatementChoice {
  const char* label;
  uint8_t format;  // the dialog's format code
  uint8_t mode;    // the insert mode; 255 for none
};
const std::vector<StatementChoice>& statement_choices();
// Whether choice i shows selected for the dialog's format and insert mode.
bool statement_choice_selected(const StatementChoice& c, uint8_t format, uint8_t mode);
// The format and insert mode after choice i is clicked.
std::pair<uint8_t, uint8_t> statement_choice_apply(const StatementChoice& c, uint8_t format,
                                                   uint8_t mode);
// The option of choice i, id "st-<i>"; a click runs `on_click`.
QWidget* statement_option(uint64_t index, uint8_t format, uint8_t mode,
                          std::function<void()> on_click, QWidget* parent = nullptr);

}  // namespace quarn::app
