/*
 * Builds and runs the form that saves a tab's SQL to the library, either as a new query or over
 * the one the tab is bound to. The constructor settles which of the two applies, fills the fields
 * and builds the rows; render() then brings the scope, check rows, note and button in line with
 * the flags, and runs again after each change of them. save() gathers the fields into a record on
 * the UI thread and hands it to a background change of the library. Its result comes back to
 * saved(), which either shows the error and leaves the form open or updates the tabs and closes
 * it.
 */
#include "src/saved/save_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/dialect.h"
#include "core/saved.h"
#include "core/sql/params.h"
#include "core/text.h"
#include "src/kit/controls.h"
#include "src/kit/icons.h"
#include "src/kit/menu.h"
#include "src/kit/theme.h"
#include "src/kit/ui_task.h"
#include "src/saved/library_change.h"
#include "src/saved/library_tabs.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/open_tabs.h"
#include "src/view_api/widgets.h"

namespace quarn::saved {

using theme::PaletteToken;

namespace {

QColor colour(PaletteToken t) { return theme::ui_global().qcolor(t); }
// HexArgb keeps the alpha channel, which the default colour name would drop from the style sheets.
QString css(PaletteToken t) { return colour(t).name(QColor::HexArgb); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// Plain text format is forced because labels show names and SQL: text such as "<b>" would
// otherwise be taken for rich text.
QLabel* plain_label(const QString& id, const QString& text, double px, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(id);
  l->setTextFormat(Qt::PlainText);
  l->setFont(kit::ui_font(px));
  return l;
}

// The base name of an unnamed query: its SQL on one line, at most 40
// characters and "…" after a cut.
std::string base_from_sql(const std::string& sql) { return core::one_line_preview(sql, 40); }

// Splits at commas, trims each piece and drops the empty ones: "a, ,b" gives "a" and "b".
// Duplicates are kept.
std::vector<std::string> split_tags(const std::string& text) {
  std::vector<std::string> tags;
  size_t start = 0;
  // With "<=" a text ending in a comma gets one more pass on an empty piece, where substr at the
  // end is still valid. The last piece sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string_view t = core::trim_unicode(std::string_view(text).substr(start, comma - start));
    if (!t.empty()) tags.emplace_back(t);
    start = comma + 1;
  }
  return tags;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const auto& p : parts) {
    // The separator depends on what has been written so far, not on the position, so leading empty
    // parts leave no trace: "" and "a" give "a".
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

FormFieldRow::FormFieldRow(const QString& id, const QString& label, bool checked, bool disabled,
                           QWidget* parent)
    : QAbstractButton(parent) {
  setObjectName(id);
  setCursor(Qt::PointingHandCursor);
  setFont(kit::ui_font(12.5));
  set_state(label, checked, disabled);
}

// The flags are also published as dynamic properties, readable from outside the class. A new label
// changes the size hint, so the layout is told as well as the painter. Being disabled here is a
// matter of looks: the button itself stays enabled and still emits clicked, so the click handler
// has to check for itself.
void FormFieldRow::set_state(const QString& label, bool checked, bool disabled) {
  setText(label);
  checked_ = checked;
  disabled_ = disabled;
  setProperty("checked_state", checked);
  setProperty("disabled_state", disabled);
  updateGeometry();
  update();
}

QSize FormFieldRow::sizeHint() const {
  // 16 for the box, 8 for the gap, the text, and 2 to spare. The first two add up to the 24 at
  // which paintEvent() starts the text; change them together.
  return {16 + 8 + fontMetrics().horizontalAdvance(text()) + 2, 26};
}

void FormFieldRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (disabled_) p.setOpacity(0.6);
  // Centres the box vertically; the half pixel puts a one-pixel outline on whole pixels. At a
  // height of 26 the top is (26 - 16) / 2 + 0.5 = 5.5.
  const QRectF box(0.5, (height() - 16) / 2.0 + 0.5, 15, 15);
  if (checked_) {
    p.setPen(colour(PaletteToken::Accent));
    p.setBrush(colour(PaletteToken::Accent));
    p.drawRoundedRect(box, 4, 4);
    kit::paint_icon(p, "icons/check.svg", Qt::white, box.adjusted(1.5, 1.5, -1.5, -1.5));
  } else {
    p.setPen(colour(PaletteToken::BorderStrong));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 4, 4);
  }
  p.setPen(colour(disabled_ ? PaletteToken::TextDim : PaletteToken::Text));
  p.setFont(font());
  p.drawText(QRectF(24, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

FormFieldRow* form_field_row(const QString& id, const QString& label, bool checked, bool disabled,
                             QWidget* parent) {
  return new FormFieldRow(id, label, checked, disabled, parent);
}

SaveDialog::SaveDialog(view_api::ViewHost& host, std::string sql, SaveContext context,
                       std::optional<SaveTarget> target, std::optional<std::string> initial_folder,
                       QWidget* parent)
    : QWidget(parent),
      host_(&host),
      sql_(std::move(sql)),
      context_(std::move(context)),
      target_(std::move(target)) {
  setObjectName("save-dialog");
  auto store = core::saved_queries_path();
  // Decides the mode before any widget is built, because the heading and the check rows depend on
  // it. Without a target tab, a bound id or a stored query for that id, the dialog saves a new
  // query.
  if (target_ && target_->tab_id) {
    if (auto id = saved_query_of_tab(target_->tab_id)) {
      bound_query_ = core::saved_query_by_id(*store, *id);
    }
  }
  std::string name, folder, description, tags;
  if (bound_query_) {
    name = bound_query_->name;
    folder = bound_query_->folder;
    description = bound_query_->description;
    tags = join(bound_query_->tags, ", ");
  } else {
    const std::string& t = context_.title;
    // rfind from position 0 is a prefix test. A tab titled "Query 3" leaves the name empty, so the
    // placeholder shows and save() falls back on the SQL; "Revenue" is taken over as the name.
    if (!t.empty() && t.rfind("Query ", 0) != 0) name = t;
    folder = initial_folder.value_or("");
  }
  // Both options start from what the bound query stores; for a new query both start off.
  this_connection_ = bound_query_ && bound_query_->connection_id.has_value();
  remember_database_ = bound_query_ && bound_query_->database.has_value();

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(17, 15, 17, 14);
  v->setSpacing(10);
  title_ = plain_label("sd-title", update_mode() ? "Update Saved Query" : "Save Query", 14, this);
  title_->setFont(kit::ui_font(14, 600));
  v->addWidget(title_);

  name_ = dialog_input("sd-name", name, "e.g. Revenue by country");
  folder_ = dialog_input("sd-folder", folder, "Top level  (type a path, use / to nest)");
  folder_->addAction(QIcon(kit::icon_pixmap("icons/folder.svg", colour(PaletteToken::TextDim), 14)),
                     QLineEdit::LeadingPosition);
  description_ = dialog_input("sd-desc", description, "Optional: what it's for");
  tags_ = dialog_input("sd-tags", tags, "Optional: comma-separated");

  add_row(v, "Name", name_);
  build_folder_row(v);
  add_row(v, "Description", description_);
  add_row(v, "Tags", tags_);
  scope_ = new QWidget(this);
  add_row(v, "Scope", scope_);
  build_checks(v);
  build_preview(v);
  build_footer(v);

  // Needs the builders to have run: it styles the title, labels, preview, parameter line, error
  // line and note without null checks. The same call serves later theme changes.
  restyle();
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this,
          [this] { restyle(); });
  render();
}

// Puts a fixed-width label before the control so that the controls line up in a column. The label
// is remembered for restyle(), and the control moves under the row widget, which owns it from then
// on. An empty label still takes its 92 pixels, which keeps the check rows aligned with the
// fields.
void SaveDialog::add_row(QVBoxLayout* v, const QString& label, QWidget* control) {
  auto* r = new QWidget(this);
  auto* h = new QHBoxLayout(r);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(10);
  auto* l = plain_label({}, label, 12.5, r);
  l->setFixedWidth(92);
  labels_.push_back(l);
  h->addWidget(l);
  if (control) {
    control->setParent(r);
    h->addWidget(control, 1);
  }
  v->addWidget(r);
}

kit::TextInput* SaveDialog::dialog_input(const char* id, const std::string& text,
                                         const char* placeholder) {
  auto* in = new kit::TextInput(id, placeholder, this);
  in->setText(q(text));
  in->setFixedHeight(36);
  in->setFont(kit::ui_font(13));
  // Return in any of the fields made here saves, as the button does; save() itself ignores a
  // repeat while a write is running.
  connect(in, &QLineEdit::returnPressed, this, [this] { save(); });
  return in;
}

// The folder as typed, and the menu of the library's folders beside it.
void SaveDialog::build_folder_row(QVBoxLayout* v) {
  auto* folder_box = new QWidget(this);
  auto* fh = new QHBoxLayout(folder_box);
  fh->setContentsMargins(0, 0, 0, 0);
  fh->setSpacing(6);
  folder_->setParent(folder_box);
  fh->addWidget(folder_, 1);
  folders_ = new kit::DropdownButton("sd-folders", "Choose", folder_box);
  folders_->setFixedHeight(36);
  QPointer<kit::TextInput> weak_folder = folder_;
  // The folder list is made off the UI thread as the dialog opens, from the
  // library's index: a large library takes a while to go through.
  folder_paths_task_ = kit::deliver_to(
      this, core::db_runtime().spawn_blocking_read([store = core::saved_queries_path()] {
        return core::saved_index_folders(*core::saved_index(*store));
      }),
      [this](auto& done) {
        // On an error the list stays unset, which differs from an empty list: the menu then makes
        // it itself when opened.
        if (!done.error()) folder_paths_ = done.take();
      });
  QPointer<SaveDialog> self = this;
  // Runs when the menu is asked for, not here, so it sees the folder list as it is by then. The
  // pointers are guarded because the builder and the entries it returns are kept outside this
  // function: an entry triggered after the field is gone does nothing.
  folders_->set_menu_builder([weak_folder, self] {
    std::vector<kit::MenuEntry> entries;
    // Makes the action for one entry, which puts the full path in the folder field. The text stays
    // editable, so a new subfolder can be typed after it.
    auto pick = [weak_folder](const std::string& path) {
      return [weak_folder, path] {
        if (weak_folder) weak_folder->setText(q(path));
      };
    };
    kit::MenuEntry top;
    top.label = "Top level";
    top.on_trigger = pick("");
    entries.push_back(top);
    // Asked before the list came: it is made here, once.
    if (self && !self->folder_paths_) {
      self->folder_paths_task_.cancel();
      self->folder_paths_ = core::saved_library_tree(*core::saved_queries_path());
    }
    const std::vector<std::string> paths = self ? *self->folder_paths_ : std::vector<std::string>{};
    if (paths.empty()) {
      kit::MenuEntry none;
      none.label = "No folders yet: type a new path";
      none.disabled = true;
      entries.push_back(none);
    }
    for (const auto& p : paths) {
      kit::MenuEntry e;
      // Depth is the number of slashes, and the label is the last segment, indented by three
      // spaces a level. "reports/sales/eu" has two slashes, so it shows as six spaces and "eu",
      // while picking it fills in the whole path.
      const auto depth = static_cast<int>(std::count(p.begin(), p.end(), '/'));
      const size_t slash = p.rfind('/');
      e.label = QString(depth * 3, ' ') + q(slash == std::string::npos ? p : p.substr(slash + 1));
      e.on_trigger = pick(p);
      entries.push_back(std::move(e));
    }
    return entries;
  });
  fh->addWidget(folders_);
  add_row(v, "Folder", folder_box);
}

// Whether the query remembers its database, and in update mode whether it
// is saved as a new one.
void SaveDialog::build_checks(QVBoxLayout* v) {
  auto* checks = new QWidget(this);
  auto* cv = new QVBoxLayout(checks);
  cv->setContentsMargins(0, 0, 0, 0);
  cv->setSpacing(2);
  db_row_ = form_field_row("sd-db", {}, false, false, checks);
  cv->addWidget(db_row_);
  connect(db_row_, &QAbstractButton::clicked, this, [this] {
    // The row looks disabled without a database but still sends clicks, so they are dropped here.
    if (context_.database.empty()) return;
    remember_database_ = !remember_database_;
    render();
  });
  // new_row_ is made in update mode only, so render() tests it before use.
  if (update_mode()) {
    new_row_ =
        form_field_row("sd-new", "Save as a new query (keep the original)", false, false, checks);
    cv->addWidget(new_row_);
    connect(new_row_, &QAbstractButton::clicked, this, [this] {
      // Flips the outcome without touching the fields; render() then changes the note and the
      // button between "Update" and "Save".
      save_as_new_ = !save_as_new_;
      render();
    });
  }
  add_row(v, {}, checks);
}

// The first 40 lines of the SQL, and the parameters it asks for.
void SaveDialog::build_preview(QVBoxLayout* v) {
  std::vector<std::string> lines;
  {
    size_t start = 0;
    // Stops at 40 lines, so a very long script is not split to its end. As "<=" allows one pass at
    // the end of the text, a final line feed yields a last empty line.
    while (start <= sql_.size() && lines.size() < 40) {
      size_t lf = sql_.find('\n', start);
      if (lf == std::string::npos) lf = sql_.size();
      std::string line = sql_.substr(start, lf - start);
      // Drops the carriage return of a CRLF line ending, which would otherwise stay in the label's
      // text.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      start = lf + 1;
    }
  }
  auto* scroll = new QScrollArea(this);
  // restyle() finds the area by this name and uses it again in the style sheet selector, so a
  // rename has to reach all three places.
  scroll->setObjectName("sd-sql");
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(110);
  scroll->setFrameShape(QFrame::NoFrame);
  preview_ = plain_label("sd-sql-text", q(join(lines, "\n")), 11.5, scroll);
  preview_->setFont(kit::mono_font(11.5));
  preview_->setContentsMargins(8, 8, 8, 8);
  preview_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  scroll->setWidget(preview_);
  v->addWidget(scroll);

  const auto names = core::sql::saved_query_parameters(sql_);
  params_ = plain_label("sd-params", {}, 11.5, this);
  if (!names.empty()) {
    std::vector<std::string> shown;
    // Shown with a colon before each name: "from" and "to" read "Asks for :from, :to each time it
    // runs."
    for (const auto& n : names) shown.push_back(":" + n);
    params_->setText(q("Asks for " + join(shown, ", ") + " each time it runs."));
  }
  params_->setVisible(!names.empty());
  v->addWidget(params_);
}

// The error line, the note and Cancel / Save.
void SaveDialog::build_footer(QVBoxLayout* v) {
  error_label_ = plain_label("sd-error", {}, 12, this);
  error_label_->setWordWrap(true);
  // Hidden until render() finds a message in error_.
  error_label_->hide();
  v->addWidget(error_label_);

  auto* footer = new QWidget(this);
  footer->setObjectName("sd-footer");
  auto* f = new QHBoxLayout(footer);
  f->setContentsMargins(0, 4, 0, 0);
  f->setSpacing(8);
  note_ = plain_label("sd-note", {}, 11, footer);
  note_->setMinimumWidth(0);
  f->addWidget(note_, 1);
  auto* cancel = widgets::text_button("sd-cancel", "Cancel", footer);
  cancel->style().height = 36;
  cancel->updateGeometry();
  f->addWidget(cancel);
  auto* ok = widgets::primary_button("sd-save", "Save", PaletteToken::Accent,
                                     theme::Hsla{0, 0, 1, 1}, footer);
  ok->style().height = 36;
  ok->updateGeometry();
  // Kept so that render() can relabel the button when the mode changes.
  save_button_ = ok;
  f->addWidget(ok);
  v->addWidget(footer);
  connect(cancel, &QAbstractButton::clicked, this, [this] { dismiss(); });
  connect(ok, &QAbstractButton::clicked, this, [this] { save(); });
}

void SaveDialog::restyle() {
  title_->setStyleSheet("color: " + css(PaletteToken::Text) + ";");
  for (auto* l : labels_) l->setStyleSheet("color: " + css(PaletteToken::TextMuted) + ";");
  preview_->setStyleSheet("color: " + css(PaletteToken::TextMuted) +
                          "; background: " + css(PaletteToken::BgInput) + ";");
  if (auto* s = findChild<QScrollArea*>("sd-sql")) {
    s->setStyleSheet("QScrollArea#sd-sql { border: 1px solid " + css(PaletteToken::Border) +
                     "; border-radius: 6px; background: " + css(PaletteToken::BgInput) + "; }");
  }
  params_->setStyleSheet("color: " + css(PaletteToken::TextDim) + ";");
  error_label_->setStyleSheet("color: " + css(PaletteToken::Danger) + ";");
  note_->setStyleSheet("color: " + css(PaletteToken::TextDim) + ";");
}

// Brings the widgets in line with this_connection_, remember_database_, save_as_new_ and error_.
// The text fields are left alone, so calling it does not lose typed input. Code that changes one
// of those members must call it for the change to show.
void SaveDialog::render() {
  // The scope options are rebuilt with their selection.
  delete scope_->layout();
  // Direct children only: deleting a child deletes its own children too, so a recursive list would
  // contain pointers already freed by the time the loop reached them.
  for (auto* c : scope_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete c;
  auto* h = new QHBoxLayout(scope_);
  h->setContentsMargins(0, 0, 0, 0);
  auto* control = widgets::segmented_control(scope_);
  auto* global =
      widgets::segmented_option("sd-global", "All connections", !this_connection_, 36, control);
  auto* own = widgets::segmented_option("sd-conn", q("Only " + context_.connection_name),
                                        this_connection_, 36, control);
  control->add_option(global);
  control->add_option(own);
  connect(global, &QAbstractButton::clicked, this, [this] {
    this_connection_ = false;
    // Queued because render() deletes the option whose click is being handled. Called directly, it
    // would destroy the sender while its signal is still running.
    QMetaObject::invokeMethod(
        this, [this] { render(); }, Qt::QueuedConnection);
  });
  connect(own, &QAbstractButton::clicked, this, [this] {
    this_connection_ = true;
    QMetaObject::invokeMethod(
        this, [this] { render(); }, Qt::QueuedConnection);
  });
  h->addWidget(control);
  h->addStretch(1);

  const bool has_db = !context_.database.empty();
  // The name appears quoted as the connection's dialect writes it; save() stores the unquoted
  // name.
  const std::string database = core::dialect(context_.driver).quote(context_.database);
  db_row_->set_state(
      has_db ? q("Open on database " + database) : QString("Remember the database (none selected)"),
      has_db && remember_database_, !has_db);
  if (new_row_) new_row_->set_state(new_row_->text(), save_as_new_, false);
  const bool updating = update_mode() && !save_as_new_;
  note_->setText(updating ? q("Updates \u201c" + bound_query_->name + "\u201d")
                          : QString("Saved on this computer only"));
  if (auto* b = qobject_cast<widgets::Element*>(save_button_)) {
    b->set_label(updating ? "Update" : "Save");
  }
  error_label_->setVisible(error_.has_value());
  if (error_) error_label_->setText(q(*error_));
}

// Reads the form, builds the whole record and starts the background write. It returns at once, and
// saved() finishes the work. Calls are ignored while a write is under way or after the dialog was
// dismissed, so pressing Return twice does not store two queries.
void SaveDialog::save() {
  if (done_ || saving_) return;
  const std::string name(core::trim_unicode(name_->text().toStdString()));
  const std::string folder = core::normalize_folder_path(folder_->text().toStdString());
  const bool updating = bound_query_ && !save_as_new_;
  // An update starts from a copy of the bound record, so its id and the fields the form does not
  // show carry over. Saving as new starts from a fresh record, which leaves the original as it
  // was.
  core::SavedQuery record = updating ? *bound_query_ : core::new_saved_query();
  // A name of nothing but blanks counts as empty and is replaced by the SQL preview. This is a
  // base only: the stored name is settled in the background step.
  const std::string base = name.empty() ? base_from_sql(sql_) : name;
  record.folder = folder;
  record.sql = sql_;
  record.description = std::string(core::trim_unicode(description_->text().toStdString()));
  record.tags = split_tags(tags_->text().toStdString());
  if (this_connection_) {
    record.connection_id = context_.connection_id;
    record.connection_name = context_.connection_name;
  } else {
    // Reset explicitly, since an update begins with the connection the bound query had; without
    // this, choosing "All connections" would not take effect.
    record.connection_id.reset();
    record.connection_name.reset();
  }
  if (remember_database_ && !context_.database.empty()) {
    record.database = context_.database;
  } else {
    // Likewise clears a database copied from the bound query when the option is off or the tab has
    // none.
    record.database.reset();
  }
  // Written off the UI thread; the dialog stays until the library has it, and
  // a failure is shown in it.
  saving_ = true;
  change_library(
      this,
      // The name is made unique, and what runs and favourites made of the
      // query meanwhile is kept, against the library as the save finds it:
      // off the UI thread, which a large library would hold up.
      [record = std::move(record), base, updating](core::SavedStore& s) mutable {
        if (updating) {
          // The copy in the record dates from when the dialog opened. If the query was run five
          // more times since, the count is taken from the store, not set back; if it is no longer
          // found there, the copied values stand.
          if (auto now = core::saved_query_by_id(s, record.id)) {
            record.run_count = now->run_count;
            record.last_run = now->last_run;
            record.favorite = now->favorite;
          }
        }
        {
          // The shared lock covers reading the list of queries for the name check, and the inner
          // block releases it before saved_add_query is called.
          std::shared_lock lock(s.document_mutex);
          record.name =
              core::unique_saved_query_name(s.document.queries, base, record.folder, record.id);
        }
        return core::saved_add_query(s, std::move(record));
      },
      [this](const core::Expected<core::SavedQuery, std::string>& stored) { saved(stored); });
}

// Back on the dialog with the stored record or an error. The saving flag is cleared first, so that
// after a failure the user can correct the form and try again. If the dialog was dismissed during
// the write, the result is dropped here: no tab is changed and no notice is shown.
void SaveDialog::saved(const core::Expected<core::SavedQuery, std::string>& stored) {
  saving_ = false;
  if (done_) return;
  if (!stored) {
    error_ = stored.error();
    render();
    return;
  }
  // An update may rename the query: the other tabs showing it follow.
  if (bound_query_ && bound_query_->id == stored->id) {
    follow_saved_query_rename(stored->id, bound_query_->name, stored->name);
  }
  if (target_ && target_->tab_id) {
    // Binds the tab to the stored query, so opening the dialog from it again finds that query and
    // offers an update. The title is applied separately, as the tab may have closed during the
    // write or the target may carry no callback.
    set_tab_saved_id(target_->tab_id, stored->id);
    if (target_->tab && target_->apply_saved_title) target_->apply_saved_title(stored->name);
  }
  // Uses the stored name, which can differ from the typed one after being made unique.
  std::string told = "Saved \u201c" + stored->name + "\u201d";
  if (!stored->folder.empty()) told += " in " + stored->folder;
  host_->notify(told);
  dismiss();
}

// Reached from Cancel and from a finished save; the flag makes a second call harmless. Deletion is
// deferred because Cancel's click handler is still running on a child of this dialog.
void SaveDialog::dismiss() {
  if (done_) return;
  done_ = true;
  hide();
  deleteLater();
}

// Creates the dialog and asks the host to show it, passing the name field along with it. The
// returned pointer must not be kept beyond dismiss(), which schedules the dialog's deletion.
SaveDialog* save_dialog_new(view_api::ViewHost& host, std::string sql, SaveContext context,
                            std::optional<SaveTarget> target,
                            std::optional<std::string> initial_folder) {
  auto* dialog =
      new SaveDialog(host, std::move(sql), std::move(context), std::move(target), initial_folder);
  host.request_modal(view_api::ModalRequest::hosted(dialog, dialog->name_input(), 560));
  return dialog;
}

}  // namespace quarn::saved
