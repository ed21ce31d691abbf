// The Schedules tab: its operations on the view (every store operation runs
// on the blocking pool and lands when it returns; a list older than the
// latest request is dropped) and its widget tree.
#include "src/backup/schedules_tab.h"

#include <QEasingCurve>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <functional>
#include <map>

#include "core/backup/names.h"
#include "core/backup/repeat.h"
#include "core/backup/schedule.h"
#include "core/backup/scheduled_task.h"
#include "core/runtime.h"
#include "core/tracked_file.h"
#include "src/backup/backup_view.h"
#include "src/backup/folder_start.h"
#include "src/backup/rows_in_sight.h"
#include "src/backup/scheduler.h"
#include "src/kit/controls.h"
#include "src/kit/icons.h"
#include "src/kit/theme.h"
#include "src/theme/ui.h"
#include "src/view_api/view_host.h"
#include "src/view_api/widgets.h"

namespace quarn::backup {

namespace fs = std::filesystem;
using theme::PaletteToken;
using T = PaletteToken;
using widgets::Tint;

namespace {

// The list and the ids from one and the same read, kept together so that the UI thread replaces
// both in one step.
struct Loaded {
  std::vector<core::Schedule> list;
  std::set<std::string> elsewhere;
};

// The list and the schedules another process runs: a last run recorded as
// running counts only while its lock is held (asked without taking it).
Loaded load_with_probe() {
  Loaded r;
  r.list = core::load_schedules();
  for (const auto& s : r.list) {
    // The lock probe stands last, so it is skipped unless the stored state is Running and
    // is_schedule_running() is false. Runs of this process are left out here because
    // schedules_tick() finds them through their jobs.
    if (s.last && s.last->status == core::RunStatus::Running && !core::is_schedule_running(s.id) &&
        core::schedule_lock_held(s.id)) {
      r.elsewhere.insert(s.id);
    }
  }
  return r;
}

// What a store change brings back to the UI thread: its own outcome and a list read straight after
// it, so showing the effect needs no second trip.
struct Changed {
  core::Status status;
  Loaded loaded;
};

// Whole minutes since the clock's epoch. Rounding down gives 12:00:00 and 12:00:59 the same
// number, so schedules_tick() sees a new value once a minute.
int64_t minute_now() {
  return std::chrono::floor<std::chrono::minutes>(core::schedule_now()).time_since_epoch().count();
}

}  // namespace

// ---- Operations ----------------------------------------------------------------

void BackupView::make_schedule_inputs() {
  // The index ties these arrays to schedule_inputs_, to the fields below, to the texts in
  // open_schedule_editor() and to the numbers used in editor_card(): 0 name, 1 date, 2 time, 3
  // minute, 4 day, 5 keep. A change of order has to be made in each of those places.
  const char* ids[] = {"e-name", "e-date", "e-time", "e-minute", "e-day", "e-keep"};
  const char* holders[] = {"Schedule name", "YYYY-MM-DD", "HH:MM", "0–59", "1–31", "all"};
  for (size_t i = 0; i < schedule_inputs_.size(); ++i) {
    auto* in = new kit::TextInput(ids[i], QString::fromUtf8(holders[i]), this);
    // Hidden until sized() moves it into the editor card and shows it there.
    in->hide();
    schedule_inputs_[i] = in;
    connect(in, &QLineEdit::textChanged, this, [this, i](const QString& t) {
      // With no editor open there is no form to write into, and the text is dropped.
      if (!s_.schedule_editor) return;
      auto& f = *s_.schedule_editor;
      std::string* fields[] = {&f.name, &f.date, &f.time, &f.minute, &f.day, &f.keep};
      *fields[i] = t.toStdString();
      changed();
    });
  }
}

void BackupView::apply_schedules(uint64_t request, std::vector<core::Schedule> list,
                                 std::set<std::string> elsewhere) {
  // If reload 7 is still out when reload 8 is asked for, the answer to 7 stops here, whichever of
  // the two lands first.
  if (request != s_.schedules_request) return;
  // The same list draws nothing anew: a press on a card is not lost to a
  // redraw every 13th tick.
  if (list == s_.schedules && elsewhere == s_.schedules_running_elsewhere) return;
  s_.schedules = std::move(list);
  s_.schedules_running_elsewhere = std::move(elsewhere);
  changed();
}

void BackupView::reload_schedules() {
  // Raised on the UI thread and captured by value, so the answer can be compared with whatever
  // number is current when it lands.
  const uint64_t request = ++s_.schedules_request;
  keep(core::db_runtime().spawn_blocking([] { return load_with_probe(); }),
       [this, request](const core::Task<Loaded>& t) {
         // A failed read leaves the shown list as it was, and a later tick reads again.
         if (t.error()) return;
         Loaded r = t.get();
         apply_schedules(request, std::move(r.list), std::move(r.elsewhere));
       });
}

// The counter is raised before it is tested: from 0 the first reload comes on the 13th call, while
// a count of 12 makes the very next call reload. After that the running jobs are collected, and
// the view is redrawn when that map or the minute differs from the last call.
void BackupView::schedules_tick() {
  // Every 13th tick the list is read again; "s-run" sets the count to 12.
  if (++s_.schedule_tick % 13 == 0) reload_schedules();
  // Jobs of this process are looked up in memory, never per paint.
  std::map<std::string, std::shared_ptr<core::BackupJob>> jobs;
  for (const auto& s : s_.schedules) {
    // A finished job is left out even if it can still be looked up. The new map then differs from
    // the stored one, and the redraw takes the watch button off the card.
    if (auto job = core::running_job_for_schedule(s.id); job && !job_finished(*job)) {
      jobs.emplace(s.id, std::move(job));
    }
  }
  const int64_t minute = minute_now();
  // The maps are compared by job pointer as well as by id, so a second run of the same schedule
  // counts as a change. The minute belongs to the test because the cards show texts worked out
  // from the current time.
  if (jobs != s_.schedule_jobs || minute != s_.schedules_minute) {
    s_.schedule_jobs = std::move(jobs);
    s_.schedules_minute = minute;
    changed();
  }
}

// Makes a draft from the selection on the Back Up tab and passes it to the editor. Nothing is
// stored until save_schedule_form() runs.
void BackupView::new_schedule_from_selection() {
  const auto connection = find_connection_by_id(s_.source_connection_id);
  const auto scope = selected_scope(s_);
  if (!connection || !scope) {
    // Both missing pieces are chosen on the Back Up tab, so the user is taken there along with the
    // notice.
    s_.tab = BackupTab::BackUp;
    if (host_) host_->notify("Pick a connection and what to back up, then press Schedule…");
    changed();
    return;
  }
  core::Schedule s = core::new_schedule();
  s.name = connection->name + " · " + core::scope_label(*scope);
  s.connection_id = connection->id;
  s.connection_name = connection->name;
  s.folder = s_.destination;
  s.options = s_.dump_options;
  s.scope = *scope;
  open_schedule_editor(std::move(s), false);
}

// Replaces whatever editor was open with a form for the given schedule, new or stored. The form
// holds texts, so the same six strings have to be copied into the input widgets, which don't read
// the form by themselves.
void BackupView::open_schedule_editor(core::Schedule schedule, bool editing) {
  const core::LocalZone zone = core::LocalZone::current();
  s_.schedule_editor =
      core::schedule_form_for(schedule, editing, zone.to_local(core::schedule_now()));
  const auto& f = *s_.schedule_editor;
  const std::string texts[] = {f.name, f.date, f.time, f.minute, f.day, f.keep};
  for (size_t i = 0; i < schedule_inputs_.size(); ++i) {
    // Without the blocker each setText() would reach the textChanged handler, which would write
    // the text back into the form and call changed(), up to six times for one opening.
    QSignalBlocker quiet(schedule_inputs_[i]);
    schedule_inputs_[i]->setText(QString::fromStdString(texts[i]));
  }
  s_.tab = BackupTab::Schedules;
  reload_schedules();
  changed();
}

// Reads the schedule from the store instead of taking it from the shown list, which can be several
// ticks old. If it was deleted meanwhile, the result is empty and no editor opens.
void BackupView::edit_schedule(const std::string& id) {
  keep(core::db_runtime().spawn_blocking([id] { return core::find_schedule(id); }),
       [this](const core::Task<std::optional<core::Schedule>>& t) {
         if (t.error() || !t.get()) return;
         open_schedule_editor(*t.get(), true);
       });
}

// Drops the form and its unsaved texts; the store isn't touched.
void BackupView::cancel_schedule_editor() {
  s_.schedule_editor.reset();
  changed();
}

// Changes the kind alone. The other fields keep their texts, so going from Daily to Hourly and
// back finds the time as it was typed.
void BackupView::set_editor_kind(core::RepeatKind kind) {
  if (s_.schedule_editor) s_.schedule_editor->kind = kind;
  changed();
}

void BackupView::toggle_editor_weekday(uint32_t day) {
  if (s_.schedule_editor) {
    auto& days = s_.schedule_editor->weekdays;
    // erase() returns how many entries it removed: 1 means the day was on and is now off, 0 means
    // it was off and has to be inserted.
    if (!days.erase(day)) days.insert(day);
  }
  changed();
}

// Copies connection, scope, folder and options into the open draft. The name, the repeat settings
// and the keep count stay as the form has them.
void BackupView::use_backup_selection() {
  const auto connection = find_connection_by_id(s_.source_connection_id);
  const auto scope = selected_scope(s_);
  // Unlike new_schedule_from_selection(), this doesn't switch tabs, so an open editor stays in
  // view with its draft unchanged.
  if (!connection || !scope) {
    if (host_) host_->notify("Nothing is selected on the Back Up tab.");
    changed();
    return;
  }
  if (s_.schedule_editor) {
    auto& d = s_.schedule_editor->draft;
    d.connection_id = connection->id;
    d.connection_name = connection->name;
    d.scope = *scope;
    d.folder = s_.destination;
    d.options = s_.dump_options;
  }
  changed();
}

void BackupView::choose_schedule_folder() {
  // The drafted folder is listed first and the Back Up tab's destination second; with no editor
  // the first is an empty path.
  const fs::path drafted = s_.schedule_editor ? s_.schedule_editor->draft.folder : fs::path();
  auto* d =
      new QFileDialog(this, "Choose a folder", folder_dialog_start({drafted, s_.destination}));
  d->setObjectName("e-pick-dialog");
  d->setFileMode(QFileDialog::Directory);
  d->setOption(QFileDialog::ShowDirsOnly, true);
  d->setOption(QFileDialog::DontUseNativeDialog, true);
  d->setLabelText(QFileDialog::Accept, "Use Folder");
  // open() returns at once and nothing here keeps the dialog, so it has to delete itself when it
  // closes, whether a folder was picked or not.
  d->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<BackupView> guard(this);
  connect(d, &QFileDialog::filesSelected, this, [guard](const QStringList& paths) {
    if (guard && !paths.isEmpty() && !paths.front().isEmpty()) {
      guard->schedule_folder_picked(fs::path(paths.front().toStdString()));
    }
  });
  d->open();
}

// If the editor has gone by the time a folder is picked, for instance because a save has just
// returned, the pick is dropped.
void BackupView::schedule_folder_picked(const fs::path& folder) {
  if (s_.schedule_editor) s_.schedule_editor->draft.folder = folder;
  changed();
}

// Reads the form again with the current time and zone, as the reading that enabled the button
// dates from the last redraw. A form that can't be read now gives a notice and the editor stays
// open.
void BackupView::save_schedule_form() {
  const core::LocalZone zone = core::LocalZone::current();
  auto read = core::read_schedule_form(s_.schedule_editor, core::schedule_now(), zone);
  if (!read) {
    if (host_) host_->notify(read.error());
    changed();
    return;
  }
  // The id and the name travel with the callback, because the editor may hold another schedule, or
  // none, when the save returns.
  const std::string editor_id = read->id;
  change_schedules([schedule = *read] { return core::save_schedule(schedule); },
                   [this, editor_id, name = read->name](const core::Status& status) {
                     if (!status) {
                       if (host_) host_->notify(status.error());
                       changed();
                       // Returning false makes change_schedules() stop before it applies a list.
                       // The editor stays open with its texts, so the user can correct them and
                       // save again.
                       return false;
                     }
                     // The editor that was saved closes; one opened since stays.
                     if (s_.schedule_editor && s_.schedule_editor->draft.id == editor_id) {
                       s_.schedule_editor.reset();
                       changed();
                     }
                     std::string text = "Saved \u201c" + name + "\u201d.";
                     // The hint is also added while the status is unknown: before the first answer
                     // the optional is empty, which counts as not installed.
                     if (!(s_.background_task_status && s_.background_task_status->installed)) {
                       text += " It runs while Quarn is open.";
                     }
                     if (host_) host_->notify(text);
                     return true;
                   });
}

// The shared path of saving, switching and deleting. change runs on the blocking pool and the list
// is read right after it in the same job; done then gets the outcome on the UI thread, shows its
// notices and returns whether the list is to be refreshed.
void BackupView::change_schedules(std::function<core::Status()> change,
                                  std::function<bool(const core::Status&)> done) {
  // A change takes a number just as a reload does, so a list asked for before the change but
  // landing after it can't bring the old state back.
  const uint64_t request = ++s_.schedules_request;
  keep(core::db_runtime().spawn_blocking([change = std::move(change)] {
    // change() has to run before the read below, or the list would lack its effect.
    Changed c{change(), {}};
    c.loaded = load_with_probe();
    return c;
  }),
       [this, request, done = std::move(done)](const core::Task<Changed>& t) {
         // The task itself failed, so there is no status to give to done, and the change may or
         // may not have reached the store. A fresh read shows which.
         if (t.error()) {
           if (host_) host_->notify(t.error_message());
           reload_schedules();
           return;
         }
         Changed c = t.get();
         if (!done(c.status)) return;
         // Say changes 4 and 5 are both out. When 4 lands, 5 is current, so its list may predate
         // the other change and reload 6 is asked for. When 5 lands it finds 6 current and asks
         // for 7; the answer to 6 is dropped and 7 is the list applied.
         if (request == s_.schedules_request) {
           apply_schedules(request, std::move(c.loaded.list), std::move(c.loaded.elsewhere));
         } else {
           reload_schedules();
         }
       });
}

// The callback returns true on failure too, so the list read after the attempt goes on to the
// usual refresh.
void BackupView::set_schedule_on(const std::string& id, bool on) {
  change_schedules([id, on] { return core::set_schedule_enabled(id, on); },
                   [this](const core::Status& status) {
                     if (!status && host_) host_->notify(status.error());
                     return true;
                   });
}

// Deleting takes two presses with the same id: the first stores it in pending_delete_id, the
// second deletes. Pressing on A and then on B arms B and deletes nothing, after which A needs two
// presses again.
void BackupView::delete_schedule_action(const std::string& id) {
  if (s_.pending_delete_id != id) {
    s_.pending_delete_id = id;
    reload_schedules();
    changed();
    return;
  }
  // Disarmed before the change is sent, so another press while it is under way arms the schedule
  // again and doesn't send a second delete.
  s_.pending_delete_id.reset();
  change_schedules([id] { return core::delete_schedule(id); },
                   [this](const core::Status& status) {
                     if (host_) {
                       host_->notify(status ? std::string("Schedule deleted. Its dumps were kept.")
                                            : status.error());
                     }
                     return true;
                   });
  changed();
}

// The run belongs to the application object and not to this view, so it goes on if the view is
// deleted; the callback then finds a null pointer and does nothing. Being forced and Manual, it
// also shows a notice when the claim is refused.
void BackupView::run_schedule_now(const std::string& id) {
  QPointer<BackupView> self(this);
  run_schedule_in_app(store_, QPointer<QWidget>(window()), id, true, core::RunSource::Manual,
                      [self] {
                        if (!self) return;
                        self->reload_schedules();
                        self->reload_history();
                        self->changed();
                      });
  // The next tick reads the list again, so the card turns to "running now"
  // as soon as the run holds the schedule.
  s_.schedule_tick = 12;
}

// Reached from the watch button of a card, with the job found by schedules_tick(). It takes the
// place of whatever backup_job held, and the Back Up tab opens with the log closed.
void BackupView::watch_schedule(std::shared_ptr<core::BackupJob> job) {
  s_.backup_job = std::move(job);
  s_.job_log_open = false;
  s_.tab = BackupTab::BackUp;
  changed();
}

// A failed query is stored as a status that isn't installed. Were it left empty, the header would
// go on saying "Checking…".
void BackupView::query_background_task() {
  keep(core::db_runtime().spawn_blocking([] { return core::query_scheduled_task(); }),
       [this](const core::Task<core::ScheduledTaskStatus>& t) {
         s_.background_task_status =
             t.error() ? core::ScheduledTaskStatus{"Not installed", false, false} : t.get();
         changed();
       });
}

// Installs or removes the timer on the blocking pool, one change at a time: while
// background_change_running is set, further presses are ignored. The redraw at the end of this
// method brings up the loader before the answer is there.
void BackupView::change_background_task(bool on) {
  if (s_.background_change_running) return;
  s_.background_change_running = true;
  struct Outcome {
    core::Expected<std::string> change = std::string();
    core::ScheduledTaskStatus status;
  };
  // The removal runs whatever the status said: one that could not be read
  // must not leave a timer behind.
  keep(core::db_runtime().spawn_blocking([on] {
    Outcome o;
    o.change = on ? core::register_scheduled_task() : core::remove_scheduled_task();
    // The status is asked for again only after a change that worked. After a failed one it keeps
    // its default value, which the callback doesn't store, so the last known state stays on show.
    if (o.change) o.status = core::query_scheduled_task();
    return o;
  }),
       [this, on](const core::Task<Outcome>& t) {
         // Cleared before the outcome is looked at, so a failed change leaves the switch usable.
         s_.background_change_running = false;
         if (t.error()) {
           if (host_) host_->notify(t.error_message());
         } else if (const Outcome& o = t.get(); !o.change) {
           if (host_) host_->notify("Couldn't change the background timer: " + o.change.error());
         } else {
           s_.background_task_status = o.status;
           if (host_) {
             host_->notify(on ? "Schedules now also run when Quarn is closed (" + *o.change + ")."
                              : std::string("Schedules run only while Quarn is open."));
           }
         }
         changed();
       });
  changed();
}

// ---- Drawing -------------------------------------------------------------------

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
// rid("sched", 3) gives "sched3". The number is the position in the list, so the same name can
// stand for another schedule after a reload.
QString rid(const char* name, uint64_t index) { return QString(name) + QString::number(index); }

// Grey stands in when no theme is installed, so the widgets can be built without one. alpha
// replaces the alpha of the theme colour and isn't multiplied with it.
QColor tok(PaletteToken t, double alpha = 1.0) {
  QColor c = theme::ui_installed() ? theme::ui_global().qcolor(t) : QColor(Qt::gray);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// A rounded panel for cards and icon backgrounds. It holds finished colours and not palette
// tokens, so new theme colours show once the box is built again.
class Box : public QWidget {
 public:
  Box(QWidget* parent, QColor bg, std::optional<QColor> border, double radius)
      : QWidget(parent), bg_(bg), border_(border), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 1 px pen lies half on each side of its path, so the path is drawn in by half a pixel to
    // keep the border inside the widget. In a box of 100 by 52 it runs from 0.5 to 99.5 across and
    // from 0.5 to 51.5 down.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(border_ ? QPen(*border_, 1) : Qt::NoPen);
    p.setBrush(bg_);
    p.drawRoundedRect(r, radius_, radius_);
  }

 private:
  QColor bg_;
  std::optional<QColor> border_;
  double radius_;
};

// One line cut with "…"; text() stays whole.
class Line : public QLabel {
 public:
  using QLabel::QLabel;
  // With a minimum width of 0 a layout may make the label narrower than its text. QLabel's own
  // hint would hold the text's width and push the neighbours aside.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(rect(), static_cast<int>(alignment()) | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), Qt::ElideRight, width()));
  }
};

QLabel* text(QWidget* parent, const QString& t, double px, PaletteToken color, int weight = 400,
             bool grows = true) {
  // A word that keeps its width is a plain label: only growing texts are cut.
  QLabel* l = grows ? new Line(t, parent) : new QLabel(t, parent);
  l->setFont(kit::ui_font(px, weight));
  // Names, folders and error texts pass through here; as plain text, a "<" in them is shown and
  // not read as markup.
  l->setTextFormat(Qt::PlainText);
  // The application's style sheet would win over a palette alone.
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(tok(color).name()));
  // Line paints with the palette's WindowText colour and doesn't use the style sheet's, so the
  // colour has to be set in both.
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, tok(color));
  l->setPalette(pal);
  l->setSizePolicy(grows ? QSizePolicy::Ignored : QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Has to come after setFont(), as the width is measured in the label's current font.
  if (!grows) l->setFixedWidth(l->fontMetrics().horizontalAdvance(t) + 2);
  return l;
}

QHBoxLayout* hbox(QWidget* w, int margin_x, int gap) {
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(margin_x, 0, margin_x, 0);
  h->setSpacing(gap);
  return h;
}

// Takes the bare name, so "folder" becomes "icons/folder.svg"; the button helpers used below are
// given the whole path.
QWidget* icon(QWidget* parent, const char* name, double px, PaletteToken color) {
  return widgets::sized_icon(QString("icons/") + name + ".svg", px, Tint(color), parent);
}

// The effect dims the widget together with its children. setGraphicsEffect() takes ownership, so
// nothing has to be kept or deleted here.
void fade(QWidget* w, double opacity) {
  auto* e = new QGraphicsOpacityEffect(w);
  e->setOpacity(opacity);
  w->setGraphicsEffect(e);
}

// ctx limits the life of the connection: when it is deleted Qt disconnects the handler, which is
// why handlers can hold a plain pointer to the view as long as that same view is passed as ctx.
template <class W, class F>
void on_click(W* w, QObject* ctx, F f) {
  QObject::connect(w, &QAbstractButton::clicked, ctx, [f = std::move(f)] { f(); });
}

PaletteToken tone_token(core::StatusTone t) {
  // Without a default case, compilers can warn about a tone that was added but not mapped. The
  // return after the switch covers a value outside the enumerators.
  switch (t) {
    case core::StatusTone::Accent:
      return T::Accent;
    case core::StatusTone::Dim:
      return T::TextDim;
    case core::StatusTone::Success:
      return T::Success;
    case core::StatusTone::Danger:
      return T::Danger;
    case core::StatusTone::Warning:
      return T::Warning;
  }
  return T::Accent;
}

// The loader turning in a 0.8 s ease-in-out loop.
class Loader : public QWidget {
 public:
  Loader(QWidget* parent, double px) : QWidget(parent), px_(px) {
    // One spare pixel on each side of the upright icon: a size of 14 gives a widget of 16 by 16.
    setFixedSize(static_cast<int>(px) + 2, static_cast<int>(px) + 2);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    anim_.setStartValue(0.0);
    anim_.setEndValue(360.0);
    anim_.setDuration(800);
    // -1 repeats without end. The animation is a member, so it ends with the widget.
    anim_.setLoopCount(-1);
    anim_.setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(&anim_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    anim_.start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The origin moves to the centre before the rotation, so the icon, drawn from -px_ / 2, turns
    // about its own middle and not about the widget's corner.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(anim_.currentValue().toDouble());
    kit::paint_icon(p, "icons/loader.svg", tok(T::Accent), QRectF(-px_ / 2, -px_ / 2, px_, px_));
  }

 private:
  double px_;
  QVariantAnimation anim_;
};

// editor_card() and schedules_tab() cast this box's layout() to QVBoxLayout without a check, so
// the kind of layout made here has to stay.
QWidget* card_box(QWidget* parent, const QString& id, bool accent_border) {
  auto* c = new Box(parent, tok(T::BgPanel), tok(accent_border ? T::Accent : T::Border), 10);
  c->setObjectName(id);
  auto* l = new QVBoxLayout(c);
  l->setContentsMargins(18, 16, 18, 16);
  l->setSpacing(8);
  return c;
}

QWidget* field_row(QWidget* parent, const char* label, QWidget* control) {
  auto* r = new QWidget(parent);
  auto* h = hbox(r, 0, 12);
  r->setMinimumHeight(30);
  auto* l = text(r, label, 12.5, T::TextMuted, 400, false);
  // Overrides the width text() measured, so that the controls of the form line up: each starts at
  // 80 plus the gap of 12, at x = 92.
  l->setFixedWidth(80);
  h->addWidget(l);
  control->setParent(r);
  h->addWidget(control, 1);
  return r;
}

QWidget* muted(QWidget* parent, const char* t) {
  return text(parent, t, 12.5, T::TextMuted, 400, false);
}

// A short input at its width.
QWidget* sized(kit::TextInput* in, QWidget* parent, int width) {
  in->setParent(parent);
  in->setFixedSize(width, 30);
  in->setFont(kit::ui_font(12.5));
  in->setTextMargins(8, 0, 8, 0);
  // setParent() leaves a widget hidden, and these inputs were hidden when they were made, so each
  // placing has to show them.
  in->show();
  return in;
}

// on_ is fixed at construction, so a press doesn't alter the pill itself. It changes the weekday
// set in the form, which is read when the next pill is built.
class Pill : public QAbstractButton {
 public:
  Pill(QWidget* parent, const QString& id, const QString& label, bool on)
      : QAbstractButton(parent), on_(on) {
    setObjectName(id);
    setText(label);
    setFixedSize(38, 26);
    setFont(kit::ui_font(12, on ? 500 : 400));
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the pill when the pointer enters or leaves; the hover colour below is
    // chosen at paint time and could otherwise be out of date.
    setAttribute(Qt::WA_Hover);
    setAccessibleName(label);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(on_ ? tok(T::Accent) : tok(T::Border), 1));
    p.setBrush(on_            ? tok(T::Accent, 0.16)
               : underMouse() ? tok(T::BgHover)
                              : QColor(Qt::transparent));
    p.drawRoundedRect(r, 6, 6);
    p.setPen(on_ ? tok(T::Accent) : tok(T::TextMuted));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  bool on_;
};

}  // namespace

// arg() applies to the fixed sentence alone, before the two parts are joined, so a "%1" within
// status_text would stay as it is.
QString background_switch_tooltip(const QString& status_text) {
  return status_text + "\n" +
         QString::fromUtf8(
             "Installs one timer of the operating system that checks every %1 "
             "minutes and runs due schedules. Passwords stay in the system "
             "credential store.")
             .arg(core::kScheduledTaskMinutes);
}

namespace {

// Returned without a parent, which schedules_tab() sets. The switch is drawn as on only when a
// status is known and says installed, so it reads as off while the first query is out.
QWidget* header_row(BackupView& v, const BackupViewState& s) {
  auto* r = new QWidget();
  r->setObjectName("s-head");
  auto* h = hbox(r, 0, 10);
  auto* bg = new QWidget(r);
  bg->setObjectName("s-bg");
  auto* bh = hbox(bg, 0, 8);
  const bool on = s.background_task_status && s.background_task_status->installed;
  auto* sw = new kit::Switch("s-bg-switch", bg);
  sw->setChecked(on);
  sw->setAccessibleName(on ? "on" : "off");
  sw->setFixedSize(34, 20);
  bh->addWidget(sw);
  auto* label = text(bg, "Run even when Quarn is closed", 12.5, T::Text, 400, false);
  label->setObjectName("s-bg-label");
  bh->addWidget(label);
  if (s.background_change_running) {
    auto* l = new Loader(bg, 14);
    l->setObjectName("s-bg-busy");
    bh->addWidget(l);
  }
  const QString status = s.background_task_status ? qs(s.background_task_status->text)
                                                  : QString::fromUtf8("Checking…");
  const QString tip = background_switch_tooltip(status);
  bg->setToolTip(tip);
  sw->setToolTip(tip);
  label->setToolTip(tip);
  // The click handler below captures the state as drawn and asks for its opposite, whatever
  // position the switch has moved to by itself.
  BackupView* view = &v;
  // The switch shows the known state; the answer of the change redraws it.
  QObject::connect(sw, &QAbstractButton::clicked, view,
                   [view, on] { view->change_background_task(!on); });
  h->addWidget(bg);
  h->addStretch(1);
  auto* add =
      widgets::icon_text_button("s-new", "icons/plus.svg", "New schedule", Tint(T::Accent), r);
  add->setToolTip("Schedules what's selected on the Back Up tab");
  on_click(add, view, [view] { view->new_schedule_from_selection(); });
  h->addWidget(add);
  return r;
}

// Needs an open editor: s.schedule_editor is dereferenced without a check, and schedules_tab()
// tests it before the call. The six inputs are borrowed from the view and moved into this card
// with their texts, while the other widgets are made anew.
QWidget* editor_card(BackupView& v, const BackupViewState& s,
                     const std::array<kit::TextInput*, 6>& inputs, core::Instant now,
                     const core::LocalZone& zone) {
  const core::ScheduleForm& f = *s.schedule_editor;
  BackupView* view = &v;
  auto* c = card_box(nullptr, "s-editor", true);
  auto* l = static_cast<QVBoxLayout*>(c->layout());
  auto* title = text(c, f.editing ? "Edit schedule" : "New schedule", 14, T::Text, 600);
  title->setObjectName("e-title");
  l->addWidget(title);

  l->addWidget(field_row(c, "Name", sized(inputs[0], c, 10)));
  // sized() fixed the width at 10 by setting both the minimum and the maximum, so both have to be
  // lifted for the name to fill its row. The height of 30 stays fixed.
  inputs[0]->setMinimumWidth(0);
  inputs[0]->setMaximumWidth(QWIDGETSIZE_MAX);

  auto* what = new QWidget(c);
  auto* wh = hbox(what, 0, 8);
  auto* wt = text(what, qs(f.draft.connection_name + " · " + core::scope_label(f.draft.scope)),
                  12.5, T::Text);
  wt->setObjectName("e-what");
  wh->addWidget(wt, 1);
  auto* sel = widgets::icon_text_button("e-sel", "icons/refresh-cw.svg", "Use Back Up selection",
                                        Tint(T::TextMuted), what);
  sel->setToolTip(
      "Replace connection, databases/tables, folder and options with what's selected on the "
      "Back Up tab");
  on_click(sel, view, [view] { view->use_backup_selection(); });
  wh->addWidget(sel);
  l->addWidget(field_row(c, "What", what));

  auto* to = new QWidget(c);
  auto* th = hbox(to, 0, 8);
  th->addWidget(icon(to, "folder", 14, T::TextMuted));
  // The converted text is for display alone. The draft keeps the path itself, so a character lost
  // in the conversion isn't lost from the saved folder.
  auto* folder = text(to, qs(core::path_to_utf8_lossy(f.draft.folder)), 12.5, T::Text);
  folder->setObjectName("e-folder");
  th->addWidget(folder, 1);
  auto* pick = widgets::text_button("e-pick", QString::fromUtf8("Choose…"), to);
  on_click(pick, view, [view] { view->choose_schedule_folder(); });
  th->addWidget(pick);
  l->addWidget(field_row(c, "Save to", to));

  auto* kinds = widgets::segmented_control(c);
  kinds->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  const std::pair<const char*, const char*> options[] = {{"k-once", "Once"},
                                                         {"k-hour", "Hourly"},
                                                         {"k-day", "Daily"},
                                                         {"k-week", "Weekly"},
                                                         {"k-month", "Monthly"}};
  // k serves both as the position in options and as the numeric value of RepeatKind, so the two
  // orders have to agree. A press on the third option, k = 2, sets the kind whose value is 2.
  for (uint8_t k = 0; k < 5; ++k) {
    auto* o = widgets::segmented_option(options[k].first, options[k].second,
                                        static_cast<uint8_t>(f.kind) == k, 30, kinds);
    kinds->add_option(o);
    on_click(o, view, [view, k] { view->set_editor_kind(static_cast<core::RepeatKind>(k)); });
  }
  auto* kind_row = new QWidget(c);
  auto* kh = hbox(kind_row, 0, 0);
  kh->addWidget(kinds);
  kh->addStretch(1);
  l->addWidget(field_row(c, "Repeat", kind_row));

  auto* when = new QWidget(c);
  when->setObjectName("e-when");
  auto* wl = hbox(when, 0, 6);
  // The inputs of the current kind are placed and shown; the others keep their texts outside this
  // row. Input 2, the time, is one widget shared by every kind except Hourly, which asks for a
  // minute alone.
  switch (f.kind) {
    case core::RepeatKind::Once:
      wl->addWidget(sized(inputs[1], when, 120));
      wl->addWidget(muted(when, "at"));
      wl->addWidget(sized(inputs[2], when, 76));
      break;
    case core::RepeatKind::Hourly:
      wl->addWidget(muted(when, "at minute"));
      wl->addWidget(sized(inputs[3], when, 60));
      wl->addWidget(muted(when, "of every hour"));
      break;
    case core::RepeatKind::Daily:
      wl->addWidget(muted(when, "at"));
      wl->addWidget(sized(inputs[2], when, 76));
      break;
    case core::RepeatKind::Weekly: {
      static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
      auto* pills = new QWidget(when);
      auto* ph = hbox(pills, 0, 4);
      // d is the number stored in f.weekdays, counted from 0 for Monday to 6 for Sunday, so the
      // pill "wd2" is Wed.
      for (uint32_t d = 0; d < 7; ++d) {
        auto* p = new Pill(pills, rid("wd", d), kDays[d], f.weekdays.count(d) > 0);
        on_click(p, view, [view, d] { view->toggle_editor_weekday(d); });
        ph->addWidget(p);
      }
      wl->addWidget(pills);
      wl->addSpacing(4);
      wl->addWidget(muted(when, "at"));
      wl->addWidget(sized(inputs[2], when, 76));
      break;
    }
    case core::RepeatKind::Monthly:
      wl->addWidget(muted(when, "on day"));
      wl->addWidget(sized(inputs[4], when, 60));
      wl->addWidget(muted(when, "at"));
      wl->addWidget(sized(inputs[2], when, 76));
      break;
  }
  wl->addStretch(1);
  l->addWidget(field_row(c, "When", when));

  auto* keep = new QWidget(c);
  auto* kh2 = hbox(keep, 0, 8);
  kh2->addWidget(sized(inputs[5], keep, 70));
  auto* tip = new QWidget(keep);
  tip->setObjectName("e-keep-tip");
  auto* tl = hbox(tip, 0, 0);
  tl->addWidget(muted(tip, "newest dumps"));
  tip->setToolTip(
      "Keep only the newest N successful dumps made by this schedule; older ones are deleted "
      "after each successful run. Empty keeps all. Dumps made by hand are never touched.");
  kh2->addWidget(tip);
  kh2->addStretch(1);
  l->addWidget(field_row(c, "Keep", keep));

  // Footer: the preview, Cancel, Save.
  const auto read = core::read_schedule_form(s.schedule_editor, now, zone);
  auto* foot = new QWidget(c);
  auto* fh = hbox(foot, 0, 8);
  auto* preview = new QWidget(foot);
  preview->setObjectName("e-preview");
  auto* pv = hbox(preview, 0, 6);
  // This one reading decides both the preview and the Save button below, so the reason shown here
  // and a disabled button go together.
  if (!read) {
    pv->addWidget(icon(preview, "circle-alert", 14, T::Warning));
    auto* pt = text(preview, qs(read.error()), 12.5, T::Warning);
    pt->setObjectName("e-preview-text");
    pv->addWidget(pt, 1);
  } else {
    pv->addWidget(icon(preview, "calendar-clock", 14, T::TextMuted));
    auto* pt = text(preview, qs(core::schedule_preview(read->repeat, now, zone)), 12.5, T::Text);
    pt->setObjectName("e-preview-text");
    pv->addWidget(pt, 1);
  }
  fh->addWidget(preview, 1);
  auto* cancel = widgets::text_button("e-cancel", "Cancel", foot);
  on_click(cancel, view, [view] { view->cancel_schedule_editor(); });
  fh->addWidget(cancel);
  auto* save = widgets::primary_button("e-save", "Save schedule", Tint(T::Accent),
                                       Tint(theme::Hsla{0, 0, 1, 1}), foot);
  // The click is connected only for a form that can be read. Otherwise the button is disabled as
  // well as dimmed, since the opacity by itself would still let presses through.
  if (read) {
    on_click(save, view, [view] { view->save_schedule_form(); });
  } else {
    save->setEnabled(false);
    fade(save, 0.6);
  }
  fh->addWidget(save);
  l->addWidget(foot);
  return c;
}

// Builds the card at position i, which has to be within s.schedules: the index isn't checked here
// but in the build function of schedules_tab().
QWidget* schedule_card(BackupView& v, const BackupViewState& s, size_t i, core::Instant now,
                       const core::LocalZone& zone) {
  const core::Schedule& sc = s.schedules[i];
  BackupView* view = &v;
  auto job_it = s.schedule_jobs.find(sc.id);
  const bool job_here = job_it != s.schedule_jobs.end();
  // A run in this process has a job that can be opened, while one in another process is known by
  // its id alone. Both count as running, and the controls further down differ: watch button,
  // loader or run button.
  const bool running = job_here || s.schedules_running_elsewhere.count(sc.id) > 0;
  const auto status = core::schedule_status(sc, now, running, zone);
  const PaletteToken colour = tone_token(status.tone);
  // True only for a stored schedule being changed. A new draft has editing unset, so no card gets
  // the accent border for it.
  const bool editing =
      s.schedule_editor && s.schedule_editor->editing && s.schedule_editor->draft.id == sc.id;

  auto* b = new Box(nullptr, tok(T::BgPanel), tok(editing ? T::Accent : T::Border), 9);
  b->setObjectName(rid("sched", i));
  b->setFixedHeight(52);
  auto* h = hbox(b, 12, 12);
  auto* ib = new Box(b, tok(colour, 0.12), std::nullopt, 8);
  ib->setObjectName(rid("s-icon", i));
  ib->setFixedSize(30, 30);
  auto* il = hbox(ib, 0, 0);
  il->addWidget(
      icon(ib, std::holds_alternative<core::repeat::Once>(sc.repeat) ? "calendar-clock" : "repeat",
           15, colour),
      0, Qt::AlignCenter);
  h->addWidget(ib);

  auto* tb = new QWidget(b);
  tb->setObjectName(rid("sched-text", i));
  tb->setMinimumWidth(0);
  // With the width ignored and a minimum of 0, long texts give way to the controls, which keep
  // their size, and don't widen the card.
  tb->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* tl = new QVBoxLayout(tb);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->setSpacing(2);
  auto* first = new QWidget(tb);
  auto* fl = hbox(first, 0, 8);
  auto* name = text(first, qs(sc.name), 13, T::Text, 500);
  name->setObjectName(rid("s-name", i));
  // text() set the width to Ignored. Preferred gives the name the width of its text, so the keep
  // pill sits right beside it, and the minimum of 0 still lets it shrink.
  name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  name->setMinimumWidth(0);
  fl->addWidget(name, 0);
  // A count of 5 reads "KEEPS 5". Without a count there is no pill, as nothing is thinned out.
  if (sc.keep_last) {
    auto* p = widgets::pill(("keeps " + QString::number(*sc.keep_last)).toUpper(), Tint(T::TextDim),
                            first);
    p->setObjectName(rid("s-keep", i));
    p->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fl->addWidget(p);
  }
  fl->addStretch(1);
  tl->addWidget(first);
  const bool failed = sc.last && sc.last->status == core::RunStatus::Failed;
  auto* summary =
      text(tb, qs(core::schedule_summary(sc, status.text, core::last_run_text(sc.last, now))), 11.5,
           failed ? T::Danger : T::TextDim);
  summary->setObjectName(rid("s-line", i));
  tl->addWidget(summary);
  const std::string hover = core::last_run_hover(sc.last, zone);
  if (!hover.empty()) tb->setToolTip(qs(hover));
  h->addWidget(tb, 1);

  auto* controls = new QWidget(b);
  auto* cl = hbox(controls, 0, 2);
  controls->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // A copy, because sc refers into the state's list, which a reload replaces, while the handlers
  // below live on after this call.
  const std::string id = sc.id;
  auto* on = new QWidget(controls);
  on->setObjectName(rid("s-on", i));
  auto* onl = hbox(on, 4, 0);
  auto* sw = new kit::Switch(rid("s-sw", i), on);
  sw->setChecked(sc.enabled);
  sw->setAccessibleName(sc.enabled ? "on" : "off");
  sw->setFixedSize(34, 20);
  onl->addWidget(sw);
  on->setToolTip(sc.enabled ? "On: runs on schedule" : "Off: paused");
  QObject::connect(sw, &QAbstractButton::clicked, view,
                   [view, id, enabled = sc.enabled] { view->set_schedule_on(id, !enabled); });
  cl->addWidget(on);
  if (running && job_here) {
    auto* w = widgets::icon_button(rid("s-watch", i), "icons/eye.svg", controls);
    w->setToolTip("Running: show progress");
    // The handler holds its own share of the job, so the button still has one to open after a tick
    // has dropped it from schedule_jobs.
    auto job = job_it->second;
    on_click(w, view, [view, job] { view->watch_schedule(job); });
    cl->addWidget(w);
  } else if (running) {
    auto* box = new QWidget(controls);
    box->setObjectName(rid("s-bgrun", i));
    box->setFixedSize(28, 28);
    auto* bl = hbox(box, 0, 0);
    bl->addWidget(new Loader(box, 15), 0, Qt::AlignCenter);
    box->setToolTip("Running in the background runner");
    cl->addWidget(box);
  } else {
    auto* r = widgets::icon_button(rid("s-run", i), "icons/play.svg", controls);
    r->setToolTip("Run now");
    on_click(r, view, [view, id] { view->run_schedule_now(id); });
    cl->addWidget(r);
  }
  auto* e = widgets::icon_button(rid("s-edit", i), "icons/pencil.svg", controls);
  e->setToolTip("Edit");
  on_click(e, view, [view, id] { view->edit_schedule(id); });
  cl->addWidget(e);
  // With nothing armed the optional is empty and equals no id.
  const bool armed = s.pending_delete_id == sc.id;
  QWidget* del_host = controls;
  // Both buttons of the armed state call the same action as the first press did. As the id now
  // matches pending_delete_id, either of them deletes.
  if (armed) {
    auto* tint = new Box(controls, tok(T::Danger, 0.14), std::nullopt, 6);
    tint->setObjectName(rid("s-del-armed", i));
    auto* tl2 = hbox(tint, 0, 0);
    del_host = tint;
    auto* d = widgets::icon_button(rid("s-del", i), "icons/trash.svg", tint);
    d->setToolTip("Click again to delete (dumps are kept)");
    on_click(d, view, [view, id] { view->delete_schedule_action(id); });
    tl2->addWidget(d);
    cl->addWidget(tint);
    auto* ok = widgets::icon_text_button(rid("s-del-ok", i), "icons/trash.svg", "Delete",
                                         Tint(T::Danger), controls);
    on_click(ok, view, [view, id] { view->delete_schedule_action(id); });
    cl->addWidget(ok);
  } else {
    auto* d = widgets::icon_button(rid("s-del", i), "icons/trash.svg", del_host);
    d->setToolTip("Delete schedule");
    on_click(d, view, [view, id] { view->delete_schedule_action(id); });
    cl->addWidget(d);
  }
  h->addWidget(controls);
  // Dims the card without disabling it, so a paused schedule can still be switched on, edited, run
  // or deleted.
  if (!sc.enabled) fade(b, 0.75);
  return b;
}

}  // namespace

// Builds the tab from the state as it stands and returns it without a parent, for the caller to
// place. Time and zone are taken once, so the editor's preview and the cards are worked out for
// the same moment.
QWidget* schedules_tab(BackupView& v) {
  const BackupViewState& s = v.s_;
  const core::LocalZone zone = core::LocalZone::current();
  const core::Instant now = core::schedule_now();
  auto* col = new QWidget();
  col->setObjectName("s-frame");
  auto* l = new QVBoxLayout(col);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(10);
  auto* head = header_row(v, s);
  head->setParent(col);
  l->addWidget(head);
  if (s.schedule_editor) {
    auto* e = editor_card(v, s, v.schedule_inputs_, now, zone);
    e->setParent(col);
    l->addWidget(e);
  }
  // An open editor takes the place of this note: with no schedules and an editor, the tab shows
  // the header and the form.
  if (s.schedules.empty() && !s.schedule_editor) {
    auto* c = card_box(col, "s-empty", false);
    auto* cl = static_cast<QVBoxLayout*>(c->layout());
    cl->setContentsMargins(18, 40, 18, 40);
    // A damaged schedules file shows empty: say why, and where the old file
    // went.
    if (auto trouble = core::tracked_document_trouble(core::schedules_path(), "The schedules",
                                                      "the list starts empty")) {
      auto* n = new Box(c, tok(T::Danger, 0.09), tok(T::Danger, 0.3), 7);
      n->setObjectName("s-damaged");
      auto* nl = new QHBoxLayout(n);
      nl->setContentsMargins(12, 9, 12, 9);
      nl->setSpacing(8);
      nl->addWidget(icon(n, "circle-x", 14, T::Danger), 0, Qt::AlignTop);
      // A label of its own and not one from text(), whose labels are a single line high; this
      // message has to wrap.
      auto* m = new QLabel(QString::fromStdString(*trouble), n);
      m->setObjectName("s-damaged-text");
      m->setWordWrap(true);
      m->setTextFormat(Qt::PlainText);
      m->setFont(kit::ui_font(12.5));
      m->setStyleSheet(QString("color: %1; background: transparent;").arg(tok(T::Text).name()));
      nl->addWidget(m, 1);
      cl->addWidget(n);
      cl->addSpacing(12);
    }
    cl->addWidget(icon(c, "calendar-clock", 28, T::TextDim), 0, Qt::AlignHCenter);
    auto* h = new QLabel(
        QString::fromUtf8("No schedules yet. Pick what to back up on the Back Up tab, then press "
                          "Schedule…"),
        c);
    h->setObjectName("s-empty-text");
    h->setWordWrap(true);
    h->setAlignment(Qt::AlignHCenter);
    h->setFont(kit::ui_font(12));
    h->setStyleSheet(QString("color: %1; background: transparent;").arg(tok(T::TextDim).name()));
    QPalette pal = h->palette();
    pal.setColor(QPalette::WindowText, tok(T::TextDim));
    h->setPalette(pal);
    cl->addWidget(h);
    l->addWidget(c);
  }
  if (!s.schedules.empty()) {
    BackupView* view = &v;
    // Built from the state as it is when a card comes into sight: a reload
    // redraws the tab, so a stale index builds nothing.
    auto build = [view, now, zone](size_t i, QWidget* parent) -> QWidget* {
      // The state is read at each call, but now and zone are copies from the time the tab was
      // built, so a card made during a later scroll agrees with the ones already there.
      const BackupViewState& st = view->state();
      // An empty widget and not null, because RowsInSight::sync() calls setGeometry() and show()
      // on whatever it is given.
      if (i >= st.schedules.size()) return new QWidget(parent);
      QWidget* card = schedule_card(*view, st, i, now, zone);
      card->setParent(parent);
      return card;
    };
    // The 52 has to match the fixed height in schedule_card(). With the gap of 10, card i starts
    // at 62 * i, so the fourth is at y = 186. v.body_ is the scroll area whose bar drives the
    // list, and the tab has to sit inside its widget for the positions to be mapped.
    auto* list = new RowsInSight(col, v.body_, build, s.schedules.size(), 52, 10);
    list->setObjectName("s-list");
    l->addWidget(list);
  }
  return col;
}

}  // namespace quarn::backup
