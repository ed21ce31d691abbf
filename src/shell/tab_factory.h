// The one place that knows the concrete tab classes: it builds a tab for a
// request, on its connection's session and with its own host. Everything
// else in the window speaks to tabs through `view_api::TabView`.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/session/catalog.h"
#include "src/view_api/query_view.h"
#include "src/view_api/tab_view.h"

namespace quarn::core {
struct ConnectionConfig;
}

namespace quarn::app {

// Whether a tab is a query tab (the development hooks' join step needs one).
bool is_query_tab(const view_api::TabView* tab);

// The host of one tab: what the tab posts reaches `deliver` on the UI thread,
// later and in order, and never once the tab is gone. It is a child of the
// tab, so it goes with it.
class TabHost : public QObject, public view_api::ViewHost {
  Q_OBJECT
 public:
  using Deliver = std::function<void(QWidget* view, const view_api::TabEvent& event)>;
  // A child of `receiver` until it is attached, so a host whose tab was
  // never made goes with the receiver.
  TabHost(QObject* receiver, Deliver deliver);
  // The tab it hosts; it becomes the host's parent.
  void attach(QWidget* view);
  void post(view_api::TabEvent event) override;

 private:
  QPointer<QObject> receiver_;
  Deliver deliver_;
  QPointer<QWidget> view_;
};

// What the factory reads of the connection a tab opens on.
struct TabInputs {
  view_api::ViewContext context;
  const core::ConnectionConfig* config = nullptr;
  // The connection's loaded objects, for a table's summary.
  const std::optional<core::session::SchemaObjects>* objects = nullptr;
};

// A query tab; the window drives query tabs directly (runs, titles, caps).
view_api::QueryTabView* make_query_tab(const TabInputs& in, std::string database,
                                       std::vector<std::string> database_names,
                                       const std::string& sql, uint64_t row_cap, QWidget* parent);
// Any other tab for `request`; none when the request is not one of them.
view_api::TabView* make_tab(const view_api::TabRequest& request, const TabInputs& in,
                            QWidget* parent);

}  // namespace quarn::app
