// The row inspector's rules, free of widgets: what the editor is loaded
// with, what a field row shows, which field is chosen and what Apply stages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::app {

// A JSON object or array laid out with a two-space indent, its members in
// their order and every scalar written exactly as it was (numbers keep
// their digits, strings their escapes). None for any other text: scalars,
// text that is not strict JSON, invalid UTF-8, nesting deeper than 256.
std::optional<std::string> pretty_json_container(std::string_view text);

// Whether both texts are JSON objects or arrays that hold the same value:
// members in the same order, strings compared after their escapes are
// read, numbers and literals as written. Layout does not count.
bool same_json_container(std::string_view a, std::string_view b);

// The most of a value the inspector's editor is given, in bytes: a longer
// value shows its start, read-only, with its size and the way to the
// long-value editor. The editor wraps its lines, which costs time in
// proportion to the text on every change of cell.
inline constexpr size_t kInspectorEditorLimit = 16 * 1024;
// The bytes of a value a field row reads: more than its 80 characters need.
inline constexpr size_t kInspectorPreviewBytes = 512;

// The line over a cut value: "Showing the first 16.0 KB of 100 MB".
std::string inspector_cut_note(uint64_t shown_bytes, uint64_t size);

// The editor's text for a field's value: empty for NULL, a JSON container
// pretty-printed, anything else as it is.
std::string inspector_editor_text(const std::optional<std::string>& value);

// The field the highlight, the editor and the actions use: the picked one
// while the row has it, else the grid's cursor column.
size_t inspector_selected_field(std::optional<size_t> picked, size_t field_count,
                                size_t cursor_column);

// The header's row label: "row " and the 1-based row number with thousands
// separators ("row 1,234" for row index 1233).
std::string inspector_row_label(uint64_t row_index);

// The second line of a field row.
struct FieldPreview {
  enum class Kind : uint8_t { Null, Empty, Text };
  Kind kind = Kind::Text;
  std::string text;
  bool operator==(const FieldPreview&) const = default;
};
// NULL as "NULL", an empty value as "''", any other value as its one-line
// text of at most 80 characters.
FieldPreview inspector_field_preview(const std::optional<std::string>& value);

// What Apply stages for a cell that shows `shown` and was loaded as
// `loaded` (none for an inserted row or a loaded NULL), given the editor's
// text. None: nothing to stage, because the text is the shown value or,
// for JSON, the same value in another layout, so opening a row and pressing
// Apply never rewrites stored JSON. Otherwise the value to stage: the
// loaded text when the editor holds the loaded JSON value (which drops an
// earlier edit), else the editor's text exactly as typed.
std::optional<std::string> inspector_apply_value(std::string_view editor_text,
                                                 const std::optional<std::string>& shown,
                                                 const std::optional<std::string>& loaded);

}  // namespace quarn::app
