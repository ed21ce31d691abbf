// The row inspector's panel: a header with the row number, the list of the
// cursor row's fields and a value section with the chosen field's editor
// and its Copy, NULL and Apply buttons. It holds no state of its own: the
// workspace hands it what to show and acts on its clicks.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QsciLexerJSON;

namespace quarn::kit {
class CodeEditor;
class Element;
}  // namespace quarn::kit

namespace quarn::app {

struct InspectorField {
  std::string name;
  std::string type;
  std::optional<std::string> value;  // none is NULL
  bool operator==(const InspectorField&) const = default;
};

// What the panel shows. Without a row it shows its empty state.
struct InspectorView {
  std::optional<uint64_t> row;
  std::vector<InspectorField> fields;
  size_t selected = 0;
  bool editable = false;
  bool operator==(const InspectorView&) const = default;
};

class InspectorPanel : public QWidget {
  Q_OBJECT
 public:
  // The editor is the workspace's; the panel places it in its value section
  // and gives it JSON colours.
  InspectorPanel(kit::CodeEditor* editor, QWidget* parent = nullptr);

  void render(const InspectorView& view);
  const InspectorView& shown() const { return view_; }

  std::function<void(size_t)> on_pick;
  std::function<void()> on_copy;
  std::function<void()> on_null;
  std::function<void()> on_apply;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild_rows();
  void apply_editor_theme();

  kit::CodeEditor* editor_;
  QsciLexerJSON* lexer_ = nullptr;
  InspectorView view_;
  bool built_ = false;
  QLabel* row_label_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* content_ = nullptr;
  QScrollArea* fields_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* list_layout_ = nullptr;
  kit::Element* null_ = nullptr;
  kit::Element* apply_ = nullptr;
};

}  // namespace quarn::app
