// The tab of one table or view. Stand-in until the table tab is built: it
// keeps what the workspace hands it and says on screen that it is not built.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <utility>

#include "core/session/catalog.h"
#include "core/session/session.h"
#include "src/workspace_events.h"

namespace quarn::table {

class TableTab : public QWidget {
  Q_OBJECT
 public:
  TableTab(core::session::SessionCorePtr session, std::string database, std::string table,
           std::optional<core::session::TableInfo> summary, bool is_view,
           std::pair<uint32_t, uint32_t> view_ref, std::optional<app::TableFilter> filter,
           QWidget* parent = nullptr);

  const std::string& database() const { return database_; }
  const std::string& table() const { return table_; }
  std::pair<uint32_t, uint32_t> view_ref() const { return view_ref_; }
  bool has_view_ref() const { return view_ref_.first != 0; }
  bool is_view() const { return is_view_; }
  const std::optional<app::TableFilter>& filter() const { return filter_; }
  const std::optional<core::session::TableInfo>& summary() const { return summary_; }

  // 0 Data, 1 Structure, 2 Indexes, 3 Foreign keys, 4 DDL.
  int active_subtab = 0;
  bool filter_bar_shown = false;

 signals:
  void tab_event(const quarn::app::TabEvent& event);

 private:
  core::session::SessionCorePtr session_;
  std::string database_;
  std::string table_;
  std::optional<core::session::TableInfo> summary_;
  bool is_view_ = false;
  std::pair<uint32_t, uint32_t> view_ref_;
  std::optional<app::TableFilter> filter_;
};

}  // namespace quarn::table
