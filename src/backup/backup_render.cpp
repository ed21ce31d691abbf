// The widget tree of the backup view, built from its state at each redraw:
// the frame, the pickers, the Back Up form, the history and the schedules.
#include <QAbstractButton>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <functional>
#include <map>

#include "core/backup/backup_history.h"
#include "core/backup/names.h"
#include "core/backup/run.h"
#include "core/backup/verify.h"
#include "core/text.h"
#include "core/tracked_file.h"
#include "src/backup/backup_view.h"
#include "src/backup/folder_start.h"
#include "src/backup/render_parts.h"
#include "src/backup/rows_in_sight.h"
#include "src/backup/schedules_tab.h"
#include "src/backup/source.h"
#include "src/kit/controls.h"
#include "src/kit/element.h"
#include "src/kit/icons.h"
#include "src/kit/menu.h"
#include "src/kit/spinner.h"
#include "src/kit/theme.h"
#include "src/theme/ui.h"
#include "src/view_api/widgets.h"

namespace quarn::backup {

namespace fs = std::filesystem;
using core::PreflightItem;
using core::PreflightStatus;
using namespace parts;
using widgets::Tint;

namespace {

// One row of the database and table pickers, painted: the check box, the
// name, an engine badge, the detail and the size.
class PickerRow : public QAbstractButton {
 public:
  // The row is a snapshot of the view's state. The check mark and the texts are set once here, and
  // a later change of the selection shows when a redraw makes new rows.
  PickerRow(QWidget* parent, const QString& id, bool checked, QString name, QString detail,
            QString size, QString badge)
      : QAbstractButton(parent),
        name_(std::move(name)),
        detail_(std::move(detail)),
        size_(std::move(size)),
        badge_(std::move(badge)) {
    setObjectName(id);
    setCheckable(true);
    setChecked(checked);
    // Reads the member, since the parameter has been moved from by now. The name has to be given
    // here because the row paints its text itself and sets no button text that a screen reader
    // could use.
    setAccessibleName(name_);
    setFixedHeight(30);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the row when the pointer enters or leaves, which the underMouse() test in
    // paintEvent() depends on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // Left empty so that a click does not flip the box by itself. The click handler changes the
  // view's selection, and the box follows that selection when the row is built again.
  void nextCheckState() override {}
  QSize sizeHint() const override { return {300, 30}; }
  QSize minimumSizeHint() const override { return {200, 30}; }

 protected:
  // Lays the row out from the right edge inwards, with `right` as the edge still free, so that the
  // name gets what is left. In a row 700 wide the size takes 620 to 690, a detail 90 wide takes
  // 520 to 610, a badge 50 wide takes 460 to 510, and the name runs from 36 to 450.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Hover goes before the checked tint, so a checked row under the pointer shows only the hover
    // colour. Its box still shows that it is checked.
    if (underMouse()) {
      p.fillRect(rect(), tok(T::BgHover));
    } else if (isChecked()) {
      p.fillRect(rect(), tok(T::Accent, 0.08));
    }
    paint_check_box(p, QRectF(10, 7, 16, 16), isChecked(), Qt::NoBrush);
    int right = width() - 10;
    const QFont size_font = kit::ui_font(12), detail_font = kit::ui_font(11.5),
                name_font = kit::ui_font(12.5);
    p.setFont(size_font);
    p.setPen(tok(T::TextMuted));
    p.drawText(QRect(right - 70, 0, 70, height()), Qt::AlignRight | Qt::AlignVCenter, size_);
    right -= 80;
    p.setFont(detail_font);
    const int dw = QFontMetrics(detail_font).horizontalAdvance(detail_);
    p.setPen(tok(T::TextDim));
    p.drawText(QRect(right - dw, 0, dw, height()), Qt::AlignRight | Qt::AlignVCenter, detail_);
    right -= dw + 10;
    if (!badge_.isEmpty()) {
      const QFont bf = kit::ui_font(10, 600);
      const int bw = QFontMetrics(bf).horizontalAdvance(badge_) + 10;
      const QRectF b(right - bw, 7, bw, 16);
      p.setPen(Qt::NoPen);
      p.setBrush(tok(T::Warning, 0.16));
      p.drawRoundedRect(b, 4, 4);
      p.setFont(bf);
      p.setPen(tok(T::Warning));
      p.drawText(b, Qt::AlignCenter, badge_);
      right -= bw + 10;
    }
    p.setFont(name_font);
    p.setPen(tok(T::Text));
    const int left = 36;
    // The width is held at 0 or more, because in a narrow row a long detail and a badge can push
    // `right` below `left`. The name is cut with an ellipsis at the same width it is drawn in.
    p.drawText(
        QRect(left, 0, std::max(0, right - left), height()), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(name_font).elidedText(name_, Qt::ElideRight, std::max(0, right - left)));
  }

 private:
  QString name_, detail_, size_, badge_;
};

}  // namespace

// ---- Frame -------------------------------------------------------------------

QWidget* Render::header() {
  auto* h = new Box(&v_, fn(T::BgPanel), nullptr, 0);
  h->setObjectName("backup-header");
  h->setFixedHeight(44);
  auto* l = hbox(h, 14, 0, 14, 0, 10);
  auto* strip = segments(h);
  strip->setObjectName("backup-tabs");
  struct Tab {
    const char* id;
    const char* text;
    bool running;
  };
  // The order has to match the numbers of BackupTab: the position is compared with the current tab
  // and is also what a click passes to set_backup_tab(). Moving an entry without the enum would
  // open the wrong tab.
  const Tab tabs[] = {{"t-b", "Back Up", job_running(s_.backup_job)},
                      {"t-r", "Restore", job_running(s_.restore_job)},
                      {"t-h", "History", false},
                      {"t-s", "Schedules", false}};
  // The handlers here capture the view and not this Render, so a click needs nothing from the
  // object that built the widgets.
  BackupView* view = &v_;
  for (uint8_t i = 0; i < 4; ++i) {
    QString text = tabs[i].text;
    // The dot lets a running backup or restore be noticed from the other tabs as well. Only those
    // two tabs can carry it.
    if (tabs[i].running) text += " •";
    option(strip, tabs[i].id, text, static_cast<uint8_t>(s_.tab) == i,
           [view, i] { view->set_backup_tab(i); });
  }
  l->addWidget(strip);
  l->addStretch(1);
  auto* status = row(h, 6);
  status->setObjectName("mysqlsh-status");
  switch (s_.mysqlsh.state) {
    case MysqlShellLookup::State::Looking:
      add(status, label(status, "Looking for MySQL Shell…", 11.5, T::TextDim));
      break;
    case MysqlShellLookup::State::NotFound:
      add(status, icon(status, "circle-x", 13, T::Danger));
      add(status, label(status, "MySQL Shell not found", 11.5, T::Danger));
      break;
    case MysqlShellLookup::State::Found:
      add(status, icon(status, "circle-check", 13, T::Success));
      add(status, label(status, "MySQL Shell " + qs(s_.mysqlsh.version), 11.5, T::TextDim));
      break;
  }
  for (auto* c : status->findChildren<QLabel*>()) {
    c->setObjectName("mysqlsh-text");
    c->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  l->addWidget(status);
  // Its bottom line.
  auto* line = new QWidget(h);
  line->setFixedHeight(1);
  // A plain child widget does not fill its own background. Without this the Window colour set
  // below would not be seen and the line would be missing.
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, tok(T::Border));
  line->setPalette(pal);
  auto* wrap = column(&v_, 0);
  wrap->setObjectName("backup-top");
  add(wrap, h);
  add(wrap, line);
  return wrap;
}

QWidget* Render::body() {
  auto* outer = new QWidget();
  outer->setObjectName("backup-page");
  outer->setAutoFillBackground(true);
  QPalette pal = outer->palette();
  pal.setColor(QPalette::Window, tok(T::BgApp));
  outer->setPalette(pal);
  auto* ol = new QHBoxLayout(outer);
  ol->setContentsMargins(0, 0, 0, 0);
  ol->addStretch(1);
  auto* col = column(outer, 14);
  col->setObjectName("backup-column");
  col->setMaximumWidth(760);
  lay(col)->setContentsMargins(20, 24, 20, 24);
  // The large stretch gives the column nearly all the width until it reaches its maximum of 760,
  // and then the two side stretches share the rest. A page 1000 wide leaves 120 on each side.
  ol->addWidget(col, 1000);
  ol->addStretch(1);
  // Shown above the two tabs that start dumps and loads. The history and the schedules stay free
  // of it, and so does every tab while the lookup is still going on.
  if (s_.mysqlsh.state == MysqlShellLookup::State::NotFound &&
      (s_.tab == BackupTab::BackUp || s_.tab == BackupTab::Restore)) {
    auto* n = notice(col, T::Danger, "circle-x", qs(s_.mysqlsh.message));
    n->setObjectName("mysqlsh-notice");
    add(col, n);
  }
  QWidget* tab = nullptr;
  // For Back Up and Restore the choice depends on whether a job exists, not on whether it is
  // running, so a finished job keeps its panel in place of the form until the job is cleared from
  // the state.
  switch (s_.tab) {
    case BackupTab::BackUp:
      tab = s_.backup_job ? job_panel(s_.backup_job) : backup_panel();
      break;
    case BackupTab::Restore:
      tab = s_.restore_job ? job_panel(s_.restore_job) : restore_tab();
      break;
    case BackupTab::History:
      tab = history_list();
      break;
    case BackupTab::Schedules:
      tab = schedules_frame();
      break;
  }
  // The panels are made without a parent, and the column takes ownership of them here. The pointer
  // is used unchecked, so each builder has to return a widget.
  tab->setParent(col);
  add(col, tab);
  lay(col)->addStretch(1);
  return outer;
}

// ---- Pickers -------------------------------------------------------------------

QWidget* Render::connection_chooser(const QString& id, const std::optional<std::string>& chosen,
                                    bool for_restore) {
  auto* r = row(nullptr, 8);
  // The lookup finds nothing when no connection is chosen or when the id is no longer known. Both
  // cases show the same prompt on the button and leave out the pills and the address.
  auto found = v_.find_connection_by_id(chosen);
  auto* button =
      new kit::DropdownButton(id, found ? qs(found->name) : QString("Choose a connection"), r);
  button->setFixedHeight(30);
  button->setMinimumWidth(220);
  button->set_menu_max_height(420);
  QPointer<BackupView> view(&v_);
  // The builder is kept by the button and runs later, so it holds a guarded pointer to the view
  // and its own copy of `chosen`. If the view has gone by then, the menu is empty.
  button->set_menu_builder([view, chosen, for_restore]() {
    std::vector<kit::MenuEntry> out;
    if (!view) return out;
    // The session's own connection is handed over next to the store, and stays empty when the view
    // has no session.
    std::optional<core::ConnectionConfig> own;
    if (view->session_) own = view->session_->config;
    for (const auto& c : backup_connection_choices(*view->store_, own)) {
      kit::MenuEntry e;
      // The address tells apart connections that share a name, as in "shop  ·  root@db1:3306  ·
      // read-only".
      e.label = qs(c.name + "  ·  " + c.user + "@" + c.host + ":" + std::to_string(c.port) +
                   (c.read_only ? "  · read-only" : ""));
      e.checked = chosen && *chosen == c.id;
      // Copied because the entry's handler runs after the loop, when `c` no longer refers to
      // anything.
      const std::string cid = c.id;
      e.on_trigger = [view, cid, for_restore] {
        if (view) view->choose_connection(cid, for_restore);
      };
      out.push_back(std::move(e));
    }
    return out;
  });
  add(r, button);
  if (found) {
    static const struct {
      const char* word;
      PaletteToken colour;
    } kEnv[] = {{"Local", T::EnvLocal},
                {"Dev", T::EnvDevelopment},
                {"Staging", T::EnvStaging},
                {"Production", T::EnvProduction}};
    // Indexed by the numeric value of the environment, so the table needs one row for each value,
    // in the order of the enum. A new environment has to be added here too.
    const auto& e = kEnv[static_cast<int>(found->environment)];
    add(r, widgets::pill(e.word, Tint(e.colour), r));
    if (found->read_only) add(r, widgets::pill("READ-ONLY", Tint(T::Warning), r));
    auto* addr = label(r, qs(found->user + "@" + found->host + ":" + std::to_string(found->port)),
                       12, T::TextDim);
    addr->setObjectName(id + "-address");
    add(r, addr, 1);
  } else {
    lay(r)->addStretch(1);
  }
  return r;
}

// Returns null when no password has to be typed, so the caller must test the result before placing
// it. Without a connection id the decision is made from empty password facts.
QWidget* Render::password_field(const std::optional<std::string>& id, bool restore_side) {
  if (!password_field_shown(s_, id, id ? v_.password_facts(*id) : PasswordFacts{})) return nullptr;
  auto* r = row(nullptr, 10);
  r->setObjectName(restore_side ? "r-password-row" : "b-password-row");
  // The two inputs belong to the view and are used again by each redraw, which is how the typed
  // text outlasts the row around it. The backup and the restore side have one each, so the two
  // passwords do not mix.
  kit::TextInput* in = restore_side ? v_.target_password_ : v_.source_password_;
  // As a child of the row the input would be deleted together with it, so it has to be moved out
  // before an old row is destroyed. Changing the parent also hides a widget, which is why show()
  // follows.
  in->setParent(r);
  in->setFixedWidth(260);
  in->show();
  add(r, in);
  auto* h = hint(r, "Password, kept in memory only");
  h->setObjectName(restore_side ? "r-password-hint" : "b-password-hint");
  add(r, h, 1);
  return r;
}

// The checks run from the most to the least urgent: an error replaces everything, then comes the
// first load, and then the picker for the chosen scope.
QWidget* Render::pickers() {
  if (s_.source_error) return notice(nullptr, T::Danger, "circle-x", qs(*s_.source_error));
  // The waiting line appears only while there is nothing to list. When the databases are read
  // again, the rows already known stay in place and can still be used.
  if (s_.databases_loading && s_.source_databases.empty()) {
    return check_line(nullptr, "b-loading", "", true);
  }
  BackupView* view = &v_;
  if (s_.scope_kind == ScopeKind::Everything) {
    // System schemas count neither towards the number nor towards the size. With three user
    // databases of 10, 20 and 30 bytes and a system schema of 5, the line speaks of 3 databases
    // and 60 bytes.
    uint64_t n = 0, bytes = 0;
    for (const auto& d : s_.source_databases) {
      if (d.system) continue;
      ++n;
      bytes += d.bytes;
    }
    auto* w = notice(nullptr, T::Accent, "server",
                     qs("All " + std::to_string(n) + " " +
                        std::string(core::count_noun(n, "database", "databases")) + " (" +
                        core::format_size(bytes) + "), with users, routines and events."));
    w->setObjectName("b-everything");
    return w;
  }
  auto* col = column(nullptr, 8);
  auto* top = row(col, 10);
  // The filter box is one widget of the view that both pickers borrow, so its text stays through a
  // redraw. It needs show() after the change of parent, as the password inputs do.
  v_.filter_->setParent(top);
  v_.filter_->show();
  add(top, v_.filter_, 1);
  auto picker_row = [](QWidget* parent, const QString& id, bool checked, const QString& name,
                       const QString& detail, uint64_t bytes, QString badge) {
    return new PickerRow(parent, id, checked, name, detail, qs(core::format_size(bytes)), badge);
  };
  auto list_box = [](QWidget* parent, const QString& id, const std::vector<QWidget*>& rows) {
    // The rows arrive without a parent and are adopted here. The stretch below them keeps a short
    // list at the top of the box instead of spreading its rows over the height.
    auto* inner = column(nullptr, 0);
    for (QWidget* r : rows) {
      r->setParent(inner);
      add(inner, r);
    }
    lay(inner)->addStretch(1);
    return scroll_box(parent, id, inner, 264);
  };
  if (s_.scope_kind == ScopeKind::Databases) {
    const auto visible = visible_databases(s_);
    // Starts as false for an empty list, so a filter that matches nothing offers "Select all" and
    // not "Clear". Otherwise it stays true only if each visible database is selected: with two of
    // three selected the button still reads "Select all".
    bool all = !visible.empty();
    for (const SchemaInfo* d : visible) all = all && s_.selected_databases.count(d->name);
    auto* sel = widgets::text_button("s-all", all ? "Clear" : "Select all", top);
    // Passes on the state the button was labelled from, so the click does what the label said.
    // Databases hidden by the filter have no part in that state.
    on_click(sel, sel, [view, all] { view->toggle_all_visible_databases(all); });
    add(top, sel);
    add(col, top);
    std::vector<QWidget*> rows;
    size_t i = 0;
    for (const SchemaInfo* d : visible) {
      // The id counts the visible rows from "sch0" and so shifts with the filter. It must not be
      // used to find the database again.
      auto* r = picker_row(nullptr, rid("sch", i++), s_.selected_databases.count(d->name) > 0,
                           qs(d->name),
                           qs(std::to_string(d->tables) + " " +
                              std::string(core::count_noun(d->tables, "table", "tables")) + " · ~" +
                              core::format_count_compact(d->rows) + " " +
                              std::string(core::count_noun(d->rows, "row", "rows"))),
                           d->bytes, QString());
      // The handler goes by name, because a position would point to another database once the
      // filter or the list changes.
      const std::string name = d->name;
      on_click(r, r, [view, name] { view->toggle_database(name); });
      rows.push_back(r);
    }
    add(col, list_box(col, "schema-list", rows));
    return col;
  }
  // Tables.
  auto* db = new kit::DropdownButton(
      "t-schema", s_.table_database ? qs(*s_.table_database) : QString("Choose a database"), top);
  db->setFixedHeight(30);
  db->setMinimumWidth(200);
  db->set_menu_max_height(400);
  QPointer<BackupView> guard(view);
  // Reads the view's state when the menu is built, not when the button was made, so the entries
  // and the check mark are those of that moment.
  db->set_menu_builder([guard]() {
    std::vector<kit::MenuEntry> out;
    if (!guard) return out;
    for (const auto& d : guard->state().source_databases) {
      if (d.system) continue;
      kit::MenuEntry e;
      e.label = qs(d.name);
      e.checked = guard->state().table_database == d.name;
      const std::string name = d.name;
      e.on_trigger = [guard, name] {
        if (guard) guard->load_database_tables(name);
      };
      out.push_back(std::move(e));
    }
    return out;
  });
  // Puts the database button in front of the filter box, which was added to the row earlier
  // because both pickers share that part.
  lay(top)->insertWidget(0, db);
  // The spinner only joins the row. The tables already in the state are still listed below while
  // the new ones load.
  if (s_.tables_loading) add(top, spinner(top));
  add(col, top);
  // Choosing the database again lists its tables again.
  if (s_.tables_error) {
    auto* failed = notice(col, T::Danger, "circle-x", qs(*s_.tables_error));
    failed->setObjectName("t-error");
    add(col, failed);
  }
  // No list box is added when nothing matches, whether because no database is chosen, the load
  // failed or the filter excludes every table.
  const auto visible = visible_tables(s_);
  if (!visible.empty()) {
    std::vector<QWidget*> rows;
    size_t i = 0;
    for (const TableInfo* t : visible) {
      QString badge;
      // The badge points out tables of another engine than InnoDB. Case does not matter: "InnoDB"
      // and "INNODB" get none, "MyISAM" gets one in its own spelling. An empty engine gets none
      // either.
      if (!t->engine.empty() && core::ascii_lower(t->engine) != "innodb") badge = qs(t->engine);
      auto* r =
          picker_row(nullptr, rid("tbl", i++), s_.selected_tables.count(t->name) > 0, qs(t->name),
                     qs("~" + core::format_count_compact(t->rows) + " " +
                        std::string(core::count_noun(t->rows, "row", "rows"))),
                     t->bytes, badge);
      const std::string name = t->name;
      on_click(r, r, [view, name] { view->toggle_table(name); });
      rows.push_back(r);
    }
    add(col, list_box(col, "table-list", rows));
  }
  return col;
}

// Returns one row for each warning or blocking item and skips the rest. The rows have no parent
// yet, so the caller has to put them into a widget, as problem_column() does. With `allow_fix`
// false no buttons are made.
std::vector<QWidget*> Render::problem_rows(const std::vector<PreflightItem>& items,
                                           bool allow_fix) {
  std::vector<QWidget*> out;
  BackupView* view = &v_;
  // The ids use the position in `items`, not among the rows shown. If the second and fourth of
  // four items are problems, the rows are "problem1" and "problem3".
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    if (it.status != PreflightStatus::warning && it.status != PreflightStatus::blocking) continue;
    auto* r = row(nullptr, 10, {});
    r->setObjectName(rid("problem", i));
    lay(r)->setContentsMargins(0, 4, 0, 4);
    const bool blocking = it.status == PreflightStatus::blocking;
    auto* ic =
        icon(r, blocking ? "circle-x" : "triangle-alert", 14, blocking ? T::Danger : T::Warning);
    lay(r)->addWidget(ic, 0, Qt::AlignTop);
    auto* texts = column(r, 1);
    auto* title = label(texts, qs(it.title), 12.5, T::Text, 500, true);
    title->setObjectName(rid("problem-title", i));
    add(texts, title);
    if (!it.detail.empty()) {
      auto* detail = hint(texts, qs(it.detail));
      detail->setObjectName(rid("problem-detail", i));
      add(texts, detail);
    }
    add(r, texts, 1);
    if (allow_fix && it.fix != core::PreflightFix::none) {
      // A spinner takes the place of the button while this one fix is under way, so it cannot be
      // started a second time from here. The other fixes keep their buttons.
      if (it.fix == core::PreflightFix::enable_local_infile && s_.local_infile_running) {
        add(r, spinner(r));
      } else {
        auto* b = widgets::text_button(rid("fix", i),
                                       qs(std::string(core::preflight_fix_label(it.fix))), r);
        // Copied out of the item, because the handler can run after the list of checks has been
        // replaced.
        const auto fix = it.fix;
        on_click(b, b, [view, fix] { view->apply_fix(fix); });
        add(r, b);
      }
    }
    out.push_back(r);
  }
  return out;
}

// ---- Back Up -------------------------------------------------------------------

bool Render::problem_column(QWidget* card, const QString& id,
                            const std::vector<QWidget*>& problems) {
  // Adds nothing and returns false when there are no rows, so the caller can put something else in
  // that place. Otherwise the new column takes over the rows and the result is true.
  if (problems.empty()) return false;
  auto* pc = column(card, 4);
  pc->setObjectName(id);
  for (QWidget* w : problems) {
    w->setParent(pc);
    add(pc, w);
  }
  add(card, pc);
  return true;
}

// Takes the flag as a pointer to a member of the state, so one function serves any override flag,
// and the box and the click always use the same one.
void Render::override_box(QWidget* card, const QString& id, bool BackupViewState::*flag) {
  BackupView* view = &v_;
  auto* ovr =
      checkbox(card, id, "Override the blocking problems (not recommended)", s_.*flag, true);
  // Flips the value as it is at the click, not as it was when the box was drawn. The flag is
  // written directly, so changed() has to follow for the view to hear of it.
  on_click(ovr, ovr, [view, flag] {
    view->s_.*flag = !(view->s_.*flag);
    view->changed();
  });
  add(card, ovr);
}

QWidget* Render::backup_panel() {
  auto* col = column(nullptr, 14);
  col->setObjectName("b-panel");
  // Worked out once and used by the first and the last card, so that the step mark and the
  // estimate agree. It is empty while nothing is picked.
  const auto summary = scope_summary(s_);
  add(col, backup_scope_card(col, summary.has_value()));
  add(col, backup_folder_card(col));
  add(col, backup_options(col));
  add(col, backup_start_card(col, summary));
  return col;
}

// 1. What to back up.
QWidget* Render::backup_scope_card(QWidget* col, bool chosen) {
  BackupView* view = &v_;
  auto* c1 = card(col);
  add(c1, step_header(c1, 1, "What to back up", chosen));
  auto* r1 = row(c1, 10);
  QWidget* chooser = connection_chooser("b-conn", s_.source_connection_id, false);
  chooser->setParent(r1);
  add(r1, chooser, 1);
  auto* scope = segments(r1);
  scope->setObjectName("b-scope");
  const struct {
    const char* id;
    const char* text;
    ScopeKind kind;
  } kScopes[] = {{"sc-s", "Databases", ScopeKind::Databases},
                 {"sc-t", "Tables", ScopeKind::Tables},
                 {"sc-i", "Everything", ScopeKind::Everything}};
  for (const auto& sc : kScopes) {
    // Copied so that the handler does not refer to the local table, which is gone when this
    // function returns.
    const ScopeKind k = sc.kind;
    option(scope, sc.id, sc.text, s_.scope_kind == k, [view, k] { view->choose_scope(k); });
  }
  add(r1, scope);
  add(c1, r1);
  // The row is there only when a password has to be typed, so the card closes up without a gap in
  // the other cases.
  if (QWidget* pw = password_field(s_.source_connection_id, false)) {
    pw->setParent(c1);
    add(c1, pw);
  }
  QWidget* p = pickers();
  p->setParent(c1);
  add(c1, p);
  return c1;
}

// 2. Where to save it.
QWidget* Render::backup_folder_card(QWidget* col) {
  BackupView* view = &v_;
  auto* c2 = card(col);
  add(c2, step_header(c2, 2, "Where to save it", true));
  auto* r2 = row(c2, 8);
  auto* folder = new Box(r2, fn(T::BgInput), fn(T::Border), 6);
  folder->setObjectName("b-folder");
  folder->setFixedHeight(30);
  auto* fl = hbox(folder, 10, 0, 10, 0, 8);
  fl->addWidget(icon(folder, "folder", 14, T::TextMuted));
  auto* path = label(folder, QString::fromStdString(s_.destination.string()), 12.5, T::Text, 400,
                     false, true);
  path->setObjectName("b-folder-path");
  fl->addWidget(path, 1);
  add(r2, folder, 1);
  auto* pick = widgets::text_button("b-pick", "Choose…", r2);
  // The dialog starts from the destination at the time of the click. The chosen folder comes back
  // through a callback that captures nothing and is given the view as an argument.
  on_click(pick, pick, [view] {
    open_folder_dialog(view, "Choose a folder", "b-pick-dialog", "Use Folder",
                       folder_dialog_start({view->state().destination}),
                       [](BackupView* v, const std::string& f) { v->apply_backup_folder(f); });
  });
  add(r2, pick);
  auto* reveal = widgets::icon_text_button("b-reveal", "icons/folder-open.svg", "Show",
                                           Tint(T::TextMuted), r2);
  on_click(reveal, reveal, [view] {
    const fs::path f = view->state().destination;
    // Creates the folder first, so that there is something to show even before the first backup. A
    // failure is caught in `ec` and ignored, and the path is revealed either way. A relative path
    // is not created, because it would land under whatever directory the process runs in.
    std::error_code ec;
    if (f.is_absolute()) fs::create_directories(f, ec);
    view->reveal_path(f);
  });
  add(r2, reveal);
  add(c2, r2);
  auto* note = hint(c2, qs(folder_note(s_.source_preflight)));
  note->setObjectName("b-folder-note");
  add(c2, note);
  return c2;
}

// 3. Options.
QWidget* Render::backup_options(QWidget* col) {
  BackupView* view = &v_;
  auto* opts = column(col, 6);
  // The header carries a summary of the options, so the settings in force can be read while the
  // section is closed.
  auto* oh =
      section_header(opts, "b-opts", "Options",
                     qs(options_summary(s_.dump_options, v_.processors_)), s_.backup_options_open);
  on_click(oh, oh, [view] {
    view->s_.backup_options_open = !view->s_.backup_options_open;
    view->changed();
  });
  add(opts, oh);
  // The card exists only while the section is open. The choices live in the dump options, so
  // closing it loses nothing.
  if (s_.backup_options_open) {
    const auto& o = s_.dump_options;
    auto* oc = card(opts, 8);
    // Segment ids number the choices: "thr0", "cmp1", "chk2"…
    auto numbered = [](const char* name, auto choices) {
      using V = decltype(choices.begin()->second);
      std::vector<Choice<V>> out;
      // The number is the size of the list before the entry is added, so ids start at 0 and follow
      // the order of the choices: 8 threads is the fourth choice and gets "thr3". A choice put in
      // the middle renumbers those after it.
      for (auto& [text, value] : choices) out.push_back({rid(name, out.size()), text, value});
      return out;
    };
    // 0 is the stored value for "Auto"; the other choices are shown as the number they store.
    std::vector<std::pair<QString, uint32_t>> threads;
    for (uint32_t t : {0u, 2u, 4u, 8u, 16u, 32u}) {
      threads.push_back({t == 0 ? "Auto" : QString::number(t), t});
    }
    // The segments get both the field to set and the view's edit function, so a click goes through
    // edit_dump_options() and does not write to the options directly. The other choices below work
    // the same way.
    auto* thr =
        choice_segments(nullptr, view, &BackupView::edit_dump_options, &core::DumpOptions::threads,
                        o.threads, numbered("thr", threads), false);
    add(oc, field_row(oc, "Threads", thr));
    auto* cmp = choice_segments(nullptr, view, &BackupView::edit_dump_options,
                                &core::DumpOptions::compression, o.compression,
                                numbered("cmp",
                                         std::vector<std::pair<QString, core::DumpCompression>>{
                                             {"zstd", core::DumpCompression::Zstd},
                                             {"gzip", core::DumpCompression::Gzip},
                                             {"none", core::DumpCompression::None}}),
                                true);
    add(oc, field_row(oc, "Compression", cmp));
    // The label and the stored text differ: "64 MB" stores "64M", and "Off" stores an empty
    // string.
    auto* chk = choice_segments(
        nullptr, view, &BackupView::edit_dump_options, &core::DumpOptions::bytes_per_chunk,
        o.bytes_per_chunk,
        numbered("chk",
                 std::vector<std::pair<QString, std::string>>{
                     {"32 MB", "32M"}, {"64 MB", "64M"}, {"256 MB", "256M"}, {"Off", ""}}),
        false);
    add(oc, field_row(oc, "Chunk size", chk));
    auto* ct = choice_segments<core::DumpOptions, core::DumpContent>(
        nullptr, view, &BackupView::edit_dump_options, &core::DumpOptions::content, o.content,
        {{"ct-a", "Schema + data", core::DumpContent::All},
         {"ct-d", "Schema only", core::DumpContent::DdlOnly},
         {"ct-x", "Data only", core::DumpContent::DataOnly}},
        false);
    add(oc, field_row(oc, "Content", ct));
    // `shown` is separate from the field, so a box can be drawn as off while the option behind it
    // keeps its value.
    auto toggle = [view](const char* id, const char* text, bool shown, bool enabled,
                         bool core::DumpOptions::*field) {
      return option_toggle<core::DumpOptions>(view, &BackupView::edit_dump_options, id, text, shown,
                                              enabled, field);
    };
    add(oc, field_row(oc, "Integrity",
                      checks_row(nullptr, {toggle("o-cons", "Consistent snapshot", o.consistent,
                                                  true, &core::DumpOptions::consistent),
                                           toggle("o-ck", "Checksums", o.checksum, true,
                                                  &core::DumpOptions::checksum),
                                           toggle("o-fv", "Decode every chunk", o.full_verify, true,
                                                  &core::DumpOptions::full_verify)})));
    // Users go only with a backup of everything, and routines and events do not go with single
    // tables. Triggers are open to every scope.
    const bool all = s_.scope_kind == ScopeKind::Everything;
    const bool tables = s_.scope_kind == ScopeKind::Tables;
    // The stored option is not changed by the scope. With users switched on and the scope at
    // Databases, the box is drawn off and disabled; back at Everything it is on again.
    add(oc, field_row(
                oc, "Include",
                checks_row(
                    nullptr,
                    {toggle("o-users", "Users", o.users && all, all, &core::DumpOptions::users),
                     toggle("o-rt", "Routines", o.routines, !tables, &core::DumpOptions::routines),
                     toggle("o-ev", "Events", o.events, !tables, &core::DumpOptions::events),
                     toggle("o-tr", "Triggers", o.triggers, true, &core::DumpOptions::triggers)})));
    add(opts, oc);
  }
  return opts;
}

// 4. Back up.
QWidget* Render::backup_start_card(QWidget* col, const std::optional<ScopeSummary>& summary) {
  BackupView* view = &v_;
  // This one list decides the reason line, the look of the button and whether it reacts, so the
  // three cannot disagree within one redraw.
  const auto blockers = backup_start_blockers(s_);
  auto* c3 = card(col);
  add(c3, step_header(c3, 3, "Back up", false));
  auto* r3 = row(c3, 16);
  auto* lines = column(r3, 4);
  auto* est =
      label(lines, qs(estimate_line(summary, s_.dump_options.compression)), 15, T::Text, 500);
  est->setObjectName("b-estimate");
  add(lines, est);
  // Only the first blocker is named. With two of them, the second appears in the redraw after the
  // first is settled, and the promise about the dump comes when none is left.
  auto* second = label(lines, qs(blockers.empty() ? backup_promise(s_.dump_options) : blockers[0]),
                       12, T::TextDim);
  second->setObjectName("b-reason");
  add(lines, second);
  add(r3, lines, 1);
  // A schedule needs only a connection and a valid selection. What blocks a start now, such as a
  // failed check, does not by itself switch this button off.
  const bool sched_ok = s_.source_connection_id && selected_scope(s_);
  // An empty hover function leaves the disabled box without a hover colour, and the last argument
  // tells the box itself whether it can be clicked.
  auto* sched = new ClickBox(r3, "b-sched", fn(T::BgElevated),
                             sched_ok ? fn(T::BgHover) : std::function<QColor()>(),
                             fn(T::BorderStrong), 7, sched_ok);
  sched->setFixedHeight(36);
  auto* sl = hbox(sched, 14, 0, 14, 0, 8);
  sl->addWidget(icon(sched, "calendar-clock", 15, T::TextMuted));
  auto* st = label(sched, "Schedule…", 13, T::Text);
  st->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  sl->addWidget(st);
  sched->seal();
  sched->setToolTip(
      "Run this backup on a schedule: once at a date and time, or hourly, daily, weekly or "
      "monthly");
  if (!sched_ok) fade(sched, 0.55);
  on_click(sched, sched, [view] { view->new_schedule_from_selection(); });
  add(r3, sched);
  auto* start =
      primary_start(r3, "b-start", "Back Up", "database-backup", blockers.empty(), T::Accent);
  // No handler is connected while something blocks the start. The button comes to life only
  // because the card is built again when the state changes.
  if (blockers.empty()) on_click(start, start, [view] { view->start_backup_from_view(); });
  add(r3, start);
  add(c3, r3);
  std::vector<QWidget*> problems;
  // No result yet means no rows. Fix buttons are left out here, so the rows only tell what is
  // wrong.
  if (s_.source_preflight) problems = problem_rows(*s_.source_preflight, false);
  if (!summary) {
    auto* h = hint(c3, "Pick what to back up.");
    h->setObjectName("b-status");
    add(c3, h);
  } else if (!problem_column(c3, "b-problems", problems)) {
    // Reached with a selection and no problem rows. The line is busy while the check runs and also
    // before its first result, because a check that has not run has found nothing wrong either.
    add(c3, check_line(c3, "b-ready",
                       "Ready. The dump is verified and sealed before it gets its final name.",
                       s_.source_check_running || !s_.source_preflight));
  }
  // Depends on the blocking problems and not on the override itself, so the box stays after it is
  // ticked and can be cleared again. Warnings alone do not bring it up.
  if (s_.source_preflight && blocking_count(*s_.source_preflight) > 0) {
    override_box(c3, "b-ovr", &BackupViewState::backup_override);
  }
  return c3;
}

// ---- History and Schedules -----------------------------------------------------

QWidget* Render::history_list() {
  if (s_.history.empty()) {
    auto* c = card(nullptr);
    c->setObjectName("h-empty");
    lay(c)->setContentsMargins(18, 48, 18, 48);
    // A damaged history shows empty: say why, and where the old file went.
    if (auto trouble = core::tracked_document_trouble(
            core::backup_history_path(), "The backup history", "the list starts empty")) {
      auto* n = notice(c, T::Danger, "circle-x", qs(*trouble));
      n->setObjectName("h-damaged");
      // Depends on notice() naming its label "notice-text". A new name there has to be matched
      // here, because the label is looked up by that name.
      n->findChild<QLabel*>("notice-text")->setObjectName("h-damaged-text");
      add(c, n);
      lay(c)->addSpacing(12);
    }
    lay(c)->addWidget(icon(c, "archive", 28, T::TextDim), 0, Qt::AlignHCenter);
    auto* h = hint(c, "No backups or restores yet.");
    h->setObjectName("h-empty-text");
    h->setAlignment(Qt::AlignHCenter);
    add(c, h);
    return c;
  }
  BackupView* view = &v_;
  // Rows are built as they come into sight, from the list as it is then: a
  // reload redraws the whole tab, so a stale index finds nothing.
  auto build = [view](size_t i, QWidget* parent) -> QWidget* {
    // The history is read from the view at each call and not captured, so a row is never built
    // from an old copy of the list.
    const auto& runs = view->s_.history;
    // The list expects a widget for each index it asks for, so an index past the end gives an
    // empty one instead of reading outside the vector.
    if (i >= runs.size()) return new QWidget(parent);
    // The set of paths found to exist is kept in the state, so building a row while scrolling
    // looks them up in memory and does not touch the disk.
    const auto* exists = &view->s_.existing_paths;
    const core::RunRecord& r = runs[i];
    // The last branch takes every status that is not running, succeeded or failed, so a new status
    // would show in the warning colour until it gets its own.
    const PaletteToken colour = r.status == core::RunStatus::Running     ? T::Accent
                                : r.status == core::RunStatus::Succeeded ? T::Success
                                : r.status == core::RunStatus::Failed    ? T::Danger
                                                                         : T::Warning;
    auto* b = new Box(parent, fn(T::BgPanel), fn(T::Border), 9);
    b->setObjectName(rid("hist", i));
    auto* h = hbox(b, 14, 0, 14, 0, 12);
    auto* kind = new Box(
        b, [colour] { return tok(colour, 0.12); }, nullptr, 8);
    kind->setFixedSize(32, 32);
    auto* kl = hbox(kind, 0, 0, 0, 0, 0);
    kl->addWidget(
        icon(kind, r.kind == core::RunKind::Backup ? "database-backup" : "archive-restore", 16,
             colour),
        0, Qt::AlignCenter);
    h->addWidget(kind);
    auto* tc = column(b, 3);
    auto* first = row(tc, 8);
    auto* fl = label(first, qs(history_first_line(r)), 13, T::Text, 500);
    fl->setObjectName(rid("hist-title", i));
    add(first, fl, 1);
    auto* p = widgets::pill(qs(std::string(history_status_word(r.status))).toUpper(), Tint(colour),
                            first);
    p->setObjectName(rid("hist-status", i));
    add(first, p);
    add(tc, first);
    auto* second = label(tc, qs(history_second_line(r)), 11.5,
                         r.status == core::RunStatus::Failed ? T::Danger : T::TextDim);
    second->setObjectName(rid("hist-line", i));
    // The line ends in the dump's path, which a narrow row shortens.
    second->setToolTip(second->text());
    add(tc, second);
    h->addWidget(tc, 1);
    auto* actions = row(b, 2);
    const bool folder = exists->count(r.path) > 0;
    // Restoring is offered only for a backup that succeeded and whose folder is still there. A
    // failed backup with a folder gets just the button that shows it, and a restore run never gets
    // this one.
    if (r.kind == core::RunKind::Backup && r.status == core::RunStatus::Succeeded && folder) {
      auto* rb = widgets::icon_text_button(rid("h-restore", i), "icons/archive-restore.svg",
                                           "Restore…", Tint(T::Accent), actions);
      const std::string path = r.path;
      on_click(rb, rb, [view, path] { view->restore_from_history(path); });
      add(actions, rb);
    }
    if (folder) {
      auto* rv = widgets::icon_button(rid("h-reveal", i), "icons/folder-open.svg", actions);
      const fs::path path = r.path;
      on_click(rv, rv, [view, path] { view->reveal_path(path); });
      add(actions, rv);
    }
    // The log is tested by its own path, because it can still be there after the dump has been
    // deleted. A run without a log path gets no button.
    if (r.log_path && exists->count(*r.log_path)) {
      auto* lg = widgets::icon_button(rid("h-log", i), "icons/file-text.svg", actions);
      const QString path = qs(*r.log_path);
      // Hands the log to the desktop, which opens it in the program set for such files. The path
      // is captured by value, so this handler needs neither the view nor the run.
      on_click(lg, lg, [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });
      add(actions, lg);
    }
    auto* fg = widgets::icon_button(rid("h-forget", i), "icons/x.svg", actions);
    // The run is forgotten by its id, as its position can have changed by the time of the click.
    // This button has no condition, so runs whose files are gone can be removed too.
    const std::string id = r.id;
    on_click(fg, fg, [view, id] { view->forget_history_run(id); });
    add(actions, fg);
    h->addWidget(actions);
    return b;
  };
  // The number of rows is fixed here while `build` reads the live list, so a changed history needs
  // a new list widget to show added runs.
  auto* list = new RowsInSight(nullptr, v_.body_, build, s_.history.size(), 60, 8);
  list->setObjectName("history-list");
  return list;
}

// The result goes into the column of body() like the other tabs and must not be null.
QWidget* Render::schedules_frame() { return schedules_tab(v_); }

}  // namespace quarn::backup
