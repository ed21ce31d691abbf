#include "src/erd/erd_tab.h"

#include "src/app_render/stand_in.h"

namespace quarn::erd {

ErdTab::ErdTab(core::session::SessionCorePtr session, std::string database,
               std::optional<std::string> focus, ErdSettings settings, QWidget* parent)
    : QWidget(parent),
      session_(std::move(session)),
      database_(std::move(database)),
      focus_(std::move(focus)),
      settings_(std::move(settings)) {
  setObjectName("erd-tab");
  setWindowTitle(QString::fromStdString("Diagram: " + database_));
  app::fill_stand_in(this, QString::fromStdString("Diagram of " + database_),
                     app::not_built_text("The diagram tab"));
}

void ErdTab::focus_table(std::string table) { focus_ = std::move(table); }

}  // namespace quarn::erd
