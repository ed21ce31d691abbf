#include "src/table/table_tab.h"

#include "src/grid/data_grid.h"
#include "src/view_api/stand_in.h"

namespace quarn::table {

namespace {

int subtab_by_name(std::string_view name) {
  if (name == "structure") return 1;
  if (name == "indexes") return 2;
  if (name == "fks") return 3;
  if (name == "ddl") return 4;
  return 0;
}

}  // namespace

TableTab::TableTab(view_api::ViewContext context, std::string database, std::string table,
                   std::optional<core::session::TableInfo> summary, bool is_view,
                   std::pair<uint32_t, uint32_t> view_ref,
                   std::optional<view_api::TableFilter> filter, QWidget* parent)
    : QWidget(parent),
      host_(context.host),
      session_(std::move(context.session)),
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

view_api::TabLook TableTab::look() const {
  view_api::TabLook l;
  l.title = QString::fromStdString(table_);
  l.icon = is_view_ ? "icons/eye.svg" : "icons/table.svg";
  l.tint = theme::PaletteToken::Accent;
  return l;
}

size_t TableTab::staged_change_count() const {
  size_t n = 0;
  for (const auto* g : findChildren<const grid::DataGrid*>()) n += g->pending_change_count();
  return n;
}

uint64_t TableTab::held_bytes() const {
  uint64_t n = 0;
  for (const auto* g : findChildren<const grid::DataGrid*>()) {
    if (g->outcome()) n += core::outcome_held_bytes(*g->outcome());
  }
  return n;
}

uint64_t TableTab::held_rows() const {
  const auto* g = findChild<const grid::DataGrid*>();
  return g != nullptr && g->outcome() ? core::outcome_row_count(*g->outcome()) : 0;
}

bool TableTab::takes(const view_api::TabRequest& request) const {
  return request.type == view_api::TabRequest::Type::Table && !request.filter &&
         request.database == database_ && request.table == table_ && !has_view_ref();
}

void TableTab::take(const view_api::TabRequest& request) {
  if (!request.structure) return;
  active_subtab = 1;
  update();
}

bool TableTab::dev_step(std::string_view command, std::string_view argument) {
  if (command == "subtab") {
    active_subtab = subtab_by_name(argument);
  } else if (command == "filter") {
    filter_bar_shown = !filter_bar_shown;
  } else {
    return false;
  }
  update();
  return true;
}

}  // namespace quarn::table
