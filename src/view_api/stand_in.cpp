/*
 * Fills an empty view with a title over a wrapped, muted text, both kept at the top by a stretch
 * below. The labels are children of the view and are deleted with it. Their colours are set once
 * at once and again at each theme change.
 */
#include "src/view_api/stand_in.h"

#include <QLabel>
#include <QVBoxLayout>

#include "src/kit/theme.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"

namespace quarn::app {

QString not_built_text(const QString& what) { return QString("%1 is not built yet.").arg(what); }

void fill_stand_in(QWidget* view, const QString& title, const QString& detail) {
  auto* v = new QVBoxLayout(view);
  v->setContentsMargins(24, 24, 24, 24);
  v->setSpacing(8);
  auto* head = new QLabel(title, view);
  head->setObjectName("stand-in-title");
  head->setFont(kit::ui_font(15, 600));
  auto* body = new QLabel(detail, view);
  body->setObjectName("stand-in-text");
  body->setWordWrap(true);
  v->addWidget(head);
  v->addWidget(body);
  v->addStretch(1);
  // The colours are the theme's at the time: set again on every change.
  auto restyle = [head, body] {
    const theme::Ui& ui = theme::ui_global();
    head->setStyleSheet(QString("color: %1;").arg(ui.qcolor(theme::PaletteToken::Text).name()));
    body->setStyleSheet(
        QString("color: %1;").arg(ui.qcolor(theme::PaletteToken::TextMuted).name()));
  };
  restyle();
  // With the title label as context, Qt drops the connection when that label is destroyed.
  QObject::connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, head, restyle);
}

}  // namespace quarn::app
