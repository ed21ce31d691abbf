#include "src/view_api/stand_in.h"

#include <QLabel>
#include <QVBoxLayout>

#include "src/kit/theme.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"

namespace quarn::app {

QString not_built_text(const QString& what) { return QString("%1 is not built yet.").arg(what); }

void fill_stand_in(QWidget* view, const QString& title, const QString& detail) {
  const theme::Ui& ui = theme::ui_global();
  auto* v = new QVBoxLayout(view);
  v->setContentsMargins(24, 24, 24, 24);
  v->setSpacing(8);
  auto* head = new QLabel(title, view);
  head->setObjectName("stand-in-title");
  head->setFont(kit::ui_font(15, 600));
  head->setStyleSheet(QString("color: %1;").arg(ui.qcolor(theme::PaletteToken::Text).name()));
  auto* body = new QLabel(detail, view);
  body->setObjectName("stand-in-text");
  body->setWordWrap(true);
  body->setStyleSheet(QString("color: %1;").arg(ui.qcolor(theme::PaletteToken::TextMuted).name()));
  v->addWidget(head);
  v->addWidget(body);
  v->addStretch(1);
}

}  // namespace quarn::app
