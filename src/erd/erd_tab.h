// The diagram tab of one database. Stand-in until the diagram tab is built:
// it keeps the settings the workspace chose for it.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "core/session/session.h"
#include "src/workspace_events.h"

namespace quarn::erd {

struct ErdSettings {
  uint8_t detail = 0;  // 0 all columns, 1 keys, 2 names
  float zoom = 1.0f;
  bool fit_on_first_layout = true;
  std::optional<std::string> export_path;
  uint8_t depth = 1;
};

class ErdTab : public QWidget {
  Q_OBJECT
 public:
  ErdTab(core::session::SessionCorePtr session, std::string database,
         std::optional<std::string> focus, ErdSettings settings, QWidget* parent = nullptr);

  const std::string& database() const { return database_; }
  const std::optional<std::string>& focused_table() const { return focus_; }
  const ErdSettings& settings() const { return settings_; }
  void focus_table(std::string table);

 signals:
  void tab_event(const quarn::app::TabEvent& event);

 private:
  core::session::SessionCorePtr session_;
  std::string database_;
  std::optional<std::string> focus_;
  ErdSettings settings_;
};

}  // namespace quarn::erd
