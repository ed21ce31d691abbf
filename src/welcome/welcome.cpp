#include "src/welcome/welcome.h"

#include <QVBoxLayout>

#include "core/store.h"
#include "src/kit/theme.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"

namespace quarn::welcome {

Welcome::Welcome(std::shared_ptr<core::ConnectionStore> store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
  setObjectName("welcome");
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addStretch(1);
  status_ = new QLabel(this);
  status_->setObjectName("welcome-status");
  status_->setAlignment(Qt::AlignHCenter);
  status_->setWordWrap(true);
  status_->setContentsMargins(0, 96, 0, 0);
  layout->addWidget(status_);
  layout->addStretch(1);
  render();
}

void Welcome::mark_connecting(const std::string& id) {
  connecting_id = id;
  connect_error.reset();
  render();
}

void Welcome::mark_disconnected(const std::string& id) {
  connected_ids.erase(id);
  render();
}

void Welcome::render() {
  const theme::Ui& ui = theme::ui_global();
  QString text;
  QColor colour = ui.qcolor(theme::PaletteToken::TextMuted);
  if (connect_error) {
    text = QString::fromStdString(*connect_error);
    colour = ui.qcolor(theme::PaletteToken::Danger);
  } else if (connecting_id) {
    text = "Connecting…";
  }
  status_->setText(text);
  status_->setStyleSheet(QString("color: %1;").arg(colour.name()));
  status_->setFont(kit::ui_font(13, 500));
}

}  // namespace quarn::welcome
