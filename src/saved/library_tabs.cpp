/*
 * Collects the open tabs bound to a renamed query, then retitles those that still carry its old
 * name.
 */
#include "src/saved/library_tabs.h"

#include <set>

#include "src/view_api/open_tabs.h"
#include "src/view_api/tab_view.h"

namespace quarn::saved {

void follow_saved_query_rename(std::string_view id, const std::string& old_name,
                               const std::string& new_name) {
  if (old_name == new_name) return;
  const QString old_title = QString::fromStdString(old_name);
  const QString new_title = QString::fromStdString(new_name);
  std::set<const view_api::TabView*> done;
  // Copied first: renaming a tab may touch the registry.
  std::vector<QPointer<QWidget>> tabs;
  for (const OpenTabEntry& e : open_tabs_registry()) {
    // Entries may share a tab id; the set lets the first live one through.
    if (!e.tab || !done.insert(e.tab_id).second) continue;
    const std::optional<std::string> bound = saved_query_of_tab(e.tab_id);
    if (bound && *bound == id) tabs.push_back(e.tab);
  }
  for (const QPointer<QWidget>& widget : tabs) {
    // The guarded pointer turns null if an earlier rename destroyed this tab.
    if (!widget) continue;
    view_api::TabView* tab = view_api::tab_view_of(widget.data());
    // A differing title means the tab was named separately, so it is kept.
    if (tab == nullptr || !tab->renamable() || tab->look().title != old_title) continue;
    tab->rename(new_title);
  }
}

}  // namespace quarn::saved
