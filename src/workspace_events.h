// What tabs ask of the workspace: tab events and modal requests. A tab never
// calls the workspace; it declares the signal
//   void tab_event(const quarn::app::TabEvent& event);
// and the workspace subscribes to it when it adds the tab.
#pragma once

#include <QMetaType>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarn::query {
class QueryTab;
}

namespace quarn::app {

struct QueryParam {
  std::string name;
  std::string value;
  bool raw = false;
};

// One entered value of the parameters prompt: name, text, raw flag.
struct ParamValue {
  std::string name;
  std::string text;
  bool raw = false;
};

enum class ModalKind : uint8_t {
  Confirm = 0,
  QueryParams = 1,
  TextViewer = 2,
  Message = 3,
  BenchmarkForm = 4,
  BenchmarkResults = 5,
  Settings = 6,
  RenameTab = 7,
  View = 8,
};

// One modal asked of the workspace; only the fields of its kind are used.
struct ModalRequest {
  ModalKind kind = ModalKind::Message;
  std::string title;
  std::string message;                                     // Confirm, Message; TextViewer: the text
  std::string confirm_label;                               // Confirm
  std::function<void()> on_confirm;                        // Confirm
  bool danger = false;                                     // Confirm
  std::vector<QueryParam> params;                          // QueryParams
  std::function<void(std::vector<ParamValue>)> on_submit;  // QueryParams
  bool json = false;                                       // TextViewer
  std::string bench_record;       // BenchmarkResults: the record as one JSON line
  QPointer<query::QueryTab> tab;  // RenameTab
  QPointer<QWidget> view;         // View
  QPointer<QWidget> focus;        // View
  float width = 480;              // View

  static ModalRequest confirm(std::string title, std::string message, std::string label,
                              std::function<void()> on_confirm, bool danger = false) {
    ModalRequest r;
    r.kind = ModalKind::Confirm;
    r.title = std::move(title);
    r.message = std::move(message);
    r.confirm_label = std::move(label);
    r.on_confirm = std::move(on_confirm);
    r.danger = danger;
    return r;
  }
  static ModalRequest text_message(std::string title, std::string message) {
    ModalRequest r;
    r.kind = ModalKind::Message;
    r.title = std::move(title);
    r.message = std::move(message);
    return r;
  }
  static ModalRequest hosted(QWidget* view, QWidget* focus, float width) {
    ModalRequest r;
    r.kind = ModalKind::View;
    r.view = view;
    r.focus = focus;
    r.width = width;
    return r;
  }
};

struct TableFilter {
  std::string column;
  std::string value;
  uint8_t first = 1;
  uint8_t op = 0;
};

struct TabEvent {
  enum class Kind : uint8_t {
    Changed = 0,
    InspectorRefresh = 1,
    Modal = 2,
    OpenTable = 3,
    CloseTab = 4,
    Notify = 5,
    OpenQuery = 6,
  };
  Kind kind = Kind::Changed;
  std::optional<ModalRequest> modal;             // Modal
  std::string database;                          // OpenTable
  std::string table;                             // OpenTable
  std::optional<TableFilter> filter;             // OpenTable
  std::pair<uint32_t, uint32_t> view_ref{0, 0};  // OpenTable
  const QWidget* close_view = nullptr;           // CloseTab: the tab's own view
  std::string text;                              // Notify: the message; OpenQuery: the SQL
};

}  // namespace quarn::app

Q_DECLARE_METATYPE(quarn::app::TabEvent)
