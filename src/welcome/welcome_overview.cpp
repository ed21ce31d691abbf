/*
 * Builds a page of counts and quick-open buttons, then keeps it in step with the connection list
 * and the set of connected ids. The constructor creates the labels and two empty sections, which
 * render needs in place before it fills them. render works out an Overview whose entries are
 * positions in the list, and render_section turns those positions into captions and ids, reusing
 * buttons it already has. A click goes from the button's position back to an id, which open looks
 * up in the store before handing the connection to the manager.
 */
#include "src/welcome/welcome_overview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "core/store.h"
#include "src/kit/element.h"
#include "src/kit/theme.h"
#include "src/view_api/widgets.h"
#include "src/welcome/welcome.h"
#include "src/welcome/welcome_widgets.h"

namespace quarn::welcome {

using theme::PaletteToken;
using widgets::Tint;

namespace {

void set_text(QLabel* l, const QString& text) {
  if (l->text() != text) l->setText(text);
}

}  // namespace

OverviewPage::OverviewPage(Welcome& owner, QWidget* parent) : SelfDrawn(parent), owner_(owner) {
  setObjectName("overview");
  auto* v = new QVBoxLayout(this);
  // The top margin leaves room for the manager's notice, which floats there.
  v->setContentsMargins(40, 48, 40, 32);
  v->setSpacing(12);
  build_counts(v);
  build_section(v, recent_, "Recently used", "ov-recent", "Nothing opened yet.");
  build_section(v, connected_, "Connected now", "ov-connected", "No open connection.");
  v->addStretch(1);
  // Its buttons paint with the theme's colours: a new theme repaints them.
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this, [this] { update(); });
}

void OverviewPage::build_counts(QVBoxLayout* v) {
  v->addWidget(label("Overview", PaletteToken::Text, 20, 600, this));
  total_ = label({}, PaletteToken::TextMuted, 13, 400, this, "ov-total");
  v->addWidget(total_);
  auto* cards = new QHBoxLayout;
  cards->setSpacing(10);
  // The loop number ties a card to per_driver_[i] here and to o.per_driver[i] in render.
  // per_driver_ has three slots, so kDrivers can't grow past three unless the array grows too.
  for (size_t i = 0; i < kDrivers.size(); ++i) {
    auto* card = panel(this, PaletteToken::BgPanel);
    card->setObjectName(widgets::element_id("ov-driver", i));
    card->setMinimumWidth(150);
    auto* cv = new QVBoxLayout(card);
    cv->setContentsMargins(14, 10, 14, 10);
    per_driver_[i] = label("0", PaletteToken::Text, 22, 600, card);
    cv->addWidget(per_driver_[i]);
    cv->addWidget(label(q(driver_label(kDrivers[i])), PaletteToken::TextMuted, 12, 500, card));
    cards->addWidget(card);
  }
  cards->addStretch(1);
  v->addLayout(cards);
  auto* envs = new QHBoxLayout;
  envs->setSpacing(10);
  for (size_t i = 0; i < kEnvironments.size(); ++i) {
    per_environment_[i] = label({}, env_token(kEnvironments[i]), 12.5, 600, this,
                                "ov-env-" + q(core::environment_spelling(kEnvironments[i])));
    envs->addWidget(per_environment_[i]);
  }
  envs->addStretch(1);
  v->addLayout(envs);
}

void OverviewPage::build_section(QVBoxLayout* v, Section& section, const QString& title,
                                 const char* prefix, const QString& empty) {
  // Only the pointer is kept, and render_section uses it later to name new buttons, so the text
  // must outlive the page. The string literals passed by the constructor do.
  section.prefix = prefix;
  v->addSpacing(8);
  v->addWidget(label(title.toUpper(), PaletteToken::TextMuted, 11, 600, this));
  section.box = new kit::SelfDrawn<QWidget>(this);
  section.rows = new QVBoxLayout(section.box);
  section.rows->setContentsMargins(0, 0, 0, 0);
  section.rows->setSpacing(12);
  section.empty = label(empty, PaletteToken::TextDim, 12.5, 400, section.box);
  section.rows->addWidget(section.empty);
  v->addWidget(section.box);
}

std::vector<size_t> OverviewPage::connected_places(const ConnectionStore::Connections& list,
                                                   const std::set<std::string>& connected) const {
  if (connected.empty()) return {};
  // While the store reads its document it holds its lists, and the list
  // shown is none of them; one it no longer holds (an import being written)
  // is walked.
  if (owner_.loading()) return build_overview(*list, connected).connected;
  const auto ids = owner_.store().ids();
  if (ids->list != list) return build_overview(*list, connected).connected;
  std::vector<size_t> out;
  // The set runs in id order, not list order: ids "a" and "b" at places 5 and 2 give {5, 2}, which
  // the sort turns into {2, 5}. An id without a place in the list is left out.
  for (const auto& id : connected) {
    if (auto at = ids->place(id)) out.push_back(*at);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void OverviewPage::render(const ConnectionStore::Connections& list,
                          const std::set<std::string>& connected) {
  // The weak pointer doesn't keep the old list alive. Once that list is gone, lock gives null,
  // which differs from the list passed in, so a new list at the same address still counts as new.
  const bool new_list = shown_list_.lock() != list || !shown_once_;
  if (!new_list && shown_loading_ == owner_.loading() && shown_connected_ == connected) return;
  if (new_list) {
    // No connected ids are passed because the next block fills them in for every new list. It has
    // to, since their places count into that list.
    overview_ = build_overview(*list, {});
    shown_list_ = list;
  }
  if (new_list || shown_connected_ != connected) {
    overview_.connected = connected_places(list, connected);
    shown_connected_ = connected;
  }
  shown_loading_ = owner_.loading();
  shown_once_ = true;
  const Overview& o = overview_;
  const std::vector<ConnectionConfig>& connections = *list;
  // No count before the store has read its document: none is known yet.
  set_text(total_, owner_.loading() ? QString("Loading connections…")
                                    : QString::number(connections.size()) + " saved connection" +
                                          (connections.size() == 1 ? "" : "s"));
  for (size_t i = 0; i < per_driver_.size(); ++i) {
    set_text(per_driver_[i], QString::number(o.per_driver[i]));
  }
  for (size_t i = 0; i < per_environment_.size(); ++i) {
    set_text(per_environment_[i],
             q(environment_label(kEnvironments[i])) + "  " + QString::number(o.per_environment[i]));
  }
  render_section(recent_, connections, o.recent);
  render_section(connected_, connections, o.connected);
}

void OverviewPage::render_section(Section& section,
                                  const std::vector<ConnectionConfig>& connections,
                                  const std::vector<size_t>& idx) {
  section.empty->setVisible(idx.empty());
  section.ids.resize(idx.size());
  // Shrinking drops the captions of hidden buttons, and growing adds empty ones. After 3, then 1,
  // then 2 entries, shown[1] is empty and can't equal a caption, which holds at least a newline,
  // so the reused button is set again.
  section.shown.resize(idx.size());
  for (size_t n = 0; n < idx.size(); ++n) {
    const ConnectionConfig& c = connections[idx[n]];
    const QString text = q(c.name) + "   " + q(address_text(c));
    const std::string shown = s(text) + "\n" + c.color;
    section.ids[n] = c.id;
    if (n < section.buttons.size()) {
      kit::Element* b = section.buttons[n];
      if (section.shown[n] != shown) {
        b->style().icon_color = [t = Tint(theme::parse_hex_color(c.color))] { return t.color(); };
        b->set_label(text);
      }
      b->show();
    } else {
      auto* b =
          widgets::icon_text_button(widgets::element_id(section.prefix, n), "icons/database.svg",
                                    text, Tint(theme::parse_hex_color(c.color)), section.box);
      // The button opens what it names at the time of the click.
      connect(b, &QAbstractButton::clicked, this, [this, &section, n] { open(section, n); });
      auto* h = new QHBoxLayout;
      h->addWidget(b);
      h->addStretch(1);
      section.rows->addLayout(h);
      section.buttons.push_back(b);
    }
    section.shown[n] = shown;
  }
  // Buttons past the entries wait hidden for the section to grow again.
  for (size_t n = idx.size(); n < section.buttons.size(); ++n) section.buttons[n]->hide();
}

void OverviewPage::open(const Section& section, size_t n) {
  if (n >= section.ids.size()) return;
  // The lookup is by id because the store may have changed since the last render. When it finds
  // nothing, the click does nothing.
  if (auto c = core::find_connection(owner_.store(), section.ids[n])) {
    owner_.connect_or_ask_password(*c);
  }
}

}  // namespace quarn::welcome
