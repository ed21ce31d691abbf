#include "src/table/table_tab.h"

#include "src/app_render/stand_in.h"

namespace quarn::table {

TableTab::TableTab(core::session::SessionCorePtr session, std::string database, std::string table,
                   std::optional<core::session::TableInfo> summary, bool is_view,
                   std::pair<uint32_t, uint32_t> view_ref, std::optional<app::TableFilter> filter,
                   QWidget* parent)
    : QWidget(parent),
      session_(std::move(session)),
      database_(std::move(database)),
      table_(std::move(table)),
      summary_(std::move(summary)),
      is_view_(is_view),
      view_ref_(view_ref),
      filter_(std::move(filter)) {
  setObjectName("table-tab");
  setWindowTitle(QString::fromStdString(table_));
  filter_bar_shown = filter_.has_value();
  QString detail = app::not_built_text("The table tab");
  if (filter_) {
    detail +=
        QString(" Opened with the filter %1 = %2.")
            .arg(QString::fromStdString(filter_->column), QString::fromStdString(filter_->value));
  }
  app::fill_stand_in(
      this, QString::fromStdString((database_.empty() ? "" : database_ + ".") + table_), detail);
}

}  // namespace quarn::table
