#include "src/grid/data_grid.h"

#include <QPainter>

namespace quarn::grid {

DataGrid::DataGrid(GridMode mode, QWidget* parent) : QAbstractScrollArea(parent), mode_(mode) {
  setObjectName(QStringLiteral("data-grid"));
  setFocusPolicy(Qt::StrongFocus);
}

DataGrid::~DataGrid() = default;

void DataGrid::attach_outcome(core::OutcomePtr outcome) {
  outcome_ = std::move(outcome);
  viewport()->update();
}

void DataGrid::set_placeholder(QString text) {
  placeholder_ = std::move(text);
  viewport()->update();
}

void DataGrid::set_editable(bool editable, std::vector<size_t>) { editable_ = editable; }
void DataGrid::set_read_only_reason(std::optional<std::string>) {}
void DataGrid::set_source_table(std::optional<std::pair<std::string, std::string>>) {}
void DataGrid::set_origin_table(std::string) {}
void DataGrid::set_session(core::session::SessionPtr) {}

bool DataGrid::stage_cell(uint64_t, size_t, std::optional<std::string>) { return false; }
size_t DataGrid::pending_change_count() const { return 0; }
std::vector<core::sql::RowChange> DataGrid::pending_row_changes() const { return {}; }
void DataGrid::clear_edits() {}

std::optional<std::pair<uint64_t, size_t>> DataGrid::cursor() const { return std::nullopt; }

std::optional<std::string> DataGrid::cell_value_at(uint64_t display_row, size_t column) const {
  if (!outcome_) return std::nullopt;
  return core::outcome_cell_text(*outcome_, display_row, column);
}

std::shared_ptr<const std::vector<uint32_t>> DataGrid::display_order() const { return nullptr; }

void DataGrid::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  if (!outcome_) {
    p.drawText(viewport()->rect(), Qt::AlignCenter, placeholder_);
    return;
  }
  p.drawText(viewport()->rect(), Qt::AlignCenter,
             QStringLiteral("%1 rows").arg(core::outcome_row_count(*outcome_)));
}

}  // namespace quarn::grid
