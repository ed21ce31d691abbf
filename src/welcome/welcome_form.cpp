#include "src/welcome/welcome_form.h"

#include <QApplication>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "core/runtime.h"
#include "core/text.h"
#include "src/kit/controls.h"
#include "src/kit/element.h"
#include "src/view_api/widgets.h"
#include "src/welcome/test_task.h"
#include "src/welcome/welcome.h"
#include "src/welcome/welcome_widgets.h"

namespace quarn::welcome {

using theme::PaletteToken;
using widgets::Tint;

FormPage::FormPage(Welcome& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
  setObjectName("form");
  auto* fv = new QVBoxLayout(this);
  fv->setContentsMargins(0, 0, 0, 0);
  fv->setSpacing(0);
  auto* fs = new QScrollArea(this);
  fs->setWidgetResizable(true);
  fs->setFrameShape(QFrame::NoFrame);
  box_ = new QWidget(fs);
  new QVBoxLayout(box_);
  fs->setWidget(box_);
  fs->setStyleSheet(
      "QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: "
      "transparent; }");
  fv->addWidget(fs, 1);
  // The test line and the buttons stay in view however long the form is.
  footer_ = new QWidget(this);
  auto* foot = new QVBoxLayout(footer_);
  foot->setContentsMargins(32, 10, 32, 14);
  foot->setSpacing(8);
  fv->addWidget(footer_);
}

void FormPage::load(const std::optional<ConnectionConfig>& saved) {
  if (saved) {
    const auto password = core::load_connection_password(owner_.store(), saved->id);
    password_known_ = password.has_value();
    form_ = form_from_config(*saved, true, password.value_or(""));
  } else {
    password_known_ = false;
    form_ = form_from_config(core::new_connection_config(), false, "");
    form_.name.clear();
  }
  open_ = true;
  issues_.clear();
  notice_.clear();
  test_text_.clear();
  tested_.reset();
  test_task_.cancel();
  testing_ = false;
}

void FormPage::focus_url() {
  if (auto* url = box_->findChild<QLineEdit*>("f-url")) url->setFocus();
}

void FormPage::reload_if_shown(const std::vector<std::string>& ids) {
  if (!open_ || !form_.saved) return;
  if (std::find(ids.begin(), ids.end(), form_.base.id) == ids.end()) return;
  if (auto c = core::find_connection(owner_.store(), form_.base.id)) {
    FormState next = form_from_config(*c, true, form_.password);
    next.show_password = form_.show_password;
    form_ = std::move(next);
  }
}

void FormPage::forget_if_deleted(const std::vector<std::string>& ids) {
  if (open_ && std::find(ids.begin(), ids.end(), form_.base.id) != ids.end()) open_ = false;
}

void FormPage::changed_from_inputs() {
  auto text = [this](const char* id) {
    auto* e = box_->findChild<QLineEdit*>(id);
    return e ? s(e->text()) : std::string();
  };
  form_.name = text("f-name");
  form_.host = text("f-host");
  form_.port = text("f-port");
  form_.user = text("f-user");
  form_.password = text("f-password");
  form_.database = text("f-database");
  form_.instance = text("f-instance");
  form_.group = text("f-group");
  form_.auto_limit = text("f-limit");
  if (auto* n = box_->findChild<QPlainTextEdit*>("f-notes")) form_.notes = s(n->toPlainText());
}

// ---------------------------------------------------------------------------
// Building the form.

void FormPage::render() {
  drop_stale_test();
  auto* v = static_cast<QVBoxLayout*>(box_->layout());
  // Keep the focus where it was across the rebuild.
  QString focused;
  if (QWidget* f = QApplication::focusWidget(); f && box_->isAncestorOf(f)) {
    focused = f->objectName();
  }
  clear_layout(v);
  v->setContentsMargins(32, 24, 32, 24);
  v->setSpacing(10);
  render_title(v);
  render_url(v);
  render_driver_tiles(v);
  render_fields(v);
  render_swatches(v);
  render_choices(v);
  render_toggles(v);
  render_notes(v);
  render_footer();
  v->addStretch(1);
  if (!focused.isEmpty()) {
    if (auto* w = box_->findChild<QWidget*>(focused)) {
      w->setFocus();
      if (auto* e = qobject_cast<QLineEdit*>(w)) e->end(false);
    }
  }
}

const FieldIssue* FormPage::issue_of(const char* field) const {
  for (const auto& i : issues_) {
    if (i.field == field) return &i;
  }
  return nullptr;
}

kit::TextInput* FormPage::edit(const char* id, const std::string& value, const QString& placeholder,
                               int width) {
  auto* e = new kit::TextInput(id, placeholder, box_);
  e->setText(q(value));
  if (width > 0) e->setFixedWidth(width);
  connect(e, &QLineEdit::textEdited, this, [this] {
    changed_from_inputs();
    drop_stale_test();
  });
  return e;
}

void FormPage::field(QGridLayout* g, int row, int col, const QString& name, QWidget* input,
                     const char* issue_key, int span) {
  auto* box = new QVBoxLayout;
  box->setSpacing(3);
  box->addWidget(label(name, PaletteToken::TextMuted, 11.5, 500, box_));
  box->addWidget(input);
  if (const FieldIssue* i = issue_key ? issue_of(issue_key) : nullptr) {
    auto* m = label(q(i->message), i->blocking ? PaletteToken::Danger : PaletteToken::Warning, 11.5,
                    500, box_, QString("f-err-") + issue_key);
    m->setWordWrap(true);
    box->addWidget(m);
  }
  g->addLayout(box, row, col, 1, span);
}

void FormPage::render_title(QVBoxLayout* v) {
  auto* title_row = new QHBoxLayout;
  title_row->addWidget(label(form_.saved ? "Edit connection" : "New connection", PaletteToken::Text,
                             20, 600, box_, "f-title"));
  title_row->addStretch(1);
  if (form_.saved) {
    auto* dup = widgets::text_button("h-dup", "Duplicate", box_);
    auto* del = widgets::text_button("h-del", "Delete", box_);
    title_row->addWidget(dup);
    title_row->addWidget(del);
    connect(dup, &QAbstractButton::clicked, this, [this] {
      auto copy = core::duplicate_connection(owner_.store(), form_.base.id);
      if (!copy) {
        notice_ = copy.error();
        owner_.render();
        return;
      }
      owner_.open_connection_form(*copy);
    });
    connect(del, &QAbstractButton::clicked, this, [this] { owner_.ask_delete({form_.base.id}); });
  }
  v->addLayout(title_row);
}

void FormPage::render_url(QVBoxLayout* v) {
  auto* url = edit("f-url", form_.url, "Paste a URL: postgres://user:pass@host:5432/db");
  connect(url, &QLineEdit::textEdited, this, [this](const QString& t) {
    changed_from_inputs();
    FormState next = form_;
    if (apply_url(next, s(t.trimmed()))) {
      next.url = url_without_password(s(t));
      form_ = next;
      owner_.render();
    } else {
      form_.url = s(t);
    }
  });
  v->addWidget(label("Connection URL", PaletteToken::TextMuted, 11.5, 500, box_));
  v->addWidget(url);
}

void FormPage::render_driver_tiles(QVBoxLayout* v) {
  auto* tiles = new QHBoxLayout;
  tiles->setSpacing(8);
  for (size_t i = 0; i < kDrivers.size(); ++i) {
    const Driver d = kDrivers[i];
    kit::ElementStyle st;
    st.height = 40;
    st.padding_x = 14;
    st.gap = 8;
    st.radius = 8;
    const bool on = form_.driver == d;
    st.border = [on] { return tok(on ? PaletteToken::Accent : PaletteToken::Border); };
    st.background = [on] {
      QColor c = tok(on ? PaletteToken::Accent : PaletteToken::BgPanel);
      if (on) c.setAlphaF(0.14);
      return c;
    };
    st.hover_background = [] { return tok(PaletteToken::BgHover); };
    st.text_color = [] { return tok(PaletteToken::Text); };
    st.icon_color = [d] { return Tint(widgets::driver_color(d)).color(); };
    st.icon_px = 16;
    st.text_px = 13;
    st.weight = 500;
    auto* tile = new kit::Element(widgets::element_id("dbtype", i), st,
                                  widgets::driver_icon_asset(d), q(driver_label(d)), true, box_);
    connect(tile, &QAbstractButton::clicked, this, [this, d] {
      changed_from_inputs();
      pick_database_type(form_, d);
      owner_.render();
    });
    tiles->addWidget(tile);
  }
  tiles->addStretch(1);
  v->addLayout(tiles);
}

void FormPage::render_fields(QVBoxLayout* v) {
  auto* g = new QGridLayout;
  g->setHorizontalSpacing(12);
  g->setVerticalSpacing(8);
  field(g, 0, 0, "Name", edit("f-name", form_.name, "user@host:port"), "name", 2);
  field(g, 1, 0, "Host", edit("f-host", form_.host, "127.0.0.1"), "host");
  field(g, 1, 1, "Port",
        edit("f-port", form_.port, q(std::to_string(default_port(form_.driver))), 110), "port");
  field(g, 2, 0, "User", edit("f-user", form_.user, q(default_user(form_.driver))), nullptr);
  field(g, 2, 1, "Password", password_row(), nullptr);
  field(g, 3, 0, "Database", edit("f-database", form_.database, "optional"), nullptr);
  if (form_.driver == Driver::SqlServer) {
    field(g, 3, 1, "Instance", edit("f-instance", form_.instance, "SQLEXPRESS"), nullptr);
  }
  field(g, 4, 0, "Group", group_input(), nullptr);
  field(g, 4, 1, "Row limit", edit("f-limit", form_.auto_limit, "0 for none", 110), "auto_limit");
  v->addLayout(g);
}

QWidget* FormPage::password_row() {
  auto* pwrow = new QWidget(box_);
  auto* h = new QHBoxLayout(pwrow);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(4);
  auto* pw = edit("f-password", form_.password, "Password");
  pw->setEchoMode(form_.show_password ? QLineEdit::Normal : QLineEdit::Password);
  h->addWidget(pw, 1);
  auto* eye = widgets::icon_button("f-pw-show",
                                   form_.show_password ? "icons/eye.svg" : "icons/eye.svg", pwrow);
  kit::set_tooltip(eye, form_.show_password ? "Hide password" : "Show password");
  connect(eye, &QAbstractButton::clicked, this, [this] {
    changed_from_inputs();
    form_.show_password = !form_.show_password;
    owner_.render();
  });
  h->addWidget(eye);
  return pwrow;
}

kit::TextInput* FormPage::group_input() {
  // Pick a group by typing part of its name, or type a new one.
  auto* ge = edit("f-group", form_.group, "none: pick one or type a new name");
  QStringList names;
  for (const auto& grp : owner_.groups()) names << q(grp.name);
  auto* comp = new QCompleter(names, ge);
  comp->setCaseSensitivity(Qt::CaseInsensitive);
  comp->setFilterMode(Qt::MatchContains);
  comp->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  ge->setCompleter(comp);
  connect(comp, qOverload<const QString&>(&QCompleter::activated), this,
          [this] { changed_from_inputs(); });
  return ge;
}

void FormPage::render_swatches(QVBoxLayout* v) {
  v->addWidget(label("Colour", PaletteToken::TextMuted, 11.5, 500, box_));
  auto* sw = new QHBoxLayout;
  sw->setSpacing(6);
  for (size_t i = 0; i < kSwatches.size(); ++i) {
    const std::string colour = kSwatches[i];
    const bool on = core::ascii_lower(form_.color) == core::ascii_lower(colour);
    kit::ElementStyle st;
    st.width = 22;
    st.height = 22;
    st.radius = 11;
    st.background = [colour] { return hex(colour); };
    st.border = [on] { return on ? tok(PaletteToken::Text) : QColor(Qt::transparent); };
    st.hover_opacity = 0.85;
    auto* b = new kit::Element(widgets::element_id("sw", i), st, {}, {}, false, box_);
    connect(b, &QAbstractButton::clicked, this, [this, colour] {
      changed_from_inputs();
      form_.color = colour;
      owner_.render();
    });
    sw->addWidget(b);
  }
  sw->addStretch(1);
  v->addLayout(sw);
}

template <class Values, class KeyOf, class LabelOf, class Value, class OnPick>
void FormPage::add_options(QVBoxLayout* v, const QString& title, const Values& values, KeyOf key_of,
                           LabelOf label_of, Value current, const char* prefix, OnPick on_pick) {
  v->addWidget(label(title, PaletteToken::TextMuted, 11.5, 500, box_));
  auto* seg = widgets::segmented_control(box_);
  for (auto value : values) {
    auto* o = widgets::segmented_option(QString(prefix) + q(key_of(value)), q(label_of(value)),
                                        value == current, 28, seg);
    connect(o, &QAbstractButton::clicked, this, [this, value, on_pick] {
      changed_from_inputs();
      on_pick(value);
      owner_.render();
    });
    seg->add_option(o);
  }
  auto* h = new QHBoxLayout;
  h->addWidget(seg);
  h->addStretch(1);
  v->addLayout(h);
}

void FormPage::render_choices(QVBoxLayout* v) {
  add_options(v, "Environment", kEnvironments, core::environment_spelling, environment_label,
              form_.environment, "env-", [this](Environment e) { pick_environment(form_, e); });
  if (form_.driver == Driver::Postgres) {
    add_options(v, "SSL mode", kSslModes, core::ssl_mode_spelling, ssl_mode_label, form_.ssl_mode,
                "ssl-", [this](SslMode m) { form_.ssl_mode = m; });
  }
}

void FormPage::render_toggles(QVBoxLayout* v) {
  auto* tg = new QGridLayout;
  tg->setHorizontalSpacing(16);
  tg->setVerticalSpacing(6);
  struct Toggle {
    const char* id;
    const char* text;
    bool FormState::*flag;
    bool shown;
  };
  const Toggle toggles[] = {
      {"t-fav", "Favourite", &FormState::favorite, true},
      {"t-active", "Active", &FormState::active, true},
      {"t-savepw", "Save password", &FormState::save_password, true},
      {"t-tls", "Use TLS", &FormState::tls, form_.driver != Driver::Postgres},
      {"t-trust", "Trust server certificate", &FormState::trust_cert,
       form_.driver == Driver::SqlServer},
      {"t-safe", "Safe mode", &FormState::safe_mode, true},
      {"t-ro", "Read-only", &FormState::read_only, true},
  };
  int n = 0;
  for (const auto& t : toggles) {
    if (!t.shown) continue;
    auto* sw2 = new kit::Switch(t.id, box_);
    sw2->setChecked(form_.*(t.flag));
    auto flag = t.flag;
    connect(sw2, &QAbstractButton::clicked, this, [this, flag] {
      changed_from_inputs();
      form_.*flag = !(form_.*flag);
      owner_.render();
    });
    auto* h = new QHBoxLayout;
    h->setSpacing(8);
    h->addWidget(sw2);
    h->addWidget(label(t.text, PaletteToken::Text, 12.5, 400, box_));
    h->addStretch(1);
    tg->addLayout(h, n / 3, n % 3);
    ++n;
  }
  v->addLayout(tg);
}

void FormPage::render_notes(QVBoxLayout* v) {
  v->addWidget(label("Notes", PaletteToken::TextMuted, 11.5, 500, box_));
  auto* notes = new QPlainTextEdit(box_);
  notes->setObjectName("f-notes");
  notes->setPlainText(q(form_.notes));
  notes->setFixedHeight(64);
  // The kit styles one-line inputs only; the notes look like them.
  notes->setStyleSheet(
      QString("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
              " border-radius: 6px; padding: 2px 4px; } QPlainTextEdit:focus { border: 1px solid "
              "%4; }")
          .arg(tok(PaletteToken::BgInput).name(QColor::HexArgb),
               tok(PaletteToken::Text).name(QColor::HexArgb),
               tok(PaletteToken::BorderStrong).name(QColor::HexArgb),
               tok(PaletteToken::Accent).name(QColor::HexArgb)));
  connect(notes, &QPlainTextEdit::textChanged, this, [this, notes] {
    if (!owner_.rendering()) form_.notes = s(notes->toPlainText());
  });
  v->addWidget(notes);
}

void FormPage::render_footer() {
  auto* fv = static_cast<QVBoxLayout*>(footer_->layout());
  clear_layout(fv);
  if (!test_text_.empty() || testing_) {
    auto* t = label(testing_ ? QString("Testing…") : q(test_text_),
                    testing_ ? PaletteToken::TextMuted
                             : (test_ok_ ? PaletteToken::Success : PaletteToken::Danger),
                    12.5, 500, footer_, "f-test-result");
    t->setWordWrap(true);
    t->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fv->addWidget(t);
  }
  if (!notice_.empty()) {
    auto* t = label(q(notice_), PaletteToken::Danger, 12.5, 500, footer_, "f-notice");
    t->setWordWrap(true);
    fv->addWidget(t);
  }

  auto* buttons = new QHBoxLayout;
  auto* test = widgets::text_button("f-test", "Test", footer_);
  // One test at a time.
  set_enabled(test, !testing_);
  auto* save_button = widgets::text_button("f-save", "Save", footer_);
  auto* save_connect = widgets::primary_button("f-save-connect", "Save and Connect",
                                               PaletteToken::Accent, PaletteToken::BgApp, footer_);
  auto* cancel = widgets::text_button("f-cancel", "Cancel", footer_);
  buttons->addWidget(test);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(save_button);
  buttons->addWidget(save_connect);
  fv->addLayout(buttons);
  connect(test, &QAbstractButton::clicked, this, [this] { test_clicked(); });
  connect(save_button, &QAbstractButton::clicked, this, [this] { save(false); });
  connect(save_connect, &QAbstractButton::clicked, this, [this] { save(true); });
  connect(cancel, &QAbstractButton::clicked, this, [this] {
    open_ = false;
    test_task_.cancel();
    owner_.open_overview();
  });
}

// ---------------------------------------------------------------------------
// Test and save.

void FormPage::test_clicked() {
  changed_from_inputs();
  FormResult r = config_from_form(form_, owner_.connections());
  issues_ = r.issues;
  if (!r.config) {
    owner_.render();
    return;
  }
  run_test(*r.config, form_.password);
}

void FormPage::save(bool then_connect) {
  changed_from_inputs();
  FormResult r = config_from_form(form_, owner_.connections());
  issues_ = r.issues;
  notice_.clear();
  if (!r.config) {
    owner_.render();
    return;
  }
  ConnectionConfig c = *r.config;
  ConnectionStore& store = owner_.store();
  // An empty field stores nothing unless it replaces a password the form was
  // opened with: an empty password in the credential store would look like a
  // known one, and opening would never ask for the real one.
  std::optional<std::string> password;
  if (!form_.password.empty() || password_known_) password = form_.password;
  std::string password_problem;
  auto st = core::save_connection(store, c, password, &password_problem);
  if (!st) {
    // What was typed stays in the form.
    notice_ = "Couldn't save the connection: " + st.error();
    owner_.render();
    return;
  }
  if (!c.group.empty()) {
    // A new group name gets its record, so that the list can colour it.
    bool known = false;
    {
      std::lock_guard lock(store.groups_mutex);
      for (const auto& g : store.groups) known = known || g.name == c.group;
    }
    if (!known) (void)core::save_group(store, Group{c.group, "#64748B", false});
  }
  form_.base = c;
  form_.saved = true;
  password_known_ = password.has_value();
  if (password_problem.empty()) {
    owner_.set_notice("Saved “" + c.name + "”", false);
  } else {
    // The password still opens the connection in this run.
    owner_.tell_password_problem("Saved “" + c.name + "” · " + password_problem, then_connect);
  }
  if (then_connect) {
    open_ = false;
    owner_.open_overview();
    if (password) {
      owner_.request_connect(ConnectRequest{c, *password});
    } else {
      owner_.connect_or_ask_password(c);
    }
    return;
  }
  owner_.render();
}

void FormPage::drop_stale_test() {
  if (testing_ || !tested_) return;
  const FormResult now = config_from_form(form_, owner_.connections());
  if (now.config && same_server_settings(*now.config, tested_->first) &&
      form_.password == tested_->second) {
    return;
  }
  tested_.reset();
  test_text_.clear();
  if (auto* l = footer_->findChild<QLabel*>("f-test-result")) l->hide();
}

void FormPage::run_test(const ConnectionConfig& c, const std::string& password) {
  testing_ = true;
  test_text_.clear();
  tested_ = {c, password};
  owner_.render();
  auto task = core::db_runtime().spawn_blocking(
      [c, password] { return test_connection_task(c, password); });
  test_task_ = kit::deliver_to(this, task, [this](const auto& done) {
    testing_ = false;
    if (done.error()) {
      test_ok_ = false;
      test_text_ = done.error_message();
    } else if (const auto& r = done.get(); r) {
      test_ok_ = true;
      test_text_ = test_line(*r);
    } else {
      test_ok_ = false;
      test_text_ = r.error().text;
    }
    owner_.render();
  });
}

}  // namespace quarn::welcome
