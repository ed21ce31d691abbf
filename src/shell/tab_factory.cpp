/*
 * Builds the tab widgets for a connection and ties each one to its host. make_tab() picks the
 * class from the request type, gathers what its constructor needs from the loaded objects, the
 * config or the diagram settings, then attaches the host and hands the request to the tab through
 * take(). Query tabs are built by make_query_tab() instead. A host starts under the receiver,
 * moves under the tab on attach(), and passes posted events on from the event loop rather than
 * inside the call.
 */
#include "src/shell/tab_factory.h"

#include <QTimer>
#include <cstdlib>

#include "core/erd.h"
#include "core/json.h"
#include "src/backup/backup_view.h"
#include "src/erd/erd_tab.h"
#include "src/query/query_tab.h"
#include "src/server/server_tab.h"
#include "src/table/table_tab.h"
#include "src/view_api/rules.h"

namespace quarn::app {

namespace {

// None when the variable is unset or isn't valid UTF-8; a variable set to nothing gives an empty
// string, not none. The value is copied, as later changes to the environment may overwrite what
// getenv() returned.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !core::json::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The diagram's stored view and detail, unless the development hooks set them.
erd::ErdSettings diagram_settings(const std::string& connection_id, const std::string& database,
                                  bool focused) {
  erd::ErdSettings settings;
  const auto detail_of = [](const std::string& d) -> uint8_t {
    // Any other text, including none stored, means detail 0.
    return d == "keys" ? 1 : d == "names" ? 2 : 0;
  };
  const core::ErdSaved stored = core::load_diagram(connection_id, database);
  if (const auto d = env_value("QUARN_DEV_ERD_DETAIL")) {
    settings.detail = detail_of(*d);
  } else {
    settings.detail = detail_of(stored.detail);
  }
  settings.zoom = stored.view ? (*stored.view)[2] : 1.0f;
  // Fitting would override a stored view, and a diagram opened on a focused table isn't fitted
  // either.
  settings.fit_on_first_layout = !stored.view && !focused;
  if (const auto z = env_value("QUARN_DEV_ERD_ZOOM")) {
    // A value that dev_erd_zoom() turns down leaves the stored zoom and the fitting as they were.
    if (const auto zoom = dev_erd_zoom(*z)) {
      settings.zoom = *zoom;
      settings.fit_on_first_layout = false;
    }
  }
  settings.export_path = env_value("QUARN_DEV_ERD_EXPORT");
  const auto depth = env_value("QUARN_DEV_ERD_DEPTH");
  // Only the exact text "2" gives depth 2; "3", or no value, gives 1.
  settings.depth = depth && *depth == "2" ? 2 : 1;
  return settings;
}

}  // namespace

bool is_query_tab(const view_api::TabView* tab) {
  return tab != nullptr && qobject_cast<const query::QueryTab*>(tab->widget()) != nullptr;
}

TabHost::TabHost(QObject* receiver, Deliver deliver)
    : QObject(receiver), receiver_(receiver), deliver_(std::move(deliver)) {}

void TabHost::attach(QWidget* view) {
  view_ = view;
  // Changes the owner from the receiver to the tab, so deleting the tab deletes the host.
  setParent(view);
}

void TabHost::post(view_api::TabEvent event) {
  if (!receiver_) return;
  QPointer<TabHost> self = this;
  // The receiver is the timer's context, so nothing fires once it is destroyed. The host and its
  // view can also go before the timer runs, hence the checks inside.
  QTimer::singleShot(0, receiver_.data(), [self, event = std::move(event)] {
    if (self && self->view_ && self->deliver_) self->deliver_(self->view_.data(), event);
  });
}

view_api::QueryTabView* make_query_tab(const TabInputs& in, std::string database,
                                       std::vector<std::string> database_names,
                                       const std::string& sql, uint64_t row_cap, QWidget* parent) {
  auto* tab = new query::QueryTab(in.context, std::move(database), std::move(database_names), sql,
                                  row_cap, parent);
  if (auto* host = dynamic_cast<TabHost*>(in.context.host)) host->attach(tab);
  return tab;
}

view_api::TabView* make_tab(const view_api::TabRequest& request, const TabInputs& in,
                            QWidget* parent) {
  using Type = view_api::TabRequest::Type;
  view_api::TabView* tab = nullptr;
  switch (request.type) {
    case Type::Query:
      return nullptr;
    case Type::Table: {
      std::optional<core::session::TableInfo> summary;
      // Objects loaded for another database are passed over, as a table of the same name there
      // would give the wrong summary.
      if (in.objects != nullptr && *in.objects && (*in.objects)->database == request.database) {
        for (const auto& t : (*in.objects)->tables) {
          if (t.name == request.table) {
            summary = t;
            break;
          }
        }
      }
      // Read before `summary` is moved into the tab. Without a summary the object is taken for a
      // table.
      const bool is_view = summary && summary->kind != core::session::ObjectKind::Table;
      tab = new table::TableTab(in.context, request.database, request.table, std::move(summary),
                                is_view, request.view_ref, request.filter, parent);
      break;
    }
    case Type::Server:
      tab = new server::ServerTab(in.context, parent);
      break;
    case Type::Diagram: {
      const std::string id = in.config != nullptr ? in.config->id : std::string();
      erd::ErdSettings settings = diagram_settings(id, request.database, request.focus.has_value());
      if (in.objects != nullptr && *in.objects && (*in.objects)->database == request.database) {
        for (const auto& t : (*in.objects)->tables) {
          settings.table_info[t.name] = {t.rows, t.kind != core::session::ObjectKind::Table};
        }
      }
      tab =
          new erd::ErdTab(in.context, request.database, request.focus, std::move(settings), parent);
      break;
    }
    case Type::Backup:
      tab = new backup::BackupView(in.context, parent);
      break;
  }
  if (auto* host = dynamic_cast<TabHost*>(in.context.host)) host->attach(tab->widget());
  tab->take(request);
  return tab;
}

}  // namespace quarn::app
