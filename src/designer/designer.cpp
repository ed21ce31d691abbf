#include "src/designer/designer.h"

#include <QVBoxLayout>

#include "core/session/ddl_read.h"
#include "src/grid/data_grid.h"
#include "src/kit/theme.h"
#include "src/theme/ui.h"

namespace quarn::designer {

namespace {

QColor token(theme::PaletteToken t) {
  return theme::ui_installed() ? theme::ui_global().qcolor(t) : QColor(Qt::gray);
}

std::optional<std::string> default_text(const core::ddl::ColumnDefault& d) {
  using K = core::ddl::ColumnDefault::Kind;
  switch (d.kind) {
    case K::None:
      return std::nullopt;
    case K::Null:
      return std::string("NULL");
    case K::CurrentTimestamp:
      return std::string("CURRENT_TIMESTAMP");
    case K::Literal:
    case K::Expression:
      return d.text;
  }
  return std::nullopt;
}

}  // namespace

Designer::Designer(core::session::SessionPtr session, std::string database, std::string table,
                   const core::ddl::DdlDialect* dialect, core::ddl::ServerFlavor flavor,
                   QWidget* parent)
    : QWidget(parent),
      session_(std::move(session)),
      database_(std::move(database)),
      table_(std::move(table)),
      dialect_(dialect),
      flavor_(flavor) {
  setObjectName("designer");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* head = new QWidget(this);
  auto* hv = new QVBoxLayout(head);
  hv->setContentsMargins(12, 10, 12, 10);
  hv->setSpacing(4);
  title_ = new QLabel(QString::fromStdString(table_), head);
  title_->setObjectName("designer-title");
  title_->setFont(kit::ui_font(13, 600));
  note_ = new QLabel("Loading the structure…", head);
  note_->setObjectName("designer-note");
  note_->setWordWrap(true);
  note_->setFont(kit::ui_font(12));
  hv->addWidget(title_);
  hv->addWidget(note_);
  col->addWidget(head);
  grid_ = new grid::DataGrid(grid::GridMode::List, this);
  grid_->setObjectName("designer-columns");
  grid_->set_placeholder("No columns");
  col->addWidget(grid_, 1);
  auto restyle = [this] {
    title_->setStyleSheet(QString("color: %1;").arg(token(theme::PaletteToken::Text).name()));
    note_->setStyleSheet(QString("color: %1;").arg(token(theme::PaletteToken::TextMuted).name()));
  };
  restyle();
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this, restyle);
  if (!session_) return;
  auto task = core::db_runtime().spawn_blocking([s = session_, db = database_, t = table_] {
    return core::session::load_table_definition(s, db, t);
  });
  load_task_ = kit::deliver_to(this, task, [this](const auto& done) {
    loaded_ = true;
    if (done.error()) {
      note_->setText("Couldn't load the structure: " +
                     QString::fromStdString(done.error_message()));
      return;
    }
    const auto& r = done.get();
    if (!r) {
      note_->setText("Couldn't load the structure: " + QString::fromStdString(r.error()));
      return;
    }
    if (r->structure.missing || !r->structure.table) {
      note_->setText(QString::fromStdString(table_ + " not found"));
      return;
    }
    table_def_ = r->structure.table;
    show_definition();
  });
}

void Designer::show_definition() {
  note_->setText("Editing the structure here is not built yet: the columns are shown read-only.");
  std::vector<grid::ColumnSpec> specs = {
      {"name", core::ColumnKind::Text},           {"type", core::ColumnKind::Text},
      {"nullable", core::ColumnKind::Text},       {"default", core::ColumnKind::Text},
      {"auto increment", core::ColumnKind::Text}, {"comment", core::ColumnKind::Text}};
  std::vector<std::vector<std::optional<std::string>>> rows;
  for (const auto& c : table_def_->columns) {
    rows.push_back({c.name, dialect_ != nullptr ? dialect_->type_sql(c.type) : c.type.name,
                    std::string(c.nullable ? "YES" : "NO"), default_text(c.default_),
                    std::string(c.auto_increment ? "YES" : "NO"), c.comment});
  }
  grid_->set_rows(specs, rows);
}

}  // namespace quarn::designer
