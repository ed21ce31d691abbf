// What a view may ask of the window: one modal type, toasts, the openers of
// other views, closing its own tab and saying that it changed. A view never
// calls the window; it asks its `ViewHost`, which delivers every request
// later on the UI thread, in order, and drops it once the view is gone.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/perf.h"
#include "core/result.h"
#include "core/session/session.h"

namespace quarn::core {
class ConnectionStore;
}

namespace quarn::view_api {

// One parameter of the query-parameters prompt: its name, the value as typed
// and its "SQL/raw" state.
struct QueryParam {
  std::string name;
  std::string value;
  bool raw = false;
  bool operator==(const QueryParam&) const = default;
};
using QueryParamInput = QueryParam;
using QueryParamValue = QueryParam;

// What a grid hands to the export dialog.
struct ExportSource {
  std::vector<uint32_t> selected_rows;
  std::vector<uint32_t> visible_rows;  // empty: every loaded row in stored order
  std::vector<size_t> key_columns;
  std::optional<std::pair<std::string, std::string>> target;  // (database, table)
  core::OutcomePtr outcome;
  core::session::SessionPtr session;
  bool sql_mode = false;
  uint8_t initial_scope = 1;      // 0 "Selected", 1 "Loaded", 2 "All rows"
  uint8_t format_override = 255;  // an ExportFormat index, 255 for none
};

// The kinds of the window's one modal, in declaration order.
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

// One modal asked of the window; only the fields of its kind are used.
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
  // RenameTab: the tab renamed; View, ExportAll: the view shown.
  QPointer<QWidget> view;
  QPointer<QWidget> focus;  // View, ExportAll
  float width = 480;        // View, ExportAll
  // ExportAll: the rows to export, in the order shown.
  std::shared_ptr<const ExportSource> export_source;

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
  // The question before staged edits are lost: "Discard 2 staged changes?",
  // "2 staged changes are not committed. " and `what`.
  static ModalRequest discard_staged(size_t staged, const std::string& what, std::string ok_label,
                                     std::function<void()> on_ok) {
    const bool one = staged == 1;
    const std::string count = std::to_string(staged);
    const std::string changes = " staged change" + std::string(one ? "" : "s");
    return confirm("Discard " + count + changes + "?",
                   count + changes + (one ? " is" : " are") + " not committed. " + what,
                   std::move(ok_label), std::move(on_ok), true);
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

// A table tab's starting filter.
struct TableFilter {
  std::string column;
  std::string value;
  uint8_t first = 1;
  uint8_t op = 0;
};

// The one event a view sends its window.
struct TabEvent {
  enum class Kind : uint8_t {
    // The tab's look (title, busy, staged count) or status changed.
    Changed = 0,
    // The cell the inspector shows may have changed.
    InspectorRefresh = 1,
    Modal = 2,
    OpenTable = 3,
    CloseTab = 4,
    Notify = 5,
    // Opens a query tab with `text` and runs it.
    OpenQuery = 6,
    // Opens a query tab on another saved connection (`connection_id`) in
    // `database`, connecting first when it is not open.
    OpenQueryOnConnection = 7,
    // Opens the join builder seeded with `join_seed`; its SQL goes to
    // `sql_target`.
    OpenJoinBuilder = 8,
    // Statements the view ran changed the schema of `database`.
    SchemaChanged = 9,
  };
  Kind kind = Kind::Changed;
  std::optional<ModalRequest> modal;  // Modal
  std::string database;  // OpenTable, OpenQueryOnConnection, OpenJoinBuilder, SchemaChanged
  std::string table;     // OpenTable
  std::optional<TableFilter> filter;             // OpenTable
  bool structure = false;                        // OpenTable: on its Structure sub-tab
  std::pair<uint32_t, uint32_t> view_ref{0, 0};  // OpenTable
  std::string connection_id;                     // OpenQueryOnConnection
  std::string text;                              // Notify: the message; OpenQuery: the SQL
  std::pair<std::optional<std::string>, std::optional<std::string>> join_seed;  // OpenJoinBuilder
  std::function<void(std::string, bool)> sql_target;                            // OpenJoinBuilder
};

// The window, as one view sees it.
class ViewHost {
 public:
  virtual ~ViewHost() = default;
  // Delivered later on the UI thread, in order; dropped once the view is gone.
  virtual void post(TabEvent event) = 0;

  void changed() { post(TabEvent{}); }
  void inspector_changed() {
    TabEvent e;
    e.kind = TabEvent::Kind::InspectorRefresh;
    post(std::move(e));
  }
  // Tables or columns of `database` were created, changed or dropped: what
  // the window lists of it is read again.
  void schema_changed(std::string database) {
    TabEvent e;
    e.kind = TabEvent::Kind::SchemaChanged;
    e.database = std::move(database);
    post(std::move(e));
  }
  void request_modal(ModalRequest request) {
    TabEvent e;
    e.kind = TabEvent::Kind::Modal;
    e.modal = std::move(request);
    post(std::move(e));
  }
  void notify(std::string text) {
    TabEvent e;
    e.kind = TabEvent::Kind::Notify;
    e.text = std::move(text);
    post(std::move(e));
  }
  void open_table(std::string database, std::string table, std::optional<TableFilter> filter,
                  std::pair<uint32_t, uint32_t> view_ref = {0, 0}) {
    TabEvent e;
    e.kind = TabEvent::Kind::OpenTable;
    e.database = std::move(database);
    e.table = std::move(table);
    e.filter = std::move(filter);
    e.view_ref = view_ref;
    post(std::move(e));
  }
  void open_query(std::string sql) {
    TabEvent e;
    e.kind = TabEvent::Kind::OpenQuery;
    e.text = std::move(sql);
    post(std::move(e));
  }
  void open_query_on_connection(std::string connection_id, std::string database) {
    TabEvent e;
    e.kind = TabEvent::Kind::OpenQueryOnConnection;
    e.connection_id = std::move(connection_id);
    e.database = std::move(database);
    post(std::move(e));
  }
  void open_join_builder(std::optional<std::string> base, std::optional<std::string> joined,
                         std::function<void(std::string, bool)> sql_target) {
    TabEvent e;
    e.kind = TabEvent::Kind::OpenJoinBuilder;
    e.join_seed = {std::move(base), std::move(joined)};
    e.sql_target = std::move(sql_target);
    post(std::move(e));
  }
  // Closes the view's own tab.
  void close() {
    TabEvent e;
    e.kind = TabEvent::Kind::CloseTab;
    post(std::move(e));
  }
};

// A host that drops everything: a view built outside a window (benchmarks).
ViewHost& null_host();

// What a view is built with.
struct ViewContext {
  // The connection's session; a view opens its own sessions on it.
  core::session::SessionCorePtr session;
  ViewHost* host = &null_host();
  // The saved connections, for views that read or pick another one.
  std::shared_ptr<core::ConnectionStore> store;
};

}  // namespace quarn::view_api
