// The tab of one table or view. Stand-in until the table tab is built: it
// keeps what the window hands it and says on screen that it is not built.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <utility>

#include "core/session/catalog.h"
#include "core/session/session.h"
#include "src/view_api/tab_view.h"

namespace quarn::table {

class TableTab : public QWidget, public view_api::TabView {
  Q_OBJECT
 public:
  TableTab(view_api::ViewContext context, std::string database, std::string table,
           std::optional<core::session::TableInfo> summary, bool is_view,
           std::pair<uint32_t, uint32_t> view_ref, std::optional<view_api::TableFilter> filter,
           QWidget* parent = nullptr);

  const std::string& database() const { return database_; }
  const std::string& table() const { return table_; }
  std::pair<uint32_t, uint32_t> view_ref() const { return view_ref_; }
  bool has_view_ref() const { return view_ref_.first != 0; }
  bool is_view() const { return is_view_; }
  const std::optional<view_api::TableFilter>& filter() const { return filter_; }
  const std::optional<core::session::TableInfo>& summary() const { return summary_; }

  // 0 Data, 1 Structure, 2 Indexes, 3 Foreign keys, 4 DDL.
  int active_subtab = 0;
  bool filter_bar_shown = false;

  QWidget* widget() override { return this; }
  view_api::TabLook look() const override;
  std::optional<std::string> tab_database() const override { return database_; }
  size_t staged_change_count() const override;
  uint64_t held_bytes() const override;
  uint64_t held_rows() const override;
  // The table tab refreshes itself once it is built.
  bool refresh_view() override { return true; }
  bool takes(const view_api::TabRequest& request) const override;
  void take(const view_api::TabRequest& request) override;
  bool dev_step(std::string_view command, std::string_view argument) override;

 private:
  view_api::ViewHost* host_;
  core::session::SessionCorePtr session_;
  std::string database_;
  std::string table_;
  std::optional<core::session::TableInfo> summary_;
  bool is_view_ = false;
  std::pair<uint32_t, uint32_t> view_ref_;
  std::optional<view_api::TableFilter> filter_;
};

}  // namespace quarn::table
