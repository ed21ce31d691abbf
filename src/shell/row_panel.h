// The row inspector's panel: a header with the row number, the list of the
// cursor row's fields and a value section with the chosen field's editor
// and its Copy, NULL and Apply buttons; for a value too long for the editor,
// how much of it is shown and the way to the grid's long-value editor; and
// why the last Apply staged nothing. It holds no state of its own beyond
// the list's scroll: the workspace hands it what to show and acts on its
// clicks.
#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QStackedWidget;
class QsciLexerJSON;

namespace quarn::kit {
class CodeEditor;
class Element;
}  // namespace quarn::kit

namespace quarn::app {

struct InspectorField {
  std::string name;
  std::string type;
  // None is NULL; of a long value only its start, enough for its line.
  std::optional<std::string> value;
  bool operator==(const InspectorField&) const = default;
};

// What the panel shows. Without a row it shows its empty state.
struct InspectorView {
  std::optional<uint64_t> row;
  std::vector<InspectorField> fields;
  size_t selected = 0;
  bool editable = false;
  // The chosen value when the editor holds only its start: the bytes shown
  // and the whole value's size.
  std::optional<std::pair<uint64_t, uint64_t>> cut;
  // Why the last Apply or NULL staged nothing.
  std::string message;
  bool operator==(const InspectorView&) const = default;
};

class FieldRow;

// The row's fields as a list of rows of one height. Only the rows in view
// exist as widgets ("insp<field>"), so a row of thousands of columns costs
// what a screenful does.
class InspectorFieldList : public QAbstractScrollArea {
 public:
  explicit InspectorFieldList(QWidget* parent = nullptr);

  // The fields and the chosen one; brings the chosen one into view when it
  // changed or `reveal` is set.
  void set_fields(const std::vector<InspectorField>& fields, size_t selected, bool reveal);
  int row_height() const { return row_height_; }
  // The first field in view and how many rows exist as widgets.
  size_t first_shown() const;
  size_t shown_count() const { return rows_.size(); }

  std::function<void(size_t)> on_pick;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void sync_range();
  void place_rows();
  void reveal_selected();

  std::vector<InspectorField> fields_;
  size_t selected_ = 0;
  int row_height_ = 0;
  std::vector<FieldRow*> rows_;
  bool reveal_pending_ = false;
};

class InspectorPanel : public QWidget {
  Q_OBJECT
 public:
  // The editor is the workspace's; the panel places it in its value section
  // and gives it JSON colours.
  InspectorPanel(kit::CodeEditor* editor, QWidget* parent = nullptr);

  void render(const InspectorView& view);
  const InspectorView& shown() const { return view_; }
  InspectorFieldList* field_list() const { return fields_; }

  std::function<void(size_t)> on_pick;
  std::function<void()> on_copy;
  std::function<void()> on_null;
  std::function<void()> on_apply;
  // Opens the chosen value in the grid's long-value editor.
  std::function<void()> on_open_value;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply_editor_theme();
  // The dim "NULL" or "Empty string" over the editor while it holds nothing.
  void place_empty_value();

  kit::CodeEditor* editor_;
  QsciLexerJSON* lexer_ = nullptr;
  InspectorView view_;
  bool built_ = false;
  QLabel* row_label_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* content_ = nullptr;
  InspectorFieldList* fields_ = nullptr;
  QWidget* cut_box_ = nullptr;
  QLabel* cut_note_ = nullptr;
  kit::Element* open_value_ = nullptr;
  QWidget* message_box_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* empty_value_ = nullptr;
  kit::Element* null_ = nullptr;
  kit::Element* apply_ = nullptr;
};

}  // namespace quarn::app
