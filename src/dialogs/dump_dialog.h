// The dialog that dumps a database, or one table of it, to one SQL file.
// Stand-in until the dump dialog is built: it keeps its starting options.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "core/session/session.h"

namespace quarn::dump_dialog {

class DumpDialog : public QWidget {
  Q_OBJECT
 public:
  DumpDialog(std::string database, std::optional<std::string> table,
             core::session::SessionCorePtr session, QWidget* parent = nullptr);

  const std::string& database() const { return database_; }
  const std::optional<std::string>& table() const { return table_; }
  uint64_t rows_per_insert = 500;
  uint64_t rows_per_page = 50'000;
  bool structure = true;
  bool data = true;
  bool replace_existing = true;

 private:
  std::string database_;
  std::optional<std::string> table_;
  core::session::SessionCorePtr session_;
};

}  // namespace quarn::dump_dialog
