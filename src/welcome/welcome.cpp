#include "src/welcome/welcome.h"

#include <QApplication>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringListModel>
#include <QVBoxLayout>

#include "core/runtime.h"
#include "core/text.h"
#include "src/kit/controls.h"
#include "src/kit/icons.h"
#include "src/kit/menu.h"
#include "src/kit/theme.h"
#include "src/theme/colour.h"
#include "src/theme/ui.h"
#include "src/welcome/test_task.h"
#include "src/welcome/welcome_group.h"
#include "src/welcome/welcome_list.h"
#include "src/welcome/welcome_overview.h"
#include "src/welcome/welcome_widgets.h"
#include "src/widgets.h"

namespace quarn::welcome {

using theme::PaletteToken;
using widgets::Tint;

Welcome::Welcome(std::shared_ptr<ConnectionStore> store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
  setObjectName("welcome");
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  // A new theme (or light/dark) repaints what was built with the old one.
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this, [this] {
    restyle_tree(this);
    render();
  });
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  list_ = new ListPanel(*this, this);
  root->addWidget(list_);

  auto* right = new QWidget(this);
  auto* rv = new QVBoxLayout(right);
  rv->setContentsMargins(0, 0, 0, 0);
  rv->setSpacing(0);
  notice_bar_ = new QWidget(right);
  notice_bar_->setObjectName("notice");
  auto* nh = new QHBoxLayout(notice_bar_);
  nh->setContentsMargins(16, 8, 8, 8);
  notice_label_ = label({}, PaletteToken::Text, 13, 500, notice_bar_, "notice-text");
  notice_label_->setWordWrap(true);
  notice_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  nh->addWidget(notice_label_, 1);
  auto* nx = widgets::icon_button("notice-x", "icons/x.svg", notice_bar_);
  connect(nx, &QAbstractButton::clicked, this, [this] {
    notice_.reset();
    connect_error.reset();
    render();
  });
  nh->addWidget(nx);
  rv->addWidget(notice_bar_);
  pages_ = new QStackedWidget(right);
  rv->addWidget(pages_, 1);
  root->addWidget(right, 1);

  overview_ = new OverviewPage(*this, pages_);
  pages_->addWidget(overview_);

  // Form (rebuilt on render).
  form_page_ = new QWidget(pages_);
  form_page_->setObjectName("form");
  {
    auto* fv = new QVBoxLayout(form_page_);
    fv->setContentsMargins(0, 0, 0, 0);
    fv->setSpacing(0);
    auto* fs = new QScrollArea(form_page_);
    fs->setWidgetResizable(true);
    fs->setFrameShape(QFrame::NoFrame);
    form_box_ = new QWidget(fs);
    new QVBoxLayout(form_box_);
    fs->setWidget(form_box_);
    fs->setStyleSheet(
        "QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: "
        "transparent; }");
    fv->addWidget(fs, 1);
    // The test line and the buttons stay in view however long the form is.
    form_footer_ = new QWidget(form_page_);
    auto* foot = new QVBoxLayout(form_footer_);
    foot->setContentsMargins(32, 10, 32, 14);
    foot->setSpacing(8);
    fv->addWidget(form_footer_);
  }
  pages_->addWidget(form_page_);

  // A page beside the list: its own column with the margins all of them share.
  const auto side_page = [this](const char* name, QWidget*& page) {
    page = new QWidget(pages_);
    pages_->addWidget(page);
    page->setObjectName(name);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(40, 40, 40, 40);
    v->setSpacing(10);
    return v;
  };

  // Password prompt.
  {
    auto* v = side_page("pw-prompt", prompt_page_);
    v->addWidget(label("Password", PaletteToken::Text, 18, 600, prompt_page_));
    prompt_label_ = label({}, PaletteToken::TextMuted, 13, 400, prompt_page_, "pw-label");
    prompt_label_->setWordWrap(true);
    v->addWidget(prompt_label_);
    prompt_input_ = new kit::TextInput("pw-input", "Password", prompt_page_);
    prompt_input_->setEchoMode(QLineEdit::Password);
    prompt_input_->setFixedWidth(360);
    v->addWidget(prompt_input_);
    auto* h = new QHBoxLayout;
    auto* sw = new kit::Switch("pw-save", prompt_page_);
    prompt_save_ = sw;
    h->addWidget(sw);
    h->addWidget(
        label("Save password in the credential store", PaletteToken::Text, 13, 400, prompt_page_));
    h->addStretch(1);
    v->addLayout(h);
    auto* b = new QHBoxLayout;
    auto* ok = widgets::primary_button("pw-ok", "Connect", PaletteToken::Accent,
                                       PaletteToken::BgApp, prompt_page_);
    auto* cancel = widgets::text_button("pw-cancel", "Cancel", prompt_page_);
    b->addWidget(ok);
    b->addWidget(cancel);
    b->addStretch(1);
    v->addLayout(b);
    v->addStretch(1);
    auto submit = [this] {
      if (!prompt_for_) return;
      ConnectionConfig c = *prompt_for_;
      const std::string pw = s(prompt_input_->text());
      const bool save = static_cast<kit::Switch*>(prompt_save_)->isChecked();
      if (save && !c.save_password) {
        c.save_password = true;
        const std::string id = c.id;
        auto st = core::update_connections(*store_, [&](std::vector<ConnectionConfig>& cs) {
          for (auto& x : cs) {
            if (x.id == id) x.save_password = true;
          }
        });
        if (!st) set_notice(st.error(), true);
      } else if (!save) {
        c.save_password = false;  // this run only
      }
      // Remembered only once the server took it: a mistyped password must
      // not be offered again for the rest of the run.
      typed_passwords_[c.id] = {c, pw};
      prompt_input_->clear();
      prompt_for_.reset();
      open_overview();
      ConnectionConfig opened = core::find_connection(*store_, c.id).value_or(c);
      emit connect_requested(ConnectRequest{opened, pw});
    };
    connect(ok, &QAbstractButton::clicked, this, submit);
    connect(prompt_input_, &QLineEdit::returnPressed, this, submit);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
      prompt_for_.reset();
      prompt_input_->clear();
      open_overview();
    });
  }

  // Delete confirmation.
  {
    auto* v = side_page("del-confirm-page", delete_page_);
    v->addWidget(label("Delete connection?", PaletteToken::Text, 18, 600, delete_page_));
    delete_label_ = label({}, PaletteToken::TextMuted, 13, 400, delete_page_, "del-label");
    delete_label_->setWordWrap(true);
    v->addWidget(delete_label_);
    auto* b = new QHBoxLayout;
    auto* yes = widgets::primary_button("del-confirm", "Delete", PaletteToken::Danger,
                                        PaletteToken::BgApp, delete_page_);
    auto* no = widgets::text_button("del-cancel", "Cancel", delete_page_);
    b->addWidget(yes);
    b->addWidget(no);
    b->addStretch(1);
    v->addLayout(b);
    v->addStretch(1);
    connect(yes, &QAbstractButton::clicked, this, [this] {
      const auto ids = delete_ids_;
      delete_ids_.clear();
      auto st = core::delete_connection(*store_, ids);
      if (!st) {
        set_notice(st.error(), true);
      } else {
        set_notice("Deleted · " + std::to_string(ids.size()) + " connection" +
                       (ids.size() == 1 ? "" : "s"),
                   false);
      }
      list_->clear_selection();
      if (form_open_ && std::find(ids.begin(), ids.end(), form_.base.id) != ids.end()) {
        form_open_ = false;
      }
      open_overview();
    });
    connect(no, &QAbstractButton::clicked, this, [this] {
      delete_ids_.clear();
      if (form_open_) {
        show_page(form_page_);
      } else {
        open_overview();
      }
    });
  }

  // Export.
  {
    auto* v = side_page("export-page", export_page_);
    v->addWidget(label("Export connections", PaletteToken::Text, 18, 600, export_page_));
    export_status_ = label({}, PaletteToken::TextMuted, 13, 400, export_page_, "ex-what");
    v->addWidget(export_status_);
    auto* h = new QHBoxLayout;
    auto* sw = new kit::Switch("ex-passwords", export_page_);
    export_pw_ = sw;
    h->addWidget(sw);
    h->addWidget(label("Include passwords", PaletteToken::Text, 13, 400, export_page_));
    h->addStretch(1);
    v->addLayout(h);
    export_warning_ =
        label("The file will hold the passwords in clear text. Anyone who can read it can log in.",
              PaletteToken::Danger, 12.5, 500, export_page_, "ex-warning");
    export_warning_->setWordWrap(true);
    export_warning_->hide();
    v->addWidget(export_warning_);
    connect(sw, &QAbstractButton::toggled, export_warning_, &QWidget::setVisible);
    auto* b = new QHBoxLayout;
    auto* go = widgets::primary_button("ex-save", "Export…", PaletteToken::Accent,
                                       PaletteToken::BgApp, export_page_);
    auto* no = widgets::text_button("ex-cancel", "Cancel", export_page_);
    b->addWidget(go);
    b->addWidget(no);
    b->addStretch(1);
    v->addLayout(b);
    v->addStretch(1);
    connect(go, &QAbstractButton::clicked, this, [this] {
      auto* d = new_file_dialog("ex-file-dialog", "Export Connections", QFileDialog::AcceptSave);
      d->selectFile(QDir::home().filePath("connections.json"));
      connect(d, &QFileDialog::fileSelected, this,
              [this](const QString& path) { export_to(path); });
      d->open();
    });
    connect(no, &QAbstractButton::clicked, this, [this] { open_overview(); });
  }

  // Import.
  {
    auto* v = side_page("import-page", import_page_);
    v->addWidget(label("Import connections", PaletteToken::Text, 18, 600, import_page_));
    import_file_ =
        label("No file chosen", PaletteToken::TextMuted, 13, 400, import_page_, "im-file");
    import_file_->setWordWrap(true);
    v->addWidget(import_file_);
    auto* b = new QHBoxLayout;
    auto* read = widgets::text_button("im-choose", "Choose File…", import_page_);
    auto* yes = widgets::primary_button("im-confirm", "Import", PaletteToken::Accent,
                                        PaletteToken::BgApp, import_page_);
    import_confirm_ = yes;
    auto* no = widgets::text_button("im-cancel", "Cancel", import_page_);
    b->addWidget(read);
    b->addWidget(yes);
    b->addWidget(no);
    b->addStretch(1);
    v->addLayout(b);
    import_report_ = label({}, PaletteToken::Text, 13, 400, import_page_, "im-report");
    import_report_->setWordWrap(true);
    import_report_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(import_report_);
    v->addStretch(1);
    connect(read, &QAbstractButton::clicked, this, [this] { choose_import_file(); });
    connect(yes, &QAbstractButton::clicked, this, [this] { run_import(true); });
    connect(no, &QAbstractButton::clicked, this, [this] {
      import_plan_.reset();
      open_overview();
    });
  }

  group_page_ = new GroupPage(*this, pages_);
  pages_->addWidget(group_page_);

  render();
  show_page(overview_);
}

Welcome::~Welcome() = default;

void Welcome::open_group_editor(const std::string& name) {
  group_page_->load(name);
  render();
  group_page_->render();
  show_page(group_page_);
  group_page_->focus_name();
}

const Selection& Welcome::selection() const { return list_->selection(); }
const ListQuery& Welcome::query() const { return list_->query(); }

void Welcome::show_page(QWidget* page) { pages_->setCurrentWidget(page); }

void Welcome::set_notice(std::string text, bool error) {
  notice_ = std::move(text);
  notice_error_ = error;
}

void Welcome::reload_form_if_shown(const std::vector<std::string>& ids) {
  if (!form_open_ || !form_.saved) return;
  if (std::find(ids.begin(), ids.end(), form_.base.id) == ids.end()) return;
  if (auto c = core::find_connection(*store_, form_.base.id)) {
    FormState next = form_from_config(*c, true, form_.password);
    next.show_password = form_.show_password;
    form_ = std::move(next);
  }
}

void Welcome::render() {
  if (rendering_) return;
  rendering_ = true;
  connections_ = core::list_connections(*store_);
  {
    std::lock_guard lock(store_->groups_mutex);
    groups_ = store_->groups;
  }
  QPalette p = palette();
  p.setColor(QPalette::Window, tok(PaletteToken::BgApp));
  setPalette(p);
  render_notice();
  list_->render();
  overview_->render(connections_, connected_ids);
  if (form_open_) {
    drop_stale_test();
    render_form();
  }
  rendering_ = false;
}

void Welcome::render_notice() {
  std::optional<std::string> text = notice_;
  bool error = notice_error_;
  if (connect_error) {
    text = connect_error;
    error = true;
  }
  notice_bar_->setVisible(text.has_value());
  if (!text) return;
  notice_label_->setText(q(*text));
  notice_bar_->setProperty("error", error);
  notice_bar_->setAutoFillBackground(true);
  QPalette p = notice_bar_->palette();
  QColor bg = tok(error ? PaletteToken::Danger : PaletteToken::Success);
  bg.setAlphaF(0.16);
  p.setColor(QPalette::Window, bg);
  notice_bar_->setPalette(p);
  set_label_color(notice_label_, error ? PaletteToken::Danger : PaletteToken::Text);
}

// ---------------------------------------------------------------------------
// The form.

void Welcome::open_connection_form(const std::optional<ConnectionConfig>& saved) {
  if (saved) {
    const auto password = core::load_connection_password(*store_, saved->id);
    form_password_known_ = password.has_value();
    form_ = form_from_config(*saved, true, password.value_or(""));
  } else {
    form_password_known_ = false;
    form_ = form_from_config(core::new_connection_config(), false, "");
    form_.name.clear();
  }
  form_open_ = true;
  form_issues_.clear();
  form_notice_.clear();
  test_text_.clear();
  tested_.reset();
  test_task_.cancel();
  testing_ = false;
  render();
  show_page(form_page_);
  if (auto* url = form_box_->findChild<QLineEdit*>("f-url")) url->setFocus();
}

void Welcome::form_changed_from_inputs() {
  auto text = [this](const char* id) {
    auto* e = form_box_->findChild<QLineEdit*>(id);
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
  if (auto* n = form_box_->findChild<QPlainTextEdit*>("f-notes")) form_.notes = s(n->toPlainText());
}

void Welcome::render_form() {
  auto* v = static_cast<QVBoxLayout*>(form_box_->layout());
  // Keep the focus where it was across the rebuild.
  QString focused;
  if (QWidget* f = QApplication::focusWidget(); f && form_box_->isAncestorOf(f)) {
    focused = f->objectName();
  }
  clear_layout(v);
  v->setContentsMargins(32, 24, 32, 24);
  v->setSpacing(10);
  auto issue_of = [this](const char* field) -> const FieldIssue* {
    for (const auto& i : form_issues_) {
      if (i.field == field) return &i;
    }
    return nullptr;
  };
  auto* title_row = new QHBoxLayout;
  title_row->addWidget(label(form_.saved ? "Edit connection" : "New connection", PaletteToken::Text,
                             20, 600, form_box_, "f-title"));
  title_row->addStretch(1);
  if (form_.saved) {
    auto* dup = widgets::text_button("h-dup", "Duplicate", form_box_);
    auto* del = widgets::text_button("h-del", "Delete", form_box_);
    title_row->addWidget(dup);
    title_row->addWidget(del);
    connect(dup, &QAbstractButton::clicked, this, [this] {
      auto copy = core::duplicate_connection(*store_, form_.base.id);
      if (!copy) {
        form_notice_ = copy.error();
        render();
        return;
      }
      open_connection_form(*copy);
    });
    connect(del, &QAbstractButton::clicked, this, [this] { ask_delete({form_.base.id}); });
  }
  v->addLayout(title_row);

  auto edit = [&](const char* id, const std::string& value, const QString& placeholder,
                  int width = 0) {
    auto* e = new kit::TextInput(id, placeholder, form_box_);
    e->setText(q(value));
    if (width > 0) e->setFixedWidth(width);
    connect(e, &QLineEdit::textEdited, this, [this] {
      form_changed_from_inputs();
      drop_stale_test();
    });
    return e;
  };
  auto field = [&](QGridLayout* g, int row, int col, const QString& name, QWidget* input,
                   const char* issue_key, int span = 1) {
    auto* box = new QVBoxLayout;
    box->setSpacing(3);
    box->addWidget(label(name, PaletteToken::TextMuted, 11.5, 500, form_box_));
    box->addWidget(input);
    if (const FieldIssue* i = issue_key ? issue_of(issue_key) : nullptr) {
      auto* m = label(q(i->message), i->blocking ? PaletteToken::Danger : PaletteToken::Warning,
                      11.5, 500, form_box_, QString("f-err-") + issue_key);
      m->setWordWrap(true);
      box->addWidget(m);
    }
    g->addLayout(box, row, col, 1, span);
  };

  // URL paste.
  auto* url = edit("f-url", form_.url, "Paste a URL: postgres://user:pass@host:5432/db");
  connect(url, &QLineEdit::textEdited, this, [this](const QString& t) {
    form_changed_from_inputs();
    FormState next = form_;
    if (apply_url(next, s(t.trimmed()))) {
      next.url = url_without_password(s(t));
      form_ = next;
      render();
    } else {
      form_.url = s(t);
    }
  });
  v->addWidget(label("Connection URL", PaletteToken::TextMuted, 11.5, 500, form_box_));
  v->addWidget(url);

  // Driver tiles.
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
    auto* tile =
        new kit::Element(widgets::element_id("dbtype", i), st, widgets::driver_icon_asset(d),
                         q(driver_label(d)), true, form_box_);
    connect(tile, &QAbstractButton::clicked, this, [this, d] {
      form_changed_from_inputs();
      pick_database_type(form_, d);
      render();
    });
    tiles->addWidget(tile);
  }
  tiles->addStretch(1);
  v->addLayout(tiles);

  auto* g = new QGridLayout;
  g->setHorizontalSpacing(12);
  g->setVerticalSpacing(8);
  field(g, 0, 0, "Name", edit("f-name", form_.name, "user@host:port"), "name", 2);
  field(g, 1, 0, "Host", edit("f-host", form_.host, "127.0.0.1"), "host");
  field(g, 1, 1, "Port",
        edit("f-port", form_.port, q(std::to_string(default_port(form_.driver))), 110), "port");
  field(g, 2, 0, "User", edit("f-user", form_.user, q(default_user(form_.driver))), nullptr);
  {
    auto* pwrow = new QWidget(form_box_);
    auto* h = new QHBoxLayout(pwrow);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    auto* pw = edit("f-password", form_.password, "Password");
    pw->setEchoMode(form_.show_password ? QLineEdit::Normal : QLineEdit::Password);
    h->addWidget(pw, 1);
    auto* eye = widgets::icon_button(
        "f-pw-show", form_.show_password ? "icons/eye.svg" : "icons/eye.svg", pwrow);
    kit::set_tooltip(eye, form_.show_password ? "Hide password" : "Show password");
    connect(eye, &QAbstractButton::clicked, this, [this] {
      form_changed_from_inputs();
      form_.show_password = !form_.show_password;
      render();
    });
    h->addWidget(eye);
    field(g, 2, 1, "Password", pwrow, nullptr);
  }
  field(g, 3, 0, "Database", edit("f-database", form_.database, "optional"), nullptr);
  if (form_.driver == Driver::SqlServer) {
    field(g, 3, 1, "Instance", edit("f-instance", form_.instance, "SQLEXPRESS"), nullptr);
  }
  {
    // Pick a group by typing part of its name, or type a new one.
    auto* ge = edit("f-group", form_.group, "none: pick one or type a new name");
    QStringList names;
    for (const auto& grp : groups_) names << q(grp.name);
    auto* comp = new QCompleter(names, ge);
    comp->setCaseSensitivity(Qt::CaseInsensitive);
    comp->setFilterMode(Qt::MatchContains);
    comp->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    ge->setCompleter(comp);
    connect(comp, qOverload<const QString&>(&QCompleter::activated), this,
            [this] { form_changed_from_inputs(); });
    field(g, 4, 0, "Group", ge, nullptr);
  }
  field(g, 4, 1, "Row limit", edit("f-limit", form_.auto_limit, "0 for none", 110), "auto_limit");
  v->addLayout(g);

  // Colour swatches.
  v->addWidget(label("Colour", PaletteToken::TextMuted, 11.5, 500, form_box_));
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
    auto* b = new kit::Element(widgets::element_id("sw", i), st, {}, {}, false, form_box_);
    connect(b, &QAbstractButton::clicked, this, [this, colour] {
      form_changed_from_inputs();
      form_.color = colour;
      render();
    });
    sw->addWidget(b);
  }
  sw->addStretch(1);
  v->addLayout(sw);

  auto options = [&](const QString& title, auto values, auto key_of, auto label_of, auto current,
                     const char* prefix, auto on_pick) {
    v->addWidget(label(title, PaletteToken::TextMuted, 11.5, 500, form_box_));
    auto* seg = widgets::segmented_control(form_box_);
    for (auto value : values) {
      auto* o = widgets::segmented_option(QString(prefix) + q(key_of(value)), q(label_of(value)),
                                          value == current, 28, seg);
      connect(o, &QAbstractButton::clicked, this, [this, value, on_pick] {
        form_changed_from_inputs();
        on_pick(value);
        render();
      });
      seg->add_option(o);
    }
    auto* h = new QHBoxLayout;
    h->addWidget(seg);
    h->addStretch(1);
    v->addLayout(h);
  };
  options("Environment", kEnvironments, core::environment_spelling, environment_label,
          form_.environment, "env-", [this](Environment e) { pick_environment(form_, e); });
  if (form_.driver == Driver::Postgres) {
    options("SSL mode", kSslModes, core::ssl_mode_spelling, ssl_mode_label, form_.ssl_mode, "ssl-",
            [this](SslMode m) { form_.ssl_mode = m; });
  }

  // Toggles.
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
    auto* sw2 = new kit::Switch(t.id, form_box_);
    sw2->setChecked(form_.*(t.flag));
    auto flag = t.flag;
    connect(sw2, &QAbstractButton::clicked, this, [this, flag] {
      form_changed_from_inputs();
      form_.*flag = !(form_.*flag);
      render();
    });
    auto* h = new QHBoxLayout;
    h->setSpacing(8);
    h->addWidget(sw2);
    h->addWidget(label(t.text, PaletteToken::Text, 12.5, 400, form_box_));
    h->addStretch(1);
    tg->addLayout(h, n / 3, n % 3);
    ++n;
  }
  v->addLayout(tg);

  v->addWidget(label("Notes", PaletteToken::TextMuted, 11.5, 500, form_box_));
  auto* notes = new QPlainTextEdit(form_box_);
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
    if (!rendering_) form_.notes = s(notes->toPlainText());
  });
  v->addWidget(notes);

  auto* fv = static_cast<QVBoxLayout*>(form_footer_->layout());
  clear_layout(fv);
  if (!test_text_.empty() || testing_) {
    auto* t = label(testing_ ? QString("Testing…") : q(test_text_),
                    testing_ ? PaletteToken::TextMuted
                             : (test_ok_ ? PaletteToken::Success : PaletteToken::Danger),
                    12.5, 500, form_footer_, "f-test-result");
    t->setWordWrap(true);
    t->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fv->addWidget(t);
  }
  if (!form_notice_.empty()) {
    auto* t = label(q(form_notice_), PaletteToken::Danger, 12.5, 500, form_footer_, "f-notice");
    t->setWordWrap(true);
    fv->addWidget(t);
  }

  auto* buttons = new QHBoxLayout;
  auto* test = widgets::text_button("f-test", "Test", form_footer_);
  // One test at a time.
  set_enabled(test, !testing_);
  auto* save = widgets::text_button("f-save", "Save", form_footer_);
  auto* save_connect =
      widgets::primary_button("f-save-connect", "Save and Connect", PaletteToken::Accent,
                              PaletteToken::BgApp, form_footer_);
  auto* cancel = widgets::text_button("f-cancel", "Cancel", form_footer_);
  buttons->addWidget(test);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  buttons->addWidget(save_connect);
  fv->addLayout(buttons);
  v->addStretch(1);
  connect(test, &QAbstractButton::clicked, this, [this] {
    form_changed_from_inputs();
    FormResult r = config_from_form(form_, connections_);
    form_issues_ = r.issues;
    if (!r.config) {
      render();
      return;
    }
    run_connection_test(*r.config, form_.password);
  });
  connect(save, &QAbstractButton::clicked, this, [this] { save_form(false); });
  connect(save_connect, &QAbstractButton::clicked, this, [this] { save_form(true); });
  connect(cancel, &QAbstractButton::clicked, this, [this] {
    form_open_ = false;
    test_task_.cancel();
    open_overview();
  });

  if (!focused.isEmpty()) {
    if (auto* w = form_box_->findChild<QWidget*>(focused)) {
      w->setFocus();
      if (auto* e = qobject_cast<QLineEdit*>(w)) e->end(false);
    }
  }
}

void Welcome::save_form(bool then_connect) {
  form_changed_from_inputs();
  FormResult r = config_from_form(form_, connections_);
  form_issues_ = r.issues;
  form_notice_.clear();
  if (!r.config) {
    render();
    return;
  }
  ConnectionConfig c = *r.config;
  // An empty field stores nothing unless it replaces a password the form was
  // opened with: an empty password in the credential store would look like a
  // known one, and opening would never ask for the real one.
  std::optional<std::string> password;
  if (!form_.password.empty() || form_password_known_) password = form_.password;
  auto st = core::save_connection(*store_, c, password);
  if (!st) {
    // What was typed stays in the form.
    form_notice_ = "Couldn't save the connection: " + st.error();
    render();
    return;
  }
  if (!c.group.empty()) {
    // A new group name gets its record, so that the list can colour it.
    bool known = false;
    {
      std::lock_guard lock(store_->groups_mutex);
      for (const auto& g : store_->groups) known = known || g.name == c.group;
    }
    if (!known) (void)core::save_group(*store_, Group{c.group, "#64748B", false});
  }
  form_.base = c;
  form_.saved = true;
  form_password_known_ = password.has_value();
  set_notice("Saved “" + c.name + "”", false);
  if (then_connect) {
    form_open_ = false;
    open_overview();
    if (password) {
      emit connect_requested(ConnectRequest{c, *password});
    } else {
      connect_or_ask_password(c);
    }
    return;
  }
  render();
}

void Welcome::drop_stale_test() {
  if (testing_ || !tested_) return;
  const FormResult now = config_from_form(form_, connections_);
  if (now.config && same_server_settings(*now.config, tested_->first) &&
      form_.password == tested_->second) {
    return;
  }
  tested_.reset();
  test_text_.clear();
  if (auto* l = form_footer_->findChild<QLabel*>("f-test-result")) l->hide();
}

void Welcome::run_connection_test(const ConnectionConfig& c, const std::string& password) {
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

// ---------------------------------------------------------------------------
// Opening, selection, keys.

void Welcome::connect_or_ask_password(const ConnectionConfig& c) {
  if (auto pw = core::load_connection_password(*store_, c.id)) {
    emit connect_requested(ConnectRequest{c, *pw});
    return;
  }
  prompt_for_ = c;
  prompt_label_->setText("Enter the password of " + q(c.user) + " for “" + q(c.name) + "”.");
  static_cast<kit::Switch*>(prompt_save_)->setChecked(c.save_password);
  prompt_input_->clear();
  show_page(prompt_page_);
  prompt_input_->setFocus();
}

void Welcome::mark_connecting(const std::string& id) {
  connecting_id = id;
  connect_error.reset();
  render();
}

void Welcome::mark_connected(const std::string& id) {
  connecting_id.reset();
  connect_error.reset();
  connected_ids.insert(id);
  if (auto it = typed_passwords_.find(id); it != typed_passwords_.end()) {
    core::store_connection_password(*store_, it->second.first, it->second.second);
    typed_passwords_.erase(it);
  }
  core::touch_last_used(*store_, id);
  render();
}

void Welcome::mark_failed(const std::string& id, const std::string& message) {
  connecting_id.reset();
  typed_passwords_.erase(id);
  auto c = core::find_connection(*store_, id);
  connect_error = (c ? c->name : id) + ": " + message;
  render();
}

void Welcome::mark_disconnected(const std::string& id) {
  connected_ids.erase(id);
  render();
}

void Welcome::open_overview() {
  render();
  show_page(overview_);
}

std::vector<kit::MenuEntry> Welcome::row_menu(const std::string& id) {
  const auto c = core::find_connection(*store_, id);
  if (!c) return {};
  auto item = [](const char* name, const QString& label, std::function<void()> run) {
    kit::MenuEntry e;
    e.name = name;
    e.label = label;
    e.on_trigger = std::move(run);
    return e;
  };
  QPointer<Welcome> self = this;
  std::vector<kit::MenuEntry> out;
  out.push_back(item("row-connect", "Connect", [self, id] {
    if (!self) return;
    if (auto c = core::find_connection(*self->store_, id)) self->connect_or_ask_password(*c);
  }));
  out.push_back(item("row-edit", "Edit…", [self, id] {
    if (!self) return;
    if (auto c = core::find_connection(*self->store_, id)) self->open_connection_form(*c);
  }));
  out.push_back(item("row-dup", "Duplicate", [self, id] {
    if (!self) return;
    auto copy = core::duplicate_connection(*self->store_, id);
    if (!copy) {
      self->set_notice(copy.error(), true);
      self->render();
      return;
    }
    self->open_connection_form(*copy);
  }));
  const bool fav = c->favorite;
  out.push_back(
      item("row-fav", fav ? "Remove from Favourites" : "Add to Favourites", [self, id, fav] {
        if (!self) return;
        if (auto st = set_connections_favorite(*self->store_, {id}, !fav); !st) {
          self->set_notice(st.error(), true);
        }
        self->reload_form_if_shown({id});
        self->render();
      }));
  out.push_back(item("row-active", c->active ? "Deactivate" : "Activate", [self, id] {
    if (!self) return;
    auto r = toggle_connection_active(*self->store_, id);
    self->set_notice(r ? *r : r.error(), !r);
    self->reload_form_if_shown({id});
    self->render();
  }));
  kit::MenuEntry sep;
  sep.kind = kit::MenuEntry::Kind::Separator;
  out.push_back(sep);
  out.push_back(item("row-delete", "Delete…", [self, id] {
    if (self) self->ask_delete({id});
  }));
  return out;
}

void Welcome::show_row_menu(const std::string& id, const QPoint& at) {
  const auto entries = row_menu(id);
  if (entries.empty()) return;
  auto* menu = new kit::PopupMenu(this);
  menu->setObjectName("row-menu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->add_entries(entries);
  menu->popup(at);
}

void Welcome::ask_delete(std::vector<std::string> ids) {
  if (ids.empty()) return;
  delete_ids_ = std::move(ids);
  if (delete_ids_.size() == 1) {
    auto c = core::find_connection(*store_, delete_ids_.front());
    delete_label_->setText("“" + q(c ? c->name : delete_ids_.front()) +
                           "” and its stored password will be removed.");
  } else {
    delete_label_->setText(QString::number(delete_ids_.size()) +
                           " connections and their stored passwords will be removed.");
  }
  show_page(delete_page_);
}

void Welcome::keyPressEvent(QKeyEvent* e) {
  if (!list_->key_pressed(e)) QWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------------------
// Export and import.

void Welcome::open_export() {
  const auto& selected = list_->selection().ids;
  export_ids_ = selected.size() >= 2 ? selected : std::vector<std::string>{};
  const size_t n = export_ids_.empty() ? connections_.size() : export_ids_.size();
  export_status_->setText(export_ids_.empty() ? "All " + QString::number(n) + " connections"
                                              : QString::number(n) + " selected connections");
  static_cast<kit::Switch*>(export_pw_)->setChecked(false);
  export_warning_->hide();
  show_page(export_page_);
}

QFileDialog* Welcome::new_file_dialog(const QString& id, const QString& title,
                                      QFileDialog::AcceptMode mode) {
  if (file_dialog_) file_dialog_->close();
  auto* d = new QFileDialog(window(), title, QDir::homePath(),
                            "Connections files (*.json);;All files (*)");
  d->setObjectName(id);
  // Ours, not the desktop's: the same on every desktop and under test.
  d->setOption(QFileDialog::DontUseNativeDialog);
  d->setAcceptMode(mode);
  d->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                 : QFileDialog::ExistingFile);
  if (mode == QFileDialog::AcceptSave) d->setDefaultSuffix("json");
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::WindowModal);
  file_dialog_ = d;
  return d;
}

void Welcome::export_to(const QString& path) {
  if (path.isEmpty()) return;
  auto text = export_connections_file(*store_, export_ids_,
                                      static_cast<kit::Switch*>(export_pw_)->isChecked());
  if (!text) {
    set_notice(text.error(), true);
    render();
    return;
  }
  if (auto st = core::write_file_atomic(s(path), *text + "\n"); !st) {
    set_notice("Couldn't export to " + s(path) + ": " + st.error(), true);
    render();
    return;
  }
  const size_t n = export_ids_.empty() ? connections_.size() : export_ids_.size();
  set_notice(
      "Exported · " + std::to_string(n) + " connection" + (n == 1 ? "" : "s") + " to " + s(path),
      false);
  open_overview();
}

void Welcome::choose_import_file() {
  auto* d = new_file_dialog("im-file-dialog", "Import Connections", QFileDialog::AcceptOpen);
  connect(d, &QFileDialog::fileSelected, this, [this](const QString& path) { open_import(path); });
  d->open();
}

void Welcome::open_import(const QString& path) {
  import_plan_.reset();
  import_report_->clear();
  set_enabled(import_confirm_, false);
  import_path_ = path;
  import_file_->setText(path.isEmpty() ? QString("No file chosen") : path);
  show_page(import_page_);
  if (!path.isEmpty()) run_import(false);
}

void Welcome::run_import(bool confirm) {
  if (confirm) {
    if (!import_plan_) return;
    auto st = apply_import(*store_, *import_plan_);
    if (!st) {
      set_notice(st.error(), true);
    } else {
      set_notice("Imported · " + import_plan_->summary(), false);
    }
    import_plan_.reset();
    open_overview();
    return;
  }
  const QString path = import_path_;
  QFile f(path);
  import_plan_.reset();
  set_enabled(import_confirm_, false);
  if (!f.open(QIODevice::ReadOnly)) {
    import_report_->setText("Couldn't read " + path + ": " + f.errorString());
    set_label_color(import_report_, PaletteToken::Danger);
    return;
  }
  // Connections files are small; a huge file is not one.
  const QByteArray bytes = f.read(64 * 1024 * 1024);
  auto plan = plan_import(*store_, std::string_view(bytes.constData(), bytes.size()));
  if (!plan) {
    import_report_->setText(q(plan.error()));
    set_label_color(import_report_, PaletteToken::Danger);
    return;
  }
  QString text = q(plan->summary());
  for (const auto& e : plan->entries) {
    if (e.decision == ImportEntry::Decision::Add) continue;
    text += "\n" + q(e.label) + ": " +
            (e.decision == ImportEntry::Decision::Duplicate ? "skipped, " : "refused, ") +
            q(e.reason);
  }
  if (plan->added() == 0) text += "\nNothing to import.";
  import_report_->setText(text);
  set_label_color(import_report_, PaletteToken::Text);
  set_enabled(import_confirm_, plan->added() > 0);
  import_plan_ = std::move(*plan);
}

}  // namespace quarn::welcome
