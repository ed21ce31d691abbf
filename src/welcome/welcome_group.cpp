/*
 * Builds the page for one group once, then refills it for whichever group is opened. load() copies
 * the group's name and colour into editing_ and color_, and render() draws the swatches and the
 * connection count from those two, so it has to run after load(). A swatch click changes only
 * color_; the store is touched by save() and remove() alone. Both of these gather the affected
 * connection ids first, then change the store, leave a notice with the owner, have the form
 * reloaded and go back to the overview, except that a refused save stays on the page.
 */
#include "src/welcome/welcome_group.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <mutex>

#include "core/text.h"
#include "src/kit/controls.h"
#include "src/kit/element.h"
#include "src/view_api/widgets.h"
#include "src/welcome/welcome.h"
#include "src/welcome/welcome_widgets.h"

namespace quarn::welcome {

using theme::PaletteToken;

GroupPage::GroupPage(Welcome& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
  setObjectName("group-page");
  auto* v = side_column(this);
  build_fields(v);
  build_buttons(v);
  build_remove_box(v);
  v->addStretch(1);
}

void GroupPage::build_fields(QVBoxLayout* v) {
  v->addWidget(label("Edit group", PaletteToken::Text, 18, 600, this, "g-title"));
  v->addWidget(label("Name", PaletteToken::TextMuted, 11.5, 500, this));
  name_ = new kit::TextInput("g-name", "Group name", this);
  name_->setFixedWidth(360);
  v->addWidget(name_);
  issue_ = label({}, PaletteToken::Danger, 11.5, 500, this, "g-issue");
  issue_->setWordWrap(true);
  issue_->hide();
  v->addWidget(issue_);
  v->addWidget(label("Colour", PaletteToken::TextMuted, 11.5, 500, this));
  // Only an empty holder here: render() fills it, and casts its layout back to QHBoxLayout, so the
  // layout type has to match there.
  swatches_ = new QWidget(this);
  auto* sh = new QHBoxLayout(swatches_);
  sh->setContentsMargins(0, 0, 0, 0);
  sh->setSpacing(6);
  v->addWidget(swatches_);
  count_ = label({}, PaletteToken::TextMuted, 12.5, 400, this, "g-count");
  v->addWidget(count_);
  connect(name_, &QLineEdit::returnPressed, this, [this] { save(); });
}

void GroupPage::build_buttons(QVBoxLayout* v) {
  auto* b = new QHBoxLayout;
  auto* save_button =
      widgets::primary_button("g-save", "Save", PaletteToken::Accent, PaletteToken::BgApp, this);
  auto* cancel = widgets::text_button("g-cancel", "Cancel", this);
  auto* remove_button = widgets::text_button("g-remove", "Remove Group…", this);
  b->addWidget(save_button);
  b->addWidget(cancel);
  b->addStretch(1);
  b->addWidget(remove_button);
  v->addLayout(b);
  connect(save_button, &QAbstractButton::clicked, this, [this] { save(); });
  connect(cancel, &QAbstractButton::clicked, this, [this] { owner_.open_overview(); });
  connect(remove_button, &QAbstractButton::clicked, this, [this] { ask_remove(); });
}

void GroupPage::build_remove_box(QVBoxLayout* v) {
  remove_box_ = panel(this, PaletteToken::BgElevated);
  remove_box_->setObjectName("g-remove-box");
  auto* rv = new QVBoxLayout(remove_box_);
  rv->setContentsMargins(14, 12, 14, 12);
  rv->setSpacing(8);
  remove_label_ = label({}, PaletteToken::Text, 13, 400, remove_box_, "g-remove-label");
  remove_label_->setWordWrap(true);
  rv->addWidget(remove_label_);
  auto* rb = new QHBoxLayout;
  auto* yes = widgets::primary_button("g-remove-confirm", "Remove", PaletteToken::Danger,
                                      PaletteToken::BgApp, remove_box_);
  auto* no = widgets::text_button("g-remove-cancel", "Keep", remove_box_);
  rb->addWidget(yes);
  rb->addWidget(no);
  rb->addStretch(1);
  rv->addLayout(rb);
  remove_box_->hide();
  v->addWidget(remove_box_);
  connect(no, &QAbstractButton::clicked, remove_box_, &QWidget::hide);
  connect(yes, &QAbstractButton::clicked, this, [this] { remove(); });
}

// Resets what an earlier visit left behind, but draws no swatch and counts nothing. The grey set
// first remains when no group in the store has this name.
void GroupPage::load(const std::string& name) {
  editing_ = name;
  color_ = "#64748B";
  {
    const auto groups = owner_.store().groups();
    for (const auto& g : *groups) {
      if (g.name == name) {
        color_ = g.color;
        break;
      }
    }
  }
  name_->setText(q(name));
  issue_->hide();
  remove_box_->hide();
}

void GroupPage::focus_name() {
  name_->setFocus();
  name_->selectAll();
}

void GroupPage::render() {
  auto* sh = static_cast<QHBoxLayout*>(swatches_->layout());
  clear_layout(sh);
  bool preset = false;
  for (size_t i = 0; i < kSwatches.size(); ++i) {
    const std::string colour = kSwatches[i];
    // Letter case is ignored, so a stored "#64748b" still marks a swatch written "#64748B".
    const bool on = core::ascii_lower(color_) == core::ascii_lower(colour);
    preset = preset || on;
    kit::ElementStyle st;
    st.width = 22;
    st.height = 22;
    st.radius = 11;
    st.background = [colour] { return hex(colour); };
    // `on` is captured by value, so a swatch keeps the ring it was made with; that is why a click
    // renders the whole row again.
    st.border = [on] { return on ? tok(PaletteToken::Text) : QColor(Qt::transparent); };
    st.hover_opacity = 0.85;
    auto* b = new kit::Element(widgets::element_id("g-sw", i), st, {}, {}, false, swatches_);
    b->setAccessibleName(q(colour) + (on ? " (chosen)" : ""));
    connect(b, &QAbstractButton::clicked, this, [this, colour] {
      color_ = colour;
      render();
    });
    sh->addWidget(b);
  }
  // This one has no click handler, being already the chosen colour. Once a preset is picked color_
  // is overwritten, and the next render leaves this swatch out until load() reads the group again.
  if (!preset) {
    // A colour of its own (typed into a file, or from an import) stays shown.
    kit::ElementStyle st;
    st.width = 22;
    st.height = 22;
    st.radius = 11;
    const std::string colour = color_;
    st.background = [colour] { return hex(colour); };
    st.border = [] { return tok(PaletteToken::Text); };
    auto* b = new kit::Element("g-sw-own", st, {}, {}, false, swatches_);
    b->setAccessibleName(q(colour) + " (chosen)");
    sh->addWidget(b);
  }
  sh->addStretch(1);
  const size_t n = members().size();
  count_->setText(n == 1 ? QString("1 connection in this group")
                         : QString::number(n) + " connections in this group");
}

// Matches the exact name in editing_, so the result depends on when it is called relative to a
// rename.
std::vector<std::string> GroupPage::members() const {
  std::vector<std::string> out;
  for (const auto& c : owner_.connections()) {
    if (c.group == editing_) out.push_back(c.id);
  }
  return out;
}

void GroupPage::save() {
  const std::string next = s(name_->text());
  // Gathered before the edit, while editing_ and the connections still share the old name.
  const std::vector<std::string> ids = members();
  if (auto st = edit_group(owner_.store(), editing_, next, color_); !st) {
    // What was typed stays; the store's sentence says why.
    issue_->setText(q(st.error()));
    issue_->show();
    return;
  }
  // Trimmed for the comparison and the notice: " Work " typed for the group "Work" is reported as
  // saved, not renamed.
  const std::string name(core::trim_unicode(next));
  owner_.set_notice(name == editing_ ? "Saved the group “" + name + "”"
                                     : "Renamed the group “" + editing_ + "” to “" + name + "”",
                    false);
  // Set only after the notice, which still needs the old name.
  editing_ = name;
  owner_.reload_form_if_shown(ids);
  owner_.open_overview();
}

void GroupPage::ask_remove() {
  const size_t n = members().size();
  // With 0 members it reads "It holds no connection.", with 1 "1 connection stays, in no group.",
  // with 3 "3 connections stay, in no group."
  remove_label_->setText("Remove the group “" + q(editing_) + "”? " +
                         (n == 0 ? QString("It holds no connection.")
                                 : QString::number(n) +
                                       (n == 1 ? " connection stays" : " connections stay") +
                                       ", in no group."));
  remove_box_->show();
}

void GroupPage::remove() {
  // Collected afresh, not kept from ask_remove(), and before the group is removed, since members()
  // finds connections by the group's name.
  const std::vector<std::string> ids = members();
  if (auto st = core::remove_group(owner_.store(), editing_); !st) {
    // Unlike a refused save, a failure here also leaves the page, so its text goes to the owner's
    // notice instead of the issue line.
    owner_.set_notice(st.error(), true);
  } else {
    owner_.set_notice("Removed the group “" + editing_ + "”", false);
  }
  owner_.reload_form_if_shown(ids);
  owner_.open_overview();
}

}  // namespace quarn::welcome
