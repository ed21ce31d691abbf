// The schema sidebar's content: what the sidebar container holds.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "core/text.h"
#include "src/app.h"

namespace quarn::app {

// Builds the sidebar's label, filter and list, and refills them from the active connection.
// render_sidebar finds the label and the list by the object names set here, so this must run first
// and the names must stay the same in both. Editing the filter renders again, and a double-click
// opens the table named by the item's text.
void Workspace::build_sidebar_content() {
  auto* side = new QVBoxLayout(sidebar_);
  side->setContentsMargins(8, 8, 8, 8);
  side->setSpacing(6);
  auto* db = new QLabel(sidebar_);
  db->setObjectName("sidebar-database");
  schema_filter_ = new QLineEdit(sidebar_);
  schema_filter_->setObjectName("schema-filter");
  schema_filter_->setPlaceholderText("Filter objects");
  QObject::connect(schema_filter_, &QLineEdit::textChanged, this, [this] { render_sidebar(); });
  auto* objects = new QListWidget(sidebar_);
  objects->setObjectName("sidebar-objects");
  QObject::connect(objects, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    if (OpenConnection* c = active_connection()) {
      open_table_tab(c->database, item->text().toStdString(), std::nullopt, {0, 0});
    }
  });
  side->addWidget(db);
  side->addWidget(schema_filter_);
  side->addWidget(objects, 1);
}

void Workspace::render_sidebar() {
  const OpenConnection* c = active_connection();
  // Without a connection the widgets keep what they last showed.
  if (c == nullptr) return;
  auto* db = sidebar_->findChild<QLabel*>("sidebar-database");
  db->setText(QString::fromStdString(c->database.empty() ? "No database" : c->database) +
              (c->objects_loading ? "  ·  loading…" : ""));
  auto* list = sidebar_->findChild<QListWidget*>("sidebar-objects");
  list->clear();
  // The list is already cleared, so it stays empty until objects are loaded.
  if (!c->objects) return;
  const std::string filter = core::ascii_lower(schema_filter_->text().toStdString());
  for (const auto& t : c->objects->tables) {
    // Matches anywhere in the name, ignoring ASCII case: ord keeps Orders.
    if (!filter.empty() && core::ascii_lower(t.name).find(filter) == std::string::npos) continue;
    list->addItem(QString::fromStdString(t.name));
  }
}

}  // namespace quarn::app
