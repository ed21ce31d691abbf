/*
 * Shows a dialog that dumps a database, or one table of it, to a SQL file, with three options,
 * live progress and a final result line. Clicks change plain fields, and render() then pushes
 * those fields and the current run into the widgets. Saving goes from save_dump() to a file
 * prompt, then to run_dump_job(), which starts a background job and records it through
 * start_dump_run(). The job shares a progress object with the dialog: a timer reads its counters,
 * and stop_dump() sets its stop flag. The result is posted back to the GUI thread and lands in
 * finish_dump_run(), which settles the run as done or failed.
 */
#include "src/dialogs/dump_dialog.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "core/platform/platform.h"
#include "core/runtime.h"
#include "core/text.h"
#include "src/kit/icons.h"
#include "src/kit/overlay.h"
#include "src/kit/save_prompt.h"
#include "src/kit/theme.h"
#include "src/kit/ui_task.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/widgets.h"

namespace quarn::dump_dialog {

using theme::PaletteToken;

namespace {

// The colour is looked up in the global theme on each call and not cached, so a repaint or a
// render() picks up the palette in force at that moment.
QColor token(PaletteToken t) { return theme::ui_global().qcolor(t); }

QString q(const std::string& s) { return QString::fromStdString(s); }

// The colour is set both in the palette and in the style sheet; the HexArgb form keeps the alpha
// channel in the style sheet text.
void set_text_style(QLabel* l, double px, int weight, PaletteToken color) {
  l->setFont(kit::ui_font(px, weight));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, token(color));
  l->setPalette(p);
  l->setStyleSheet("background: transparent; color: " + token(color).name(QColor::HexArgb) + ";");
}

QLabel* text_label(const QString& text, const QString& id, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  if (!id.isEmpty()) l->setObjectName(id);
  return l;
}

// The line has no colour of its own: it fills itself with the palette's Window colour, which
// render() sets for the widgets collected in rules_. A rule left out of that list would keep the
// inherited background.
QWidget* rule(QWidget* parent) {
  auto* r = new QWidget(parent);
  r->setFixedHeight(1);
  r->setAutoFillBackground(true);
  return r;
}

}  // namespace

// One option: a 13 px check box, the title and the subtitle, on one line.
// It shows its state as a checkable button (for the widget tree) but flips
// nothing itself: the dialog decides.
class OptionRow : public QAbstractButton {
 public:
  OptionRow(const QString& id, QString title, QString subtitle, QWidget* parent)
      : QAbstractButton(parent), title_(std::move(title)), subtitle_(std::move(subtitle)) {
    setObjectName(id);
    setCheckable(true);
    // paintEvent() draws title_ itself, so this text is not what appears on screen; it gives the
    // button a readable text property.
    setText(title_);
    setFixedHeight(30);
    setFocusPolicy(Qt::NoFocus);
  }
  void set_state(bool checked, bool enabled) {
    setChecked(checked);
    setEnabled(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
  QSize sizeHint() const override { return {360, 30}; }

 protected:
  // QAbstractButton calls this on a click before it emits clicked. Being empty, it leaves the
  // check mark alone, so the mark moves when set_state() is called from render(), after the dialog
  // has accepted or refused the change.
  void nextCheckState() override {}
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    // In the 30 px row the box starts at y = (30 - 13) / 2 + 0.5 = 9. It is 12 px wide, and the 1
    // px border pen adds half a pixel on each side, which makes up the 13 px.
    const QRectF box(0.5, (height() - 13) / 2.0 + 0.5, 12, 12);
    if (isChecked()) {
      p.setPen(Qt::NoPen);
      p.setBrush(token(PaletteToken::Accent));
      p.drawRoundedRect(box, 3, 3);
      kit::paint_icon(p, "icons/check.svg", token(PaletteToken::BgApp), box.adjusted(1, 1, -1, -1));
    } else {
      p.setPen(QPen(token(PaletteToken::BorderStrong), 1));
      p.setBrush(token(PaletteToken::BgInput));
      p.drawRoundedRect(box, 3, 3);
    }
    // Text starts at 23 px: 13 for the box and 10 for the gap.
    double x = 13 + 10;
    const QFont title_font = kit::ui_font(12.5, 400);
    p.setFont(title_font);
    p.setPen(token(PaletteToken::Text));
    const double title_w = QFontMetricsF(title_font).horizontalAdvance(title_);
    p.drawText(QRectF(x, 0, title_w + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, title_);
    x += title_w + 8;
    const QFont sub_font = kit::ui_font(11.5);
    p.setFont(sub_font);
    p.setPen(token(PaletteToken::TextDim));
    // The subtitle gets whatever width the title leaves and is cut with an ellipsis. The lower
    // bound of 0 covers a title that is wider than the row.
    const QString sub =
        QFontMetricsF(sub_font).elidedText(subtitle_, Qt::ElideRight, std::max(0.0, width() - x));
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, sub);
  }

 private:
  QString title_, subtitle_;
};

// The 4 px bar of the status section.
class ProgressBar : public QWidget {
 public:
  explicit ProgressBar(QWidget* parent) : QWidget(parent) {
    setObjectName("dump-bar");
    setFixedHeight(4);
  }
  // The clamp keeps the fill inside the track even if the counters passed in give a ratio above 1.
  void set(double fraction, PaletteToken fill) {
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    fill_ = fill;
    update();
  }
  double fraction() const { return fraction_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(token(PaletteToken::BgInput));
    p.drawRoundedRect(rect(), 2, 2);
    // At zero the empty track is all that shows, so a failed run, which is set to 0, displays no
    // fill whatever its colour.
    if (fraction_ <= 0) return;
    p.setBrush(token(fill_));
    p.drawRoundedRect(QRectF(0, 0, width() * fraction_, height()), 2, 2);
  }

 private:
  double fraction_ = 0;
  PaletteToken fill_ = PaletteToken::Accent;
};

// The table number is the one being worked on, hence done + 1, capped at the total. With done 3
// and total 8 it reads "table 4 of 8"; with done 8 it stays at "table 8 of 8". A total of 0 is
// treated as 1, giving "table 1 of 1".
std::string running_line(const std::string& current, uint64_t done, uint64_t total, uint64_t rows,
                         uint64_t bytes, std::chrono::steady_clock::duration elapsed) {
  const uint64_t n = std::max<uint64_t>(total, 1);
  const uint64_t i = std::min(n, done + 1);
  return current + " · table " + std::to_string(i) + " of " + std::to_string(n) + " · " +
         core::count_text(rows, "row", "rows") + " · " + core::format_size(bytes) + " · " +
         core::format_duration_ms(elapsed);
}

// Views are left out when there are none. One table and two views start the line with "Saved 1
// table, 2 views".
std::string done_line(const core::dump::DumpSummary& s,
                      std::chrono::steady_clock::duration elapsed) {
  std::string views;
  if (s.views > 0) views = ", " + std::to_string(s.views) + " view" + (s.views == 1 ? "" : "s");
  return "Saved " + std::to_string(s.tables) + " table" + (s.tables == 1 ? "" : "s") + views +
         " · " + core::count_text(s.rows, "row", "rows") + " · " + core::format_size(s.bytes) +
         " in " + core::format_duration_ms(elapsed);
}

// A stopped dump arrives as an error like any other, told apart by its text alone, so the message
// must reach this point unaltered.
std::string failed_line(const std::string& message) {
  if (message == core::dump::kDumpCancelled) return "Stopped. No file was written.";
  return "Failed: " + message + " (no file was written)";
}

// Dots in the table name become underscores, so the dot between database and table stays distinct:
// "shop" and "public.orders" give "shop.public_orders-", then the local time stamp and ".sql". The
// database name is used as it is.
std::string suggested_file_name(const std::string& database,
                                const std::optional<std::string>& table, std::time_t now) {
  std::string base = database;
  if (table) {
    std::string t = *table;
    for (char& c : t) {
      if (c == '.') c = '_';
    }
    base += "." + t;
  }
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // strftime returns the number of characters written, which sets the length of the stamp; a
  // four-digit year needs 13 of the 32 bytes.
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", &local);
  return base + "-" + std::string(stamp, n) + ".sql";
}

// HOME wins over USERPROFILE, and the current directory is the fallback when neither is set.
std::filesystem::path suggested_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const char* v = std::getenv(name); v != nullptr) return v;
  }
  return ".";
}

// An empty table means the whole database. The closing render() touches nearly every widget
// member, so it has to stay after all of them have been created.
DumpDialog::DumpDialog(std::string database, std::optional<std::string> table,
                       core::session::SessionCorePtr session, QWidget* parent)
    : QWidget(parent),
      database_(std::move(database)),
      table_(std::move(table)),
      session_(std::move(session)) {
  setObjectName("dump-dialog");
  setFocusPolicy(Qt::StrongFocus);
  keys::set_key_context(this, keys::kExportDialog);
  // The key action and the Save button both lead to save_dump(). A key press does not pass through
  // the button's enabled state, so save_dump() checks the conditions itself.
  keys::on_action(this, Action::ExportConfirm, [this] { save_dump(); });

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  auto* header = new QWidget(this);
  header->setFixedHeight(48);
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(16, 0, 16, 0);
  h->setSpacing(8);
  h->addWidget(widgets::sized_icon("icons/file-code.svg", 16, PaletteToken::Accent, header));
  title_ = text_label("Dump to SQL File", "dump-title", header);
  subtitle_ =
      text_label(table_ ? q(database_ + "." + *table_) : q(database_ + " · all tables and views"),
                 "dump-subtitle", header);
  h->addWidget(title_);
  h->addWidget(subtitle_, 1);
  v->addWidget(header);
  rules_ << rule(this);
  v->addWidget(rules_.back());

  auto* body = new QWidget(this);
  auto* b = new QVBoxLayout(body);
  b->setContentsMargins(16, 10, 16, 12);
  b->setSpacing(0);
  structure_row_ = new OptionRow("dump-structure", "Structure", "CREATE statements", body);
  data_row_ = new OptionRow("dump-data", "Data", "INSERT statements, 500 rows each", body);
  drop_row_ =
      new OptionRow("dump-drop", "Replace existing", "DROP … IF EXISTS before each CREATE", body);
  for (OptionRow* r : {structure_row_, data_row_, drop_row_}) b->addWidget(r);
  connect(structure_row_, &QAbstractButton::clicked, this, [this] {
    if (running()) return;
    structure = !structure;
    render();
  });
  connect(data_row_, &QAbstractButton::clicked, this, [this] {
    if (running()) return;
    data = !data;
    render();
  });
  connect(drop_row_, &QAbstractButton::clicked, this, [this] {
    // Replacing needs the CREATE statements, so this option cannot be flipped while structure is
    // off.
    if (running() || !structure) return;
    replace_existing = !replace_existing;
    render();
  });
  b->addSpacing(8);
  description_ = text_label(
      "One plain .sql file that recreates it on any server of the same type. Large tables are "
      "read in key order, page by page; the file is only created once the dump completes.",
      "dump-description", body);
  description_->setWordWrap(true);
  b->addWidget(description_);
  v->addWidget(body);

  status_ = new QWidget(this);
  status_->setObjectName("dump-status-section");
  auto* sv = new QVBoxLayout(status_);
  sv->setContentsMargins(0, 0, 0, 0);
  sv->setSpacing(0);
  rules_ << rule(status_);
  sv->addWidget(rules_.back());
  auto* inner = new QWidget(status_);
  auto* iv = new QVBoxLayout(inner);
  iv->setContentsMargins(16, 10, 16, 10);
  iv->setSpacing(8);
  bar_ = new ProgressBar(inner);
  iv->addWidget(bar_);
  auto* line_row = new QHBoxLayout();
  line_row->setSpacing(8);
  status_line_ = text_label(QString(), "dump-status", inner);
  status_line_->setWordWrap(true);
  status_line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line_row->addWidget(status_line_, 1);
  reveal_ = widgets::text_button("dump-reveal", "Show in folder", inner);
  connect(reveal_, &QAbstractButton::clicked, this, [this] { reveal_dump_file(); });
  line_row->addWidget(reveal_, 0, Qt::AlignTop);
  iv->addLayout(line_row);
  sv->addWidget(inner);
  v->addWidget(status_);

  rules_ << rule(this);
  v->addWidget(rules_.back());
  auto* footer = new QWidget(this);
  auto* f = new QHBoxLayout(footer);
  f->setContentsMargins(16, 10, 16, 12);
  f->setSpacing(8);
  f->addStretch(1);
  stop_ = widgets::text_button("dump-stop", "Stop", footer);
  auto* close = widgets::text_button("dump-close", "Close", footer);
  save_ = widgets::primary_button("dump-save", "Save…", PaletteToken::Accent, PaletteToken::BgApp,
                                  footer);
  connect(stop_, &QAbstractButton::clicked, this, [this] { stop_dump(); });
  // The button does not close the dialog directly; it dispatches the same cancel action that a key
  // binding would, starting from this widget.
  connect(close, &QAbstractButton::clicked, this,
          [this] { keys::dispatch(Action::MenuCancel, this); });
  connect(save_, &QAbstractButton::clicked, this, [this] { save_dump(); });
  f->addWidget(stop_);
  f->addWidget(close);
  f->addWidget(save_);
  v->addWidget(footer);

  // The job does not signal its progress, so the dialog samples the counters five times a second
  // while a run is active. The tick renders before it checks running(), so the last state is drawn
  // before the timer stops.
  poll_.setInterval(200);
  connect(&poll_, &QTimer::timeout, this, [this] {
    render();
    if (!running()) poll_.stop();
  });
  render();
}

// Rebuilds the whole visible state from the fields and run_, so it can be called at any time and
// repeatedly. Code that changes an option or the run must call it afterwards, or the screen stays
// stale.
void DumpDialog::render() {
  const bool idle = !running();
  set_text_style(title_, 14, 600, PaletteToken::Text);
  set_text_style(subtitle_, 12, 400, PaletteToken::TextDim);
  set_text_style(description_, 11.5, 400, PaletteToken::TextDim);
  for (QWidget* r : rules_) {
    QPalette p = r->palette();
    p.setColor(QPalette::Window, token(PaletteToken::Border));
    r->setPalette(p);
  }
  structure_row_->set_state(structure, idle);
  data_row_->set_state(data, idle);
  // The stored choice survives while structure is off. With replace_existing true, turning
  // structure off shows the row unchecked and disabled, and turning it on again brings the check
  // mark back.
  drop_row_->set_state(replace_existing && structure, idle && structure);

  status_->setVisible(run_.has_value());
  if (run_) {
    PaletteToken colour = PaletteToken::TextMuted;
    std::string line;
    switch (run_->state) {
      case DumpRunState::Running: {
        // A running state requires a progress object; start_dump_run() stores both together.
        const auto& pr = *run_->progress;
        // Relaxed loads are enough because the numbers are for display: each is read
        // independently, and they may come from slightly different moments.
        const uint64_t done = pr.done.load(std::memory_order_relaxed);
        const uint64_t total = pr.total.load(std::memory_order_relaxed);
        // The lower bound of 1 avoids dividing by zero while the total is still 0. With done 3 and
        // total 8 the fraction is 0.375.
        bar_->set(static_cast<double>(done) / static_cast<double>(std::max<uint64_t>(total, 1)),
                  PaletteToken::Accent);
        line = running_line(pr.label(), done, total, pr.rows.load(std::memory_order_relaxed),
                            pr.bytes.load(std::memory_order_relaxed),
                            std::chrono::steady_clock::now() - run_->started);
        break;
      }
      case DumpRunState::Done:
        bar_->set(1, PaletteToken::Success);
        colour = PaletteToken::Success;
        line = done_line(run_->summary, run_->elapsed);
        break;
      case DumpRunState::Failed:
        bar_->set(0, PaletteToken::Danger);
        colour = PaletteToken::Danger;
        line = failed_line(run_->message);
        break;
    }
    set_text_style(status_line_, 11.5, 400, colour);
    status_line_->setText(q(line));
    reveal_->setVisible(run_->state == DumpRunState::Done);
  }

  // The overlay sizes its box when it opens: a section that comes or goes,
  // or a line that changes, asks it to measure again.
  const int shape = run_ ? 1 + static_cast<int>(run_->state) : 0;
  if (shape != shape_) {
    shape_ = shape;
    // Deferred to the next turn of the event loop, so the visibility changes further down are
    // already made when the layer measures. With this as context, the call is dropped if the
    // dialog is destroyed first. Without a ModalLayer among the parents nothing happens.
    QTimer::singleShot(0, this, [this] {
      for (QWidget* p = parentWidget(); p != nullptr; p = p->parentWidget()) {
        if (auto* layer = qobject_cast<kit::ModalLayer*>(p)) {
          layer->place();
          break;
        }
      }
    });
  }

  stop_->setVisible(!idle);
  save_->setVisible(idle);
  const bool can_save = structure || data;
  save_->setEnabled(can_save);
  save_->style().opacity = can_save ? 1.0 : 0.5;
  save_->update();
}

void DumpDialog::save_dump() {
  if (running() || (!structure && !data)) return;
  // Closing an earlier prompt first keeps a repeated confirm from stacking up file dialogs.
  if (prompt_) prompt_->close();
  const QString folder = QString::fromStdString(suggested_folder().string());
  const QString name = q(suggested_file_name(database_, table_, std::time(nullptr)));
  auto* d = kit::save_prompt(window(), "dump-file-dialog", "Dump to SQL File", folder, name,
                             "SQL files (*.sql);;All files (*)", "sql");
  // open() returns at once and the choice arrives later by signal, when the dialog may be gone;
  // hence the guarded pointer. Cancelling the prompt emits no fileSelected and so starts nothing.
  QPointer<DumpDialog> self(this);
  connect(d, &QFileDialog::fileSelected, this, [self](const QString& path) {
    if (self && !path.isEmpty()) self->run_dump_job(path.toStdString());
  });
  prompt_ = d;
  d->open();
}

void DumpDialog::run_dump_job(const std::filesystem::path& path) {
  // Checked again because time has passed since save_dump(), while the prompt was open.
  if (running()) return;
  auto progress = std::make_shared<core::dump::DumpProgress>();
  // The options are copied here, so they are the ones in force when the file is chosen, and later
  // changes to the fields do not reach the running job.
  core::dump::SqlDumpOptions options;
  options.rows_per_insert = rows_per_insert;
  options.page_rows = rows_per_page;
  options.structure = structure;
  options.data = data;
  options.drop = replace_existing;
  std::optional<std::vector<std::string>> objects;
  if (table_) objects = std::vector<std::string>{*table_};
  // The dump runs to its end whether or not the dialog is still there; no
  // handle of it is kept that could abort it.
  auto task = core::db_runtime().spawn_blocking(
      [core = session_, database = database_, path, objects, options, progress] {
        return core::dump::write_sql_dump(core, database, path, objects, options, progress);
      });
  start_dump_run(path, progress);
  // Read after start_dump_run(), which increments it; taken earlier, the number would belong to
  // the previous run and the result would be discarded.
  const uint64_t serial = run_serial_;
  QPointer<DumpDialog> self(this);
  task.on_done([task, self, serial] {
    kit::UiGate& gate = kit::ui_gate();
    // The gate is read and the event posted under one shared lock. If the gate is closed, the
    // result is dropped without touching the application object.
    std::shared_lock lock(gate.mutex);
    if (!gate.open) return;
    // Posted to the application object and not to the dialog, which may already be destroyed. The
    // pointer is then examined on the GUI thread, where widgets are also destroyed, so it cannot
    // go stale between the check and the use.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [task, self, serial] {
          // A result counts for its own run alone: one posted with serial 1 is ignored once
          // run_serial_ is 2.
          if (!self || self->run_serial_ != serial) return;
          // An error of the task itself is wrapped as a failure, so it ends in the same place as
          // an error returned by the dump. get() is called when there is no such error.
          if (!task.error_message().empty()) {
            self->finish_dump_run(core::Failure{core::DbError::other(task.error_message())});
          } else {
            self->finish_dump_run(task.get());
          }
        },
        Qt::QueuedConnection);
  });
}

// Replaces any earlier run, including its summary or message, so the status section shows the
// latest one.
void DumpDialog::start_dump_run(const std::filesystem::path& path,
                                core::dump::DumpProgressPtr progress) {
  DumpRun r;
  r.path = path;
  r.state = DumpRunState::Running;
  r.started = std::chrono::steady_clock::now();
  r.progress = std::move(progress);
  run_ = std::move(r);
  ++run_serial_;
  poll_.start();
  render();
}

void DumpDialog::finish_dump_run(core::Expected<core::dump::DumpSummary, core::DbError> outcome) {
  if (run_) {
    const auto now = std::chrono::steady_clock::now();
    // The duration is frozen here, so later renders of the finished run show the same time. If the
    // clock has not advanced, it is zero.
    run_->elapsed =
        now > run_->started ? now - run_->started : std::chrono::steady_clock::duration{};
    if (outcome) {
      run_->state = DumpRunState::Done;
      run_->summary = *outcome;
    } else {
      run_->state = DumpRunState::Failed;
      run_->message = outcome.error().text;
    }
  }
  poll_.stop();
  render();
}

// Merely raises the flag. The run stays in the Running state until the job's result arrives, and
// that result decides how it ends. Since each run gets a new progress object, an old stop request
// cannot affect the next dump.
void DumpDialog::stop_dump() {
  if (run_ && run_->progress) run_->progress->stop.store(true, std::memory_order_release);
  render();
}

// Opens the folder of the latest run's file; render() shows the button for this in the Done state
// alone.
void DumpDialog::reveal_dump_file() {
  if (run_) core::platform::show_in_folder(run_->path);
}

}  // namespace quarn::dump_dialog
