// The diagram tab of one database. Stand-in until the diagram tab is built:
// it keeps the settings the window chose for it.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "core/session/session.h"
#include "src/view_api/tab_view.h"

namespace quarn::erd {

struct ErdSettings {
  uint8_t detail = 0;  // 0 all columns, 1 keys, 2 names
  float zoom = 1.0f;
  bool fit_on_first_layout = true;
  std::optional<std::string> export_path;
  uint8_t depth = 1;
};

class ErdTab : public QWidget, public view_api::TabView {
  Q_OBJECT
 public:
  ErdTab(view_api::ViewContext context, std::string database, std::optional<std::string> focus,
         ErdSettings settings, QWidget* parent = nullptr);

  const std::string& database() const { return database_; }
  const std::optional<std::string>& focused_table() const { return focus_; }
  const ErdSettings& settings() const { return settings_; }
  void focus_table(std::string table);

  QWidget* widget() override { return this; }
  view_api::TabLook look() const override;
  view_api::RailSlot rail_slot() const override { return view_api::RailSlot::Diagram; }
  std::optional<std::string> tab_database() const override { return database_; }
  bool takes(const view_api::TabRequest& request) const override {
    return request.type == view_api::TabRequest::Type::Diagram && request.database == database_;
  }
  void take(const view_api::TabRequest& request) override {
    if (request.focus) focus_table(*request.focus);
  }

 private:
  view_api::ViewHost* host_;
  core::session::SessionCorePtr session_;
  std::string database_;
  std::optional<std::string> focus_;
  ErdSettings settings_;
};

}  // namespace quarn::erd
