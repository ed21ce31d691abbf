/*
 * Turns export preferences into four rows of segmented buttons and turns a clicked position back
 * into preferences. The constant tables link both directions: a value's position in its table is
 * the number in the button's id and the index that is applied on a click. Each button keeps its
 * own copy of the preferences it was built from, so a click returns that copy with one option
 * changed. A row therefore has to be built again once the preferences change, or its next click
 * brings back the older values of the other options.
 */
#include "src/grid/export_pickers.h"

#include <array>

#include "src/kit/element.h"
#include "src/view_api/widgets.h"

namespace quarn::grid {

using core::ExportFormat;

namespace {

// Matched by position with kModeLabels, so both must be reordered together; the compiler checks
// only that neither has more than four entries.
constexpr std::array<core::InsertMode, 4> kModes = {
    core::InsertMode::Insert, core::InsertMode::InsertIgnore, core::InsertMode::Replace,
    core::InsertMode::Upsert};
constexpr std::array<const char*, 4> kModeLabels = {"INSERT", "IGNORE", "REPLACE", "UPSERT"};
constexpr std::array<char32_t, 2> kQuotes = {U'"', U'\''};
// Matched by position with kDelimiterLabels, which spells the tab as a word because the character
// itself would show as blank.
constexpr std::array<char32_t, 4> kDelimiters = {U',', U';', U'\t', U'|'};
constexpr std::array<const char*, 4> kDelimiterLabels = {",", ";", "Tab", "|"};
constexpr std::array<uint64_t, 4> kBatches = {1, 100, 500, 1000};

const core::CsvOptions& edited(const core::ExportPrefs& p, ExportFormat f) {
  return f == ExportFormat::Tsv ? p.tsv : p.csv;
}
// The overload for writing; it must choose the same options as the const one, or a click would
// change values that the row doesn't show.
core::CsvOptions& edited(core::ExportPrefs& p, ExportFormat f) {
  return f == ExportFormat::Tsv ? p.tsv : p.csv;
}

const char* prefix(PickerRow row) {
  switch (row) {
    case PickerRow::InsertMode:
      return "im";
    case PickerRow::Quote:
      return "qt";
    case PickerRow::Delimiter:
      return "dl";
    case PickerRow::Batch:
      return "bt";
  }
  return "";
}

// Creates one button per choice, in the order of the choices, so the loop index is also the index
// that apply_export_option expects.
std::vector<kit::Element*> buttons(PickerRow row, const core::ExportPrefs& prefs,
                                   ExportFormat format, PickerChanged on_change, double height,
                                   QWidget* parent) {
  std::vector<kit::Element*> out;
  const auto choices = export_option_choices(row, prefs, format);
  for (size_t i = 0; i < choices.size(); ++i) {
    auto* b = widgets::segmented_option(choices[i].id, choices[i].label, choices[i].selected,
                                        height, parent);
    // Everything is captured by value because the click comes long after this call has returned.
    // With the button as context, the connection ends when the button is destroyed.
    QObject::connect(b, &QAbstractButton::clicked, b, [row, i, prefs, format, on_change] {
      if (on_change) on_change(apply_export_option(row, i, prefs, format));
    });
    out.push_back(b);
  }
  return out;
}

}  // namespace

std::vector<PickerChoice> export_option_choices(PickerRow row, const core::ExportPrefs& prefs,
                                                ExportFormat format) {
  std::vector<PickerChoice> out;
  auto add = [&](QString label, bool selected) {
    // The size is read before the new entry goes in, so numbering starts at 0 and follows the
    // order of the calls.
    out.push_back(
        {QString::fromLatin1(prefix(row)) + QString::number(out.size()), label, selected});
  };
  const core::CsvOptions& csv = edited(prefs, format);
  switch (row) {
    case PickerRow::InsertMode:
      for (size_t i = 0; i < kModes.size(); ++i)
        add(QString::fromLatin1(kModeLabels[i]), prefs.sql.mode == kModes[i]);
      break;
    case PickerRow::Quote:
      // A stored quote outside the table matches nothing, and the row then shows no selection; the
      // same holds for a batch size such as 250.
      for (char32_t q : kQuotes) add(QString::fromUcs4(&q, 1), csv.quote == q);
      break;
    case PickerRow::Delimiter: {
      // An unset delimiter is shown as the format's default: for TSV that is the tab, so "dl2" is
      // selected, and for other formats the comma, "dl0".
      const char32_t current = csv.delimiter.value_or(format == ExportFormat::Tsv ? U'\t' : U',');
      for (size_t i = 0; i < kDelimiters.size(); ++i)
        add(QString::fromLatin1(kDelimiterLabels[i]), current == kDelimiters[i]);
      break;
    }
    case PickerRow::Batch:
      for (uint64_t b : kBatches) add(QString::number(b), prefs.sql.batch == b);
      break;
  }
  return out;
}

// Works on its own copy, so the caller's preferences stay as they were. An index past the end of
// the row's table returns them unchanged.
core::ExportPrefs apply_export_option(PickerRow row, size_t index, core::ExportPrefs prefs,
                                      ExportFormat format) {
  switch (row) {
    case PickerRow::InsertMode:
      if (index < kModes.size()) prefs.sql.mode = kModes[index];
      break;
    case PickerRow::Quote:
      if (index < kQuotes.size()) edited(prefs, format).quote = kQuotes[index];
      break;
    case PickerRow::Delimiter:
      if (index < kDelimiters.size()) edited(prefs, format).delimiter = kDelimiters[index];
      break;
    case PickerRow::Batch:
      if (index < kBatches.size()) prefs.sql.batch = kBatches[index];
      break;
  }
  return prefs;
}

std::vector<kit::Element*> export_insert_mode_option(const core::ExportPrefs& prefs,
                                                     ExportFormat format, PickerChanged on_change,
                                                     double height, QWidget* parent) {
  return buttons(PickerRow::InsertMode, prefs, format, std::move(on_change), height, parent);
}
std::vector<kit::Element*> export_quote_option(const core::ExportPrefs& prefs, ExportFormat format,
                                               PickerChanged on_change, double height,
                                               QWidget* parent) {
  return buttons(PickerRow::Quote, prefs, format, std::move(on_change), height, parent);
}
std::vector<kit::Element*> export_delimiter_option(const core::ExportPrefs& prefs,
                                                   ExportFormat format, PickerChanged on_change,
                                                   double height, QWidget* parent) {
  return buttons(PickerRow::Delimiter, prefs, format, std::move(on_change), height, parent);
}
std::vector<kit::Element*> export_batch_option(const core::ExportPrefs& prefs, ExportFormat format,
                                               PickerChanged on_change, double height,
                                               QWidget* parent) {
  return buttons(PickerRow::Batch, prefs, format, std::move(on_change), height, parent);
}

}  // namespace quarn::grid
