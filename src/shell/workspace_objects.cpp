// Opening schema objects, and what their menus read from the server.
#include <QApplication>
#include <QClipboard>

#include "core/runtime.h"
#include "core/sql/quote.h"
#include "core/text.h"
#include "src/kit/overlay.h"
#include "src/shell/workspace.h"

namespace quarn::app {

namespace session = core::session;

namespace {

// The failure of a read as one sentence: the server's, or the task's own.
template <class T>
std::optional<std::string> read_failure(const core::Task<core::Expected<T, core::DbError>>& done) {
  // The task's own error is asked for before its result is looked at. A nullopt from here is what
  // lets the callers below dereference done.get() without testing it again.
  if (done.error()) return done.error_message();
  const auto& got = done.get();
  if (!got) return got.error().text;
  return std::nullopt;
}

}  // namespace

void Workspace::open_table(std::string name, session::ObjectKind kind, bool structure) {
  OpenConnection* c = active_connection();
  if (c == nullptr) return;
  const std::string database = c->database;
  // The kinds numbered 0 and 1 open as a table tab and start no read here. Every other kind has
  // its definition read on a worker and opened as text in a query tab.
  if (static_cast<uint8_t>(kind) < 2) {
    view_api::TabRequest r;
    r.type = view_api::TabRequest::Type::Table;
    r.database = database;
    r.table = std::move(name);
    r.structure = structure;
    open_tab(r);
    return;
  }
  // Only the definition read needs a live session; the table branch above has already returned
  // without asking for one.
  if (!c->session) return;
  // The sidebar names an object by its label, which names exactly one.
  auto task = core::db_runtime().spawn_blocking(
      [core = c->session, object = core::sql::table_ref_of_label(c->config.driver, database, name),
       kind] { return session::object_definition(*core, object, kind); });
  // The name is still whole here, because the only move of it stands in the branch that returns.
  keep_task(kit::deliver_to(this, task, [this, name](const auto& done) {
    if (const auto failure = read_failure(done)) {
      // A definition that can't be read says why instead of opening nothing
      // in silence.
      kit::show_toast(window(), QString::fromStdString("Couldn't read the definition of " + name +
                                                       ": " + *failure));
      return;
    }
    open_query_tab(*done.get());
  }));
}

void Workspace::copy_object_create(std::string name, session::ObjectKind kind) {
  OpenConnection* c = active_connection();
  if (c == nullptr || !c->session) return;
  // The worker gets its own copies of the session pointer, the table reference and the kind, so it
  // never reads the OpenConnection, which the window's thread goes on changing.
  auto task = core::db_runtime().spawn_blocking(
      [core = c->session,
       object = core::sql::table_ref_of_label(c->config.driver, c->database, name),
       kind] { return session::object_definition(*core, object, kind); });
  keep_task(kit::deliver_to(this, task, [this](const auto& done) {
    if (const auto failure = read_failure(done)) {
      // Nothing is copied; the toast says why.
      kit::show_toast(window(), QString::fromStdString("Copy CREATE failed: " + *failure));
      return;
    }
    QApplication::clipboard()->setText(QString::fromStdString(*done.get()));
    kit::show_toast(window(), "CREATE statement copied");
  }));
}

void Workspace::count_table_rows(std::string name) {
  OpenConnection* c = active_connection();
  if (c == nullptr || !c->session) return;
  auto task = core::db_runtime().spawn_blocking(
      [core = c->session,
       table = core::sql::table_ref_of_label(c->config.driver, c->database, name)] {
        return session::count_rows_exact(*core, table);
      });
  // Three endings share one toast: the task's own error as it stands, the server's error after
  // "Count failed: ", or the count after the table's name, so a table orders gives a text that
  // starts with "orders: ".
  keep_task(kit::deliver_to(this, task, [this, name](const auto& done) {
    std::string text;
    if (done.error()) {
      text = done.error_message();
    } else if (const auto& got = done.get(); !got) {
      text = "Count failed: " + got.error().text;
    } else {
      text = name + ": " + core::count_text(*got, "row", "rows");
    }
    kit::show_toast(window(), QString::fromStdString(text));
  }));
}

}  // namespace quarn::app
