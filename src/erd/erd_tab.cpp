#include "src/erd/erd_tab.h"

#include "src/view_api/stand_in.h"

namespace quarn::erd {

ErdTab::ErdTab(view_api::ViewContext context, std::string database,
               std::optional<std::string> focus, ErdSettings settings, QWidget* parent)
    : QWidget(parent),
      host_(context.host),
      session_(std::move(context.session)),
      database_(std::move(database)),
      focus_(std::move(focus)),
      settings_(std::move(settings)) {
  setObjectName("erd-tab");
  setWindowTitle(QString::fromStdString("Diagram: " + database_));
  app::fill_stand_in(this, QString::fromStdString("Diagram of " + database_),
                     app::not_built_text("The diagram tab"));
}

void ErdTab::focus_table(std::string table) { focus_ = std::move(table); }

view_api::TabLook ErdTab::look() const {
  return {"Diagram · " + QString::fromStdString(database_), "icons/network.svg",
          theme::PaletteToken::SqlKeyword, false};
}

}  // namespace quarn::erd
