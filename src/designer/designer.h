// The table structure designer of an existing table. Until its editors are
// built it loads the table's definition and shows the columns read-only,
// saying that editing is not built yet.
#pragma once

#include <QLabel>
#include <QWidget>
#include <optional>
#include <string>

#include "core/ddl/dialect.h"
#include "core/ddl/mod.h"
#include "core/session/session.h"
#include "src/kit/ui_task.h"

namespace quarn::grid {
class DataGrid;
}

namespace quarn::designer {

class Designer : public QWidget {
  Q_OBJECT
 public:
  // Starts loading the table's definition at once.
  Designer(core::session::SessionPtr session, std::string database, std::string table,
           const core::ddl::DdlDialect* dialect, core::ddl::ServerFlavor flavor,
           QWidget* parent = nullptr);

  bool loaded() const { return loaded_; }
  const std::optional<core::ddl::TableDef>& table_def() const { return table_def_; }
  grid::DataGrid* columns_grid() const { return grid_; }

 private:
  void show_definition();

  core::session::SessionPtr session_;
  std::string database_;
  std::string table_;
  const core::ddl::DdlDialect* dialect_;
  core::ddl::ServerFlavor flavor_;
  std::optional<core::ddl::TableDef> table_def_;
  bool loaded_ = false;
  QLabel* title_ = nullptr;
  QLabel* note_ = nullptr;
  grid::DataGrid* grid_ = nullptr;
  kit::UiTask load_task_;
};

}  // namespace quarn::designer
