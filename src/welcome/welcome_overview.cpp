#include "src/welcome/welcome_overview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "src/view_api/widgets.h"
#include "src/welcome/welcome.h"
#include "src/welcome/welcome_widgets.h"

namespace quarn::welcome {

using theme::PaletteToken;
using widgets::Tint;

OverviewPage::OverviewPage(Welcome& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
  setObjectName("overview");
  new QVBoxLayout(this);
}

void OverviewPage::render(const std::vector<ConnectionConfig>& connections,
                          const std::set<std::string>& connected) {
  auto* v = static_cast<QVBoxLayout*>(layout());
  clear_layout(v);
  // The top margin leaves room for the manager's notice, which floats there.
  v->setContentsMargins(40, 48, 40, 32);
  v->setSpacing(12);
  const Overview o = build_overview(connections, connected);
  add_counts(v, connections, o);
  add_section(v, connections, "Recently used", o.recent, "ov-recent", "Nothing opened yet.");
  add_section(v, connections, "Connected now", o.connected, "ov-connected", "No open connection.");
  v->addStretch(1);
}

void OverviewPage::add_counts(QVBoxLayout* v, const std::vector<ConnectionConfig>& connections,
                              const Overview& o) {
  v->addWidget(label("Overview", PaletteToken::Text, 20, 600, this));
  // No count before the store has read its document: none is known yet.
  v->addWidget(label(owner_.loading() ? QString("Loading connections…")
                                      : QString::number(connections.size()) + " saved connection" +
                                            (connections.size() == 1 ? "" : "s"),
                     PaletteToken::TextMuted, 13, 400, this, "ov-total"));
  auto* cards = new QHBoxLayout;
  cards->setSpacing(10);
  for (size_t i = 0; i < kDrivers.size(); ++i) {
    auto* card = panel(this, PaletteToken::BgPanel);
    card->setObjectName(widgets::element_id("ov-driver", i));
    card->setMinimumWidth(150);
    auto* cv = new QVBoxLayout(card);
    cv->setContentsMargins(14, 10, 14, 10);
    cv->addWidget(label(QString::number(o.per_driver[i]), PaletteToken::Text, 22, 600, card));
    cv->addWidget(label(q(driver_label(kDrivers[i])), PaletteToken::TextMuted, 12, 500, card));
    cards->addWidget(card);
  }
  cards->addStretch(1);
  v->addLayout(cards);
  auto* envs = new QHBoxLayout;
  envs->setSpacing(10);
  for (size_t i = 0; i < kEnvironments.size(); ++i) {
    auto* e =
        label(q(environment_label(kEnvironments[i])) + "  " + QString::number(o.per_environment[i]),
              env_token(kEnvironments[i]), 12.5, 600, this,
              "ov-env-" + q(core::environment_spelling(kEnvironments[i])));
    envs->addWidget(e);
  }
  envs->addStretch(1);
  v->addLayout(envs);
}

void OverviewPage::add_section(QVBoxLayout* v, const std::vector<ConnectionConfig>& connections,
                               const QString& title, const std::vector<size_t>& idx,
                               const char* prefix, const QString& empty) {
  v->addSpacing(8);
  v->addWidget(label(title.toUpper(), PaletteToken::TextMuted, 11, 600, this));
  if (idx.empty()) {
    v->addWidget(label(empty, PaletteToken::TextDim, 12.5, 400, this));
    return;
  }
  for (size_t n = 0; n < idx.size(); ++n) {
    const ConnectionConfig c = connections[idx[n]];
    QString text = q(c.name) + "   " + q(address_text(c));
    auto* b = widgets::icon_text_button(widgets::element_id(prefix, n), "icons/database.svg", text,
                                        Tint(theme::parse_hex_color(c.color)), this);
    connect(b, &QAbstractButton::clicked, this, [this, c] { owner_.connect_or_ask_password(c); });
    auto* h = new QHBoxLayout;
    h->addWidget(b);
    h->addStretch(1);
    v->addLayout(h);
  }
}

}  // namespace quarn::welcome
