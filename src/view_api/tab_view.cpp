/*
 * Finds the tab interface behind a widget by run-time cast, null when there is none, and supplies
 * one shared host that drops events.
 */
#include "src/view_api/tab_view.h"

namespace quarn::view_api {

namespace {

class NullHost final : public ViewHost {
 public:
  void post(TabEvent) override {}
};

}  // namespace

ViewHost& null_host() {
  static NullHost host;
  return host;
}

TabView* tab_view_of(QWidget* widget) { return dynamic_cast<TabView*>(widget); }

const TabView* tab_view_of(const QWidget* widget) { return dynamic_cast<const TabView*>(widget); }

}  // namespace quarn::view_api
