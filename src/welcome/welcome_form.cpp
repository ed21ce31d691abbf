#include "src/welcome/welcome_form.h"

#include <QApplication>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStringListModel>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <mutex>

#include "core/dialect.h"
#include "core/runtime.h"
#include "core/text.h"
#include "src/kit/controls.h"
#include "src/kit/element.h"
#include "src/kit/theme.h"
#include "src/view_api/modal_rows.h"
#include "src/view_api/widgets.h"
#include "src/welcome/connection_check.h"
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
  auto* v = new QVBoxLayout(box_);
  // The top margin leaves room for the manager's notice, which floats there.
  v->setContentsMargins(32, 48, 32, 24);
  v->setSpacing(10);
  head_ = new QWidget(box_);
  // As high as its buttons, so that they do not push the form down when a
  // save turns a new connection into a saved one.
  head_->setFixedHeight(32);
  auto* hv = new QVBoxLayout(head_);
  hv->setContentsMargins(0, 0, 0, 0);
  v->addWidget(head_);
  build_title(hv);
  build_url(v);
  body_ = new QWidget(box_);
  auto* bv = new QVBoxLayout(body_);
  bv->setContentsMargins(0, 8, 0, 0);
  bv->setSpacing(18);
  build_general(bv);
  build_database_type(bv);
  build_server(bv);
  build_safety(bv);
  build_notes(bv);
  v->addWidget(body_);
  v->addStretch(1);
  fs->setWidget(box_);
  fs->setStyleSheet(
      "QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: "
      "transparent; }");
  fv->addWidget(fs, 1);
  // The test line and the buttons stay in view however long the form is,
  // under a line that tells them from the form scrolling behind.
  auto* rule = panel(this, PaletteToken::Border);
  rule->setFixedHeight(1);
  fv->addWidget(rule);
  footer_ = new QWidget(this);
  auto* foot = new QVBoxLayout(footer_);
  foot->setContentsMargins(32, 10, 32, 14);
  foot->setSpacing(8);
  fv->addWidget(footer_);
  build_footer();
  restyle();
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this,
          [this] { restyle(); });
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
  validated_ = false;
  issues_.clear();
  notice_.clear();
  test_text_.clear();
  tested_.reset();
  test_task_.cancel();
  testing_ = false;
}

void FormPage::focus_url() { url_->setFocus(); }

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
  for (const Input& i : inputs_) {
    std::string text = s(i.edit->text());
    if (i.value == &FormState::password) {
      if (text != form_.password) set_form_password(form_, std::move(text));
    } else {
      form_.*(i.value) = std::move(text);
    }
  }
  form_.notes = s(notes_->toPlainText());
}

void FormPage::edited() {
  owner_.dismiss_notice();
  revalidate();
}

void FormPage::revalidate() {
  if (!validated_) return;
  issues_ = config_from_form(form_, owner_.connections()).issues;
  show_issues();
}

void FormPage::show_issues() {
  for (const char* key : {"name", "host", "port", "auto_limit"}) {
    auto* l = body_->findChild<QLabel*>(QString("f-err-") + key);
    if (l == nullptr) continue;
    const FieldIssue* i = issue_of(key);
    if (i != nullptr) {
      l->setText(q(i->message));
      set_label_color(l, i->blocking ? PaletteToken::Danger : PaletteToken::Warning);
    }
    l->setVisible(i != nullptr);
  }
}

// ---------------------------------------------------------------------------
// The URL field.

void FormPage::build_url(QVBoxLayout* v) {
  v->addWidget(label("Connection URL", PaletteToken::TextMuted, 11.5, 500, box_));
  url_ = new kit::TextInput("f-url", "Paste a URL: postgres://user:pass@host:5432/db", box_);
  v->addWidget(url_);
  connect(url_, &QLineEdit::textEdited, this, [this](const QString& t) { url_edited(t); });
  // Leaving the field takes a typed password out of it.
  connect(url_, &QLineEdit::editingFinished, this, [this] {
    hide_url_password(form_);
    if (url_->text() != q(form_.url)) url_->setText(q(form_.url));
    remember_url();
  });
  // Selection and caret as they were before a change; a change itself moves
  // them too, and those moves are not taken for the state before the next.
  auto track = [this] {
    if (url_->text() != url_before_) return;
    url_sel_start_ = url_->selectionStart();
    url_sel_length_ = static_cast<int>(url_->selectedText().size());
  };
  connect(url_, &QLineEdit::selectionChanged, this, track);
  connect(url_, &QLineEdit::cursorPositionChanged, this, track);
}

int FormPage::url_inserted(const QString& now) const {
  const QString& was = url_before_;
  if (url_sel_length_ > 0 && url_sel_start_ >= 0) {
    const auto tail = was.size() - url_sel_start_ - url_sel_length_;
    if (tail >= 0 && now.size() >= url_sel_start_ + tail &&
        now.startsWith(was.left(url_sel_start_)) && now.endsWith(was.right(tail))) {
      return static_cast<int>(now.size() - url_sel_start_ - tail);
    }
  }
  const auto n = std::min(was.size(), now.size());
  qsizetype head = 0;
  while (head < n && was[head] == now[head]) ++head;
  qsizetype tail = 0;
  while (tail < n - head && was[was.size() - 1 - tail] == now[now.size() - 1 - tail]) ++tail;
  return static_cast<int>(now.size() - head - tail);
}

void FormPage::remember_url() {
  url_before_ = url_->text();
  url_sel_start_ = url_->selectionStart();
  url_sel_length_ = static_cast<int>(url_->selectedText().size());
}

void FormPage::url_edited(const QString& t) {
  const bool pasted = url_inserted(t) > 1;
  changed_from_inputs();
  edit_url(form_, s(t), pasted);
  // Only a paste changes what the field shows (its password goes); typing
  // keeps the text, the caret and the focus where they are.
  if (url_->text() != q(form_.url)) url_->setText(q(form_.url));
  remember_url();
  edited();
  render();
}

// ---------------------------------------------------------------------------
// Building the form, once; a render only sets what it shows.

namespace {

// A field set from the form. The one being typed in never gets a text of
// its own back, so its caret stays; any other keeps its caret where it can.
void set_input_text(QLineEdit* e, const QString& text) {
  if (e->text() == text) return;
  const int at = e->cursorPosition();
  const bool focused = e->hasFocus();
  e->setText(text);
  if (focused) e->setCursorPosition(std::min<int>(at, static_cast<int>(text.size())));
}

void set_label_text(QLabel* l, const QString& text) {
  if (l->text() != text) l->setText(text);
}

QString section_title_sheet() {
  return "color: " + tok(PaletteToken::TextDim).name(QColor::HexArgb) + "; padding: 0 2px;";
}

}  // namespace

void FormPage::render() {
  drop_stale_test();
  updating_ = true;
  update_title();
  if (url_->text() != q(form_.url)) {
    url_->setText(q(form_.url));
    remember_url();
  }
  update_body();
  update_footer();
  updating_ = false;
}

void FormPage::update_title() {
  set_label_text(title_, form_.saved ? "Edit connection" : "New connection");
  kit::set_shown(dup_, form_.saved);
  kit::set_shown(del_, form_.saved);
}

void FormPage::update_body() {
  for (const Input& i : inputs_) set_input_text(i.edit, q(form_.*(i.value)));
  port_->setPlaceholderText(q(std::to_string(default_port(form_.driver))));
  user_->setPlaceholderText(q(default_user(form_.driver)));
  password_->setEchoMode(form_.show_password ? QLineEdit::Normal : QLineEdit::Password);
  kit::set_tooltip(password_eye_, form_.show_password ? "Hide password" : "Show password");
  const core::Dialect& dialect = core::dialect(form_.driver);
  kit::set_shown(instance_title_, dialect.has_instance);
  kit::set_shown(instance_, dialect.has_instance);
  show_row(ssl_row_, dialect.ssl_modes);
  for (const ToggleWidgets& w : switches_) {
    const bool shown = w.toggle.shown == nullptr || w.toggle.shown(form_.driver);
    kit::set_shown(w.button, shown);
    kit::set_shown(w.text, shown);
    const bool on = form_.*(w.toggle.flag);
    if (w.button->isChecked() != on) w.button->setChecked(on);
  }
  for (const Option& o : options_) {
    const int weight = o.on() ? 500 : 400;
    if (o.element->style().weight != weight) {
      o.element->style().weight = weight;
      o.element->updateGeometry();
    }
    o.element->update();
  }
  for (QWidget* w : painted_) w->update();
  QStringList names;
  for (const auto& grp : owner_.groups()) names << q(grp.name);
  if (auto* m = qobject_cast<QStringListModel*>(groups_->model()); m && m->stringList() != names) {
    m->setStringList(names);
  }
  if (const QString notes = q(form_.notes); notes_->toPlainText() != notes) {
    notes_->setPlainText(notes);
  }
  show_issues();
}

void FormPage::restyle() {
  for (QLabel* l : body_->findChildren<QLabel*>("form-section-label")) {
    l->setStyleSheet(section_title_sheet());
  }
  // The kit styles one-line inputs only; the notes look like them.
  notes_->setStyleSheet(
      QString("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
              " border-radius: 6px; padding: 2px 4px; } QPlainTextEdit:focus { border: 1px solid "
              "%4; }")
          .arg(tok(PaletteToken::BgInput).name(QColor::HexArgb),
               tok(PaletteToken::Text).name(QColor::HexArgb),
               tok(PaletteToken::BorderStrong).name(QColor::HexArgb),
               tok(PaletteToken::Accent).name(QColor::HexArgb)));
}

const FieldIssue* FormPage::issue_of(const char* field) const {
  for (const auto& i : issues_) {
    if (i.field == field) return &i;
  }
  return nullptr;
}

kit::TextInput* FormPage::edit(const char* id, std::string FormState::*value,
                               const QString& placeholder, int width) {
  auto* e = new kit::TextInput(id, placeholder, body_);
  if (width > 0) e->setFixedWidth(width);
  inputs_.push_back({e, value});
  // Only what a person types is an edit; a render setting the text is not.
  connect(e, &QLineEdit::textEdited, this, [this] {
    changed_from_inputs();
    edited();
    drop_stale_test();
  });
  return e;
}

QLabel* FormPage::field(QGridLayout* g, int row, int col, const QString& name, QWidget* input,
                        const char* issue_key, int span) {
  auto* box = new QVBoxLayout;
  box->setSpacing(3);
  auto* title = label(name, PaletteToken::TextMuted, 11.5, 500, body_);
  box->addWidget(title);
  box->addWidget(input);
  if (issue_key != nullptr) {
    // Hidden while there is nothing to say; it follows the field as it is
    // typed in.
    auto* m =
        label(QString(), PaletteToken::Danger, 11.5, 500, body_, QString("f-err-") + issue_key);
    m->setWordWrap(true);
    m->setVisible(false);
    box->addWidget(m);
  }
  g->addLayout(box, row, col, 1, span, Qt::AlignTop);
  return title;
}

void FormPage::add_section(QVBoxLayout* v, const QString& title,
                           const std::vector<QWidget*>& rows) {
  std::vector<QWidget*> lined;
  for (QWidget* r : rows) {
    if (!lined.empty()) {
      auto* line = panel(body_, PaletteToken::Border);
      line->setFixedHeight(1);
      lined.push_back(line);
      line_above_[r] = line;
    }
    lined.push_back(r);
  }
  v->addWidget(app::connection_form_row(PaletteToken::BgPanel, PaletteToken::Border,
                                        PaletteToken::TextDim, title, lined, body_));
}

void FormPage::show_row(QWidget* row, bool shown) {
  kit::set_shown(row, shown);
  if (auto it = line_above_.find(row); it != line_above_.end()) kit::set_shown(it->second, shown);
}

QWidget* FormPage::section_row(QGridLayout*& grid) {
  auto* row = new QWidget(body_);
  grid = new QGridLayout(row);
  grid->setContentsMargins(14, 12, 14, 12);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(8);
  return row;
}

QWidget* FormPage::section_row(QHBoxLayout*& line) {
  auto* row = new QWidget(body_);
  line = new QHBoxLayout(row);
  line->setContentsMargins(14, 12, 14, 12);
  line->setSpacing(8);
  return row;
}

void FormPage::build_title(QVBoxLayout* v) {
  auto* title_row = new QHBoxLayout;
  title_ = label("New connection", PaletteToken::Text, 20, 600, head_, "f-title");
  title_->setFixedHeight(32);
  title_row->addWidget(title_);
  title_row->addStretch(1);
  auto* dup = widgets::text_button("h-dup", "Duplicate", head_);
  auto* del = widgets::text_button("h-del", "Delete", head_);
  dup_ = dup;
  del_ = del;
  // A new connection has neither.
  dup->hide();
  del->hide();
  title_row->addWidget(dup);
  title_row->addWidget(del);
  connect(dup, &QAbstractButton::clicked, this, [this] {
    auto copy = core::duplicate_connection(owner_.store(), form_.base.id);
    if (!copy) {
      notice_ = copy.error();
      render();
      return;
    }
    owner_.open_connection_form(*copy);
  });
  connect(del, &QAbstractButton::clicked, this, [this] { owner_.ask_delete({form_.base.id}); });
  v->addLayout(title_row);
}

void FormPage::build_general(QVBoxLayout* v) {
  QGridLayout* g = nullptr;
  QWidget* names = section_row(g);
  field(g, 0, 0, "Name", edit("f-name", &FormState::name, "user@host:port"), "name", 2);
  field(g, 1, 0, "Group", group_input(), nullptr);
  field(g, 1, 1, "Colour", swatches(), nullptr);
  g->setColumnStretch(0, 1);
  g->setColumnStretch(1, 1);
  add_section(v, "GENERAL",
              {names, toggles_row({{"t-fav", "Favourite", &FormState::favorite},
                                   {"t-active", "Active", &FormState::active}})});
}

void FormPage::build_database_type(QVBoxLayout* v) {
  QHBoxLayout* tiles = nullptr;
  QWidget* row = section_row(tiles);
  for (size_t i = 0; i < kDrivers.size(); ++i) {
    const Driver d = kDrivers[i];
    kit::ElementStyle st;
    st.height = 40;
    st.padding_x = 14;
    st.gap = 8;
    st.radius = 8;
    st.border = [this, d] {
      return tok(form_.driver == d ? PaletteToken::Accent : PaletteToken::Border);
    };
    st.background = [this, d] {
      const bool on = form_.driver == d;
      QColor c = tok(on ? PaletteToken::Accent : PaletteToken::BgApp);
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
                                  widgets::driver_icon_asset(d), q(driver_label(d)), true, row);
    connect(tile, &QAbstractButton::clicked, this, [this, d] {
      changed_from_inputs();
      pick_database_type(form_, d);
      edited();
      render();
    });
    tiles->addWidget(tile);
    painted_.push_back(tile);
  }
  tiles->addStretch(1);
  add_section(v, "DATABASE TYPE", {row});
}

void FormPage::build_server(QVBoxLayout* v) {
  std::vector<QWidget*> rows;
  QGridLayout* g = nullptr;
  rows.push_back(section_row(g));
  field(g, 0, 0, "Host", edit("f-host", &FormState::host, "127.0.0.1"), "host");
  port_ = edit("f-port", &FormState::port, {}, 110);
  field(g, 0, 1, "Port", port_, "port");
  g->setColumnStretch(0, 1);
  rows.push_back(section_row(g));
  user_ = edit("f-user", &FormState::user, {});
  field(g, 0, 0, "User", user_, nullptr);
  field(g, 0, 1, "Password", password_row(), nullptr);
  field(g, 1, 0, "Database", edit("f-database", &FormState::database, "optional"), nullptr);
  // SQL Server only.
  instance_ = edit("f-instance", &FormState::instance, "SQLEXPRESS");
  instance_title_ = field(g, 1, 1, "Instance", instance_, nullptr);
  g->setColumnStretch(0, 1);
  g->setColumnStretch(1, 1);
  // PostgreSQL only.
  ssl_row_ = options_row("SSL mode", kSslModes, core::ssl_mode_spelling, ssl_mode_label,
                         &FormState::ssl_mode, "ssl-", [this](SslMode m) { form_.ssl_mode = m; });
  rows.push_back(ssl_row_);
  rows.push_back(toggles_row(
      {{"t-savepw", "Save password", &FormState::save_password},
       {"t-tls", "Use TLS", &FormState::tls, [](Driver d) { return core::dialect(d).tls_switch; }},
       {"t-trust", "Trust server certificate", &FormState::trust_cert,
        [](Driver d) { return core::dialect(d).trust_cert_switch; }}}));
  add_section(v, "SERVER", rows);
}

void FormPage::build_safety(QVBoxLayout* v) {
  QWidget* env = options_row("Environment", kEnvironments, core::environment_spelling,
                             environment_label, &FormState::environment, "env-",
                             [this](Environment e) { pick_environment(form_, e); });
  QGridLayout* g = nullptr;
  QWidget* limits = section_row(g);
  field(g, 0, 0, "Row limit", edit("f-limit", &FormState::auto_limit, "0 for none", 110),
        "auto_limit");
  g->setColumnStretch(1, 1);
  add_section(v, "SAFETY",
              {env,
               toggles_row({{"t-safe", "Safe mode", &FormState::safe_mode},
                            {"t-ro", "Read-only", &FormState::read_only}}),
               limits});
}

QWidget* FormPage::password_row() {
  auto* pwrow = new QWidget(body_);
  auto* h = new QHBoxLayout(pwrow);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(4);
  password_ = edit("f-password", &FormState::password, "Password");
  password_->setEchoMode(QLineEdit::Password);
  h->addWidget(password_, 1);
  auto* eye = widgets::icon_button("f-pw-show", "icons/eye.svg", pwrow);
  password_eye_ = eye;
  kit::set_tooltip(eye, "Show password");
  connect(eye, &QAbstractButton::clicked, this, [this] {
    changed_from_inputs();
    form_.show_password = !form_.show_password;
    render();
  });
  h->addWidget(eye);
  return pwrow;
}

kit::TextInput* FormPage::group_input() {
  // Pick a group by typing part of its name, or type a new one.
  auto* ge = edit("f-group", &FormState::group, "none: pick one or type a new name");
  groups_ = new QCompleter(QStringList(), ge);
  groups_->setCaseSensitivity(Qt::CaseInsensitive);
  groups_->setFilterMode(Qt::MatchContains);
  groups_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  ge->setCompleter(groups_);
  connect(groups_, qOverload<const QString&>(&QCompleter::activated), this, [this] {
    changed_from_inputs();
    edited();
  });
  return ge;
}

QWidget* FormPage::swatches() {
  auto* box = new QWidget(body_);
  auto* sw = new QHBoxLayout(box);
  sw->setContentsMargins(0, 4, 0, 4);
  sw->setSpacing(6);
  for (size_t i = 0; i < kSwatches.size(); ++i) {
    const std::string colour = kSwatches[i];
    kit::ElementStyle st;
    st.width = 22;
    st.height = 22;
    st.radius = 11;
    st.background = [colour] { return hex(colour); };
    st.border = [this, colour] {
      const bool on = core::ascii_lower(form_.color) == core::ascii_lower(colour);
      return on ? tok(PaletteToken::Text) : QColor(Qt::transparent);
    };
    st.hover_opacity = 0.85;
    auto* b = new kit::Element(widgets::element_id("sw", i), st, {}, {}, false, box);
    connect(b, &QAbstractButton::clicked, this, [this, colour] {
      changed_from_inputs();
      form_.color = colour;
      edited();
      render();
    });
    sw->addWidget(b);
    painted_.push_back(b);
  }
  sw->addStretch(1);
  return box;
}

widgets::Element* environment_option(Environment code, Environment current, QWidget* parent) {
  static constexpr const char* kLabels[] = {"Local", "Dev", "Staging", "Production"};
  const QString label = kLabels[static_cast<size_t>(code) % 4];
  // The id follows the label, not the stored value.
  auto* o = widgets::segmented_option("env-" + label, label, code == current, 28, parent);
  if (code == current && code == Environment::Production) {
    o->style().background = [] {
      return widgets::Tint(theme::PaletteToken::Danger).with_alpha(0.22f).color();
    };
    o->style().border = [] { return widgets::Tint(theme::PaletteToken::Danger).color(); };
  }
  return o;
}

template <class Values, class KeyOf, class LabelOf, class Value, class OnPick>
QWidget* FormPage::options_row(const QString& title, const Values& values, KeyOf key_of,
                               LabelOf label_of, Value FormState::*current, const char* prefix,
                               OnPick on_pick) {
  QGridLayout* g = nullptr;
  QWidget* row = section_row(g);
  auto* seg = widgets::segmented_control(row);
  for (auto value : values) {
    widgets::Element* o = nullptr;
    bool danger = false;
    if constexpr (std::is_same_v<Value, Environment>) {
      o = environment_option(value, Environment::Local, seg);
      danger = value == Environment::Production;
    } else {
      o = widgets::segmented_option(QString(prefix) + q(key_of(value)), q(label_of(value)), false,
                                    28, seg);
    }
    // Drawn as the picked option while the form holds its value, as
    // environment_option and segmented_option draw it.
    std::function<bool()> on = [this, current, value] { return form_.*current == value; };
    auto background = [on, danger] {
      if (!on()) return QColor(0, 0, 0, 0);
      return danger ? Tint(PaletteToken::Danger).with_alpha(0.22f).color()
                    : tok(PaletteToken::BgActive);
    };
    kit::ElementStyle& st = o->style();
    st.background = background;
    st.hover_background = [on, background] {
      return on() ? background() : tok(PaletteToken::BgHover);
    };
    st.border = [on, danger] {
      return on() && danger ? Tint(PaletteToken::Danger).color() : QColor(0, 0, 0, 0);
    };
    st.text_color = [on] { return tok(on() ? PaletteToken::Text : PaletteToken::TextMuted); };
    options_.push_back({o, on});
    connect(o, &QAbstractButton::clicked, this, [this, value, on_pick] {
      changed_from_inputs();
      on_pick(value);
      edited();
      render();
    });
    seg->add_option(o);
  }
  auto* h = new QHBoxLayout;
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(seg);
  h->addStretch(1);
  auto* holder = new QWidget(row);
  holder->setLayout(h);
  field(g, 0, 0, title, holder, nullptr);
  return row;
}

QWidget* FormPage::toggles_row(const std::vector<Toggle>& toggles) {
  QHBoxLayout* line = nullptr;
  QWidget* row = section_row(line);
  line->setSpacing(28);
  for (const auto& t : toggles) {
    auto* sw = new kit::Switch(t.id, row);
    auto flag = t.flag;
    connect(sw, &QAbstractButton::clicked, this, [this, flag] {
      changed_from_inputs();
      form_.*flag = !(form_.*flag);
      edited();
      render();
    });
    auto* h = new QHBoxLayout;
    h->setSpacing(8);
    h->addWidget(sw);
    auto* text = label(t.text, PaletteToken::Text, 12.5, 400, row);
    h->addWidget(text);
    line->addLayout(h);
    switches_.push_back({sw, text, t});
  }
  line->addStretch(1);
  return row;
}

void FormPage::build_notes(QVBoxLayout* v) {
  QHBoxLayout* line = nullptr;
  QWidget* row = section_row(line);
  notes_ = new QPlainTextEdit(row);
  notes_->setObjectName("f-notes");
  notes_->setFixedHeight(64);
  connect(notes_, &QPlainTextEdit::textChanged, this, [this] {
    if (updating_ || owner_.rendering()) return;
    form_.notes = s(notes_->toPlainText());
    edited();
  });
  line->addWidget(notes_);
  add_section(v, "NOTES", {row});
}

void FormPage::build_footer() {
  auto* fv = static_cast<QVBoxLayout*>(footer_->layout());
  test_line_ = label(QString(), PaletteToken::TextMuted, 12.5, 500, footer_, "f-test-result");
  test_line_->setWordWrap(true);
  test_line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  test_line_->hide();
  fv->addWidget(test_line_);
  notice_line_ = label(QString(), PaletteToken::Danger, 12.5, 500, footer_, "f-notice");
  notice_line_->setWordWrap(true);
  notice_line_->hide();
  fv->addWidget(notice_line_);

  auto* buttons = new QHBoxLayout;
  auto* test = widgets::text_button("f-test", "Test", footer_);
  test_button_ = test;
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

void FormPage::update_footer() {
  const bool test_shown = !test_text_.empty() || testing_;
  if (test_shown) {
    set_label_text(test_line_, testing_ ? QString("Testing…") : q(test_text_));
    set_label_color(test_line_, testing_   ? PaletteToken::TextMuted
                                : test_ok_ ? PaletteToken::Success
                                           : PaletteToken::Danger);
  }
  kit::set_shown(test_line_, test_shown);
  if (!notice_.empty()) set_label_text(notice_line_, q(notice_));
  kit::set_shown(notice_line_, !notice_.empty());
  // One test at a time.
  set_enabled(test_button_, !testing_);
}

// ---------------------------------------------------------------------------
// Test and save.

void FormPage::test_clicked() {
  changed_from_inputs();
  FormResult r = config_from_form(form_, owner_.connections());
  validated_ = true;
  issues_ = r.issues;
  if (!r.config) {
    render();
    return;
  }
  run_test(*r.config, form_.password);
}

void FormPage::save(bool then_connect) {
  changed_from_inputs();
  FormResult r = config_from_form(form_, owner_.connections());
  validated_ = true;
  issues_ = r.issues;
  notice_.clear();
  if (!r.config) {
    render();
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
    render();
    return;
  }
  if (!c.group.empty()) {
    // A new group name gets its record, so that the list can colour it.
    bool known = false;
    for (const auto& g : *store.groups()) known = known || g.name == c.group;
    if (!known) (void)core::save_group(store, Group{c.group, "#64748B", false});
  }
  form_.base = c;
  form_.saved = true;
  password_known_ = password.has_value();
  owner_.form_shows(c.id);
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
  test_line_->hide();
}

void FormPage::run_test(const ConnectionConfig& c, const std::string& password) {
  testing_ = true;
  test_text_.clear();
  tested_ = {c, password};
  render();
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
    render();
  });
}

}  // namespace quarn::welcome
