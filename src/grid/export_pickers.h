// The export options shown as rows of segmented buttons: statement mode,
// quote character, delimiter and batch size. The export dialog places them.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "core/records/export_prefs.h"

namespace quarn::kit {
class Element;
}

namespace quarn::grid {

enum class PickerRow { InsertMode, Quote, Delimiter, Batch };

struct PickerChoice {
  QString id;  // the row's prefix and the choice's position: "im0", "dl3"
  QString label;
  bool selected = false;
};

// The choices of a row for these preferences; quote and delimiter read the
// TSV options when `format` is TSV, else the CSV ones.
std::vector<PickerChoice> export_option_choices(PickerRow row, const core::ExportPrefs& prefs,
                                                core::ExportFormat format);
// `prefs` with choice `index` of the row taken (a delimiter is set from then on).
core::ExportPrefs apply_export_option(PickerRow row, size_t index, core::ExportPrefs prefs,
                                      core::ExportFormat format);

// The row's buttons; a click hands the preferences with that choice taken to
// `on_change` (which saves them and refreshes the preview), also for the
// choice already selected.
using PickerChanged = std::function<void(const core::ExportPrefs&)>;
std::vector<kit::Element*> export_insert_mode_option(const core::ExportPrefs& prefs,
                                                     core::ExportFormat format,
                                                     PickerChanged on_change, double height,
                                                     QWidget* parent);
std::vector<kit::Element*> export_quote_option(const core::ExportPrefs& prefs,
                                               core::ExportFormat format, PickerChanged on_change,
                                               double height, QWidget* parent);
std::vector<kit::Element*> export_delimiter_option(const core::ExportPrefs& prefs,
                                                   core::ExportFormat format,
                                                   PickerChanged on_change, double height,
                                                   QWidget* parent);
std::vector<kit::Element*> export_batch_option(const core::ExportPrefs& prefs,
                                               core::ExportFormat format, PickerChanged on_change,
                                               double height, QWidget* parent);

}  // namespace quarn::grid
