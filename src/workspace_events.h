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

#include "core/perf.h"

namespace quarn::query {
class QueryTab;
}

namespace quarn::app {

// One parameter of the query-parameters prompt: its name and the value and
// "SQL/raw" state it starts with.
struct QueryParamInput {
  std::string name;
  std::string value;
  bool raw = false;
};

// One entered value of the parameters prompt: the text exactly as typed.
struct QueryParamValue {
  std::string name;
  std::string value;
  bool raw = false;
};

// The kinds of the workspace's one modal, in declaration order; the value
// viewer and the export of all rows come from the query tab.
enum class ModalKind : uint8_t {
  Confirm = 0,
  QueryParams = 1,
  TextView = 2,
  Error = 3,
  BenchmarkForm = 4,
  BenchmarkResults = 5,
  Settings = 6,
  RenameTab = 7,
  View = 8,
  ValueViewer = 9,
  ExportAll = 10,
};

// One modal asked of the workspace; only the fields of its kind are used.
struct ModalRequest {
  ModalKind kind = ModalKind::Error;
  std::string title;    // Confirm, TextView, Error, ValueViewer
  std::string message;  // Confirm, Error: may hold line feeds
  // Confirm: the statement shown under the message, when there is one.
  std::optional<std::string> sql;
  std::string ok_label;                                      // Confirm
  std::function<void()> on_ok;                               // Confirm
  bool danger = false;                                       // Confirm
  std::vector<QueryParamInput> params;                       // QueryParams
  std::function<void(std::vector<QueryParamValue>)> on_run;  // QueryParams
  std::string text;                                          // TextView, ValueViewer
  bool pretty_json = false;                                  // TextView, ValueViewer
  core::BenchResult bench;                                   // BenchmarkResults
  QPointer<query::QueryTab> tab;                             // RenameTab
  QPointer<QWidget> view;                                    // View, ExportAll: the view shown
  QPointer<QWidget> focus;                                   // View, ExportAll
  float width = 480;                                         // View, ExportAll

  static ModalRequest confirm(std::string title, std::string message, std::string ok_label,
                              std::function<void()> on_ok, bool danger = false) {
    ModalRequest r;
    r.kind = ModalKind::Confirm;
    r.title = std::move(title);
    r.message = std::move(message);
    r.ok_label = std::move(ok_label);
    r.on_ok = std::move(on_ok);
    r.danger = danger;
    return r;
  }
  static ModalRequest error(std::string title, std::string message) {
    ModalRequest r;
    r.kind = ModalKind::Error;
    r.title = std::move(title);
    r.message = std::move(message);
    return r;
  }
  static ModalRequest text_message(std::string title, std::string message) {
    return error(std::move(title), std::move(message));
  }
  static ModalRequest text_view(std::string title, std::string text, bool pretty_json) {
    ModalRequest r;
    r.kind = ModalKind::TextView;
    r.title = std::move(title);
    r.text = std::move(text);
    r.pretty_json = pretty_json;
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
