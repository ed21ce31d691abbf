// The backup view's job panel: a running or finished backup or restore.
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
#include <QTextLayout>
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

// Stopped and Interrupted both fall to the default, so a job that ended early without failing is
// shown as a warning. A status added later would be too, unless it gets a case of its own.
PaletteToken state_colour(core::JobStatus s) {
  switch (s) {
    case core::JobStatus::Running:
      return T::Accent;
    case core::JobStatus::Completed:
      return T::Success;
    case core::JobStatus::Failed:
      return T::Danger;
    default:
      return T::Warning;
  }
}

std::string state_pill(core::JobStatus s) {
  switch (s) {
    case core::JobStatus::Running:
      return "Running";
    case core::JobStatus::Completed:
      return "Succeeded";
    case core::JobStatus::Failed:
      return "Failed";
    case core::JobStatus::Stopped:
      return "Stopped";
    case core::JobStatus::Interrupted:
      return "Interrupted";
  }
  return "";
}

uint64_t rate_u64(double r) {
  // Written as a negated test so that NaN, which compares false with everything, gives 0 along
  // with zero and negative rates.
  if (!(r > 0)) return 0;
  // The constant is 2^64, the first value a uint64_t cannot hold. Casting a double that large is
  // undefined behaviour, so it is capped first; a rate of 1536.7 passes both tests and becomes
  // 1536.
  if (r >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(r);
}

bool path_exists(const std::string& p) {
  // With an error_code, exists() reports trouble such as a folder that may not be entered as false
  // instead of throwing while the panel is being built. An empty string counts as missing.
  std::error_code ec;
  return !p.empty() && fs::exists(fs::path(p), ec);
}

// The log's newest lines, painted: only the lines in sight are drawn.
class LogBox : public QWidget {
 public:
  // The height set here is provisional, one row per line plus 8 px above and below: 10 lines of 17
  // px give 186. The real one needs the width, so resizeEvent replaces it after wrapping.
  LogBox(QWidget* parent, std::vector<core::JobLogLine> lines)
      : QWidget(parent), lines_(std::move(lines)) {
    setObjectName("log-lines");
    setFont(kit::mono_font(11.5));
    line_h_ = QFontMetrics(font()).height() + 2;
    setFixedHeight(static_cast<int>(lines_.size()) * line_h_ + 16);
    QStringList all;
    for (const auto& l : lines_) all << qs(l.text);
    setAccessibleName(all.join("\n"));
  }
  // The scroll box takes its height from here.
  QSize sizeHint() const override { return {300, minimumHeight()}; }
  // Told the height the lines take once they are wrapped to the width.
  std::function<void(int)> on_height;

 protected:
  // Wrapping depends on the width alone, so an unchanged width returns early. That also ends the
  // recursion: setFixedHeight below can send another resize event, which arrives with the same
  // width and stops here. laid_out_for_ is stored before that call for this reason.
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (width() == laid_out_for_) return;
    laid_out_for_ = width();
    wrap();
    const int h = tops_.back() + 16;
    if (h != height()) setFixedHeight(h);
    if (on_height) on_height(h);
  }

  void paintEvent(QPaintEvent* e) override {
    // Until the first resize has run wrap() there are no layouts, and indexing layouts_ by line
    // would run past its end.
    if (layouts_.size() != lines_.size()) return;
    QPainter p(this);
    p.setFont(font());
    const int top = e->rect().top() - 8, bottom = e->rect().bottom() - 8;
    // The first line whose rows reach into the exposed band.
    size_t i =
        static_cast<size_t>(std::upper_bound(tops_.begin(), tops_.end(), top) - tops_.begin());
    i = i > 0 ? i - 1 : 0;
    for (; i < lines_.size() && tops_[i] <= bottom; ++i) {
      const auto& l = lines_[i];
      const int y = 8 + tops_[i];
      p.setPen(tok(T::TextDim));
      p.drawText(QRect(8, y, 52, line_h_), Qt::AlignLeft | Qt::AlignVCenter,
                 qs(log_time_text(l.at)));
      p.setPen(l.level == 0 ? tok(T::TextMuted) : l.level == 1 ? tok(T::Warning) : tok(T::Danger));
      layouts_[i]->draw(&p, QPointF(68, y));
    }
  }

 private:
  // Breaks each message into rows of the message column's width, at word
  // boundaries where it can and anywhere in a word longer than a row.
  void wrap() {
    // 76 is the 68 px in front of the message column plus 8 px at the right. The lower limit of 1
    // keeps the line width positive when the widget is narrower than that.
    const qreal room = std::max(1, width() - 76);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layouts_.clear();
    tops_.assign(1, 0);
    for (const auto& l : lines_) {
      auto layout = std::make_unique<QTextLayout>(qs(l.text), font());
      layout->setTextOption(option);
      layout->beginLayout();
      int rows = 0;
      // createLine hands out the next piece of text and returns an invalid line once none is left.
      // The width has to be set before the next call, because it decides where this row ends.
      for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(room);
        // Rows are spaced by line_h_, not by their own height, and centred in it: the third row of
        // 15 px with line_h_ 17 starts at 2 * 17 + 1 = 35.
        line.setPosition(QPointF(0, rows * line_h_ + (line_h_ - line.height()) / 2));
        ++rows;
      }
      layout->endLayout();
      tops_.push_back(tops_.back() + std::max(1, rows) * line_h_);
      layouts_.push_back(std::move(layout));
    }
  }

  std::vector<core::JobLogLine> lines_;
  std::vector<std::unique_ptr<QTextLayout>> layouts_;
  // Where each line's first row starts, and past the last one the total.
  std::vector<int> tops_{0};
  int line_h_ = 16;
  int laid_out_for_ = -1;
};

// The result table: at most 1000 rows, painted.
class ChecksBox : public QWidget {
 public:
  // The rows are cut before the height is worked out from them: a 26 px heading and 28 px for each
  // row, so 3 rows give 110. paintEvent uses the same two numbers and has to change with them.
  ChecksBox(QWidget* parent, std::vector<core::TableCheck> rows, bool restore)
      : QWidget(parent), rows_(std::move(rows)), restore_(restore) {
    setObjectName("checks-rows");
    if (rows_.size() > 1000) rows_.resize(1000);
    setFixedHeight(26 + static_cast<int>(rows_.size()) * 28);
  }
  QSize sizeHint() const override { return {300, minimumHeight()}; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    // Draws the figures from the right edge inwards and returns the x where the columns to their
    // left must end. With w = 500 a restore puts the second figure at 394 to 490 and the first at
    // 288 to 384, and returns 278; a backup has one figure, at 394 to 490, and returns 384.
    auto right_cells = [&](int y, int h, const QString& a, QColor ca, const QString& b, QColor cb) {
      int x = w - 10;
      if (restore_) {
        p.setPen(cb);
        p.drawText(QRect(x - 96, y, 96, h), Qt::AlignRight | Qt::AlignVCenter, b);
        x -= 106;
      }
      p.setPen(ca);
      p.drawText(QRect(x - 96, y, 96, h), Qt::AlignRight | Qt::AlignVCenter, a);
      return x - 106;
    };
    p.setFont(kit::ui_font(10.5, 600));
    right_cells(0, 26, restore_ ? "Dump" : "Rows", tok(T::TextDim), "Restored", tok(T::TextDim));
    p.setPen(tok(T::TextDim));
    p.drawText(QRect(34, 0, w, 26), Qt::AlignLeft | Qt::AlignVCenter, "Table");
    p.fillRect(QRect(0, 25, w, 1), tok(T::Border));
    // Limits painting to the rows in the exposed band. A band from y = 100 to 200 gives first = 74
    // / 28 = 2 and last = 174 / 28 + 1 = 7, so rows 2 to 6 are drawn. The outer limits handle a
    // band that begins in the heading or ends past the last row.
    const int first = std::max(0, (e->rect().top() - 26) / 28);
    const int last = std::min(static_cast<int>(rows_.size()), (e->rect().bottom() - 26) / 28 + 1);
    for (int i = first; i < last; ++i) {
      const auto& r = rows_[static_cast<size_t>(i)];
      const int y = 26 + i * 28;
      const QRectF mark(10, y + 7, 14, 14);
      if (restore_) {
        kit::paint_icon(p, r.matches ? "icons/circle-check.svg" : "icons/circle-x.svg",
                        r.matches ? tok(T::Success) : tok(T::Danger), mark);
      } else {
        kit::paint_icon(p, "icons/table.svg", tok(T::TextDim), mark);
      }
      p.setFont(kit::ui_font(12));
      // The figures are drawn first because the returned edge limits the table name below. A
      // missing expected count shows as "?" and a missing actual one as a dash, so neither reads
      // as zero rows.
      const int name_end = right_cells(
          y, 28, r.expected_rows ? qs(core::format_thousands(*r.expected_rows)) : "?",
          tok(T::TextMuted), r.actual_rows ? qs(core::format_thousands(*r.actual_rows)) : "—",
          r.matches ? tok(T::TextMuted) : tok(T::Danger));
      p.setPen(tok(T::TextDim));
      const QString schema = fontMetrics().elidedText(qs(r.schema), Qt::ElideRight, 240);
      const int sw = fontMetrics().horizontalAdvance(schema);
      p.drawText(QRect(34, y, sw, 28), Qt::AlignVCenter, schema);
      p.drawText(QRect(34 + sw + 6, y, 10, 28), Qt::AlignVCenter, "·");
      p.setPen(tok(T::Text));
      p.setFont(kit::ui_font(12.5));
      const int tx = 34 + sw + 18;
      p.drawText(QRect(tx, y, std::max(0, name_end - tx), 28), Qt::AlignVCenter,
                 fontMetrics().elidedText(qs(r.table), Qt::ElideRight, std::max(0, name_end - tx)));
      p.fillRect(QRect(0, y + 27, w, 1), tok(T::GridLine));
    }
  }

 private:
  std::vector<core::TableCheck> rows_;
  bool restore_;
};

}  // namespace

// ---- Job panel -----------------------------------------------------------------

QWidget* Render::job_panel(const std::shared_ptr<core::BackupJob>& job) {
  // The sections below get this one snapshot, so the bar, the figures and the log describe the
  // same moment of the job. Progress and the working list need a running job; the results and
  // actions need a finished one.
  const core::JobSnapshot snap = core::job_status_snapshot(*job);
  const bool restore = job->is_restore;
  const bool finished = snap.status != core::JobStatus::Running;
  auto* c = card(nullptr, 18, 22);
  c->setObjectName("job-panel");
  job_header(c, job, snap);
  if (!finished) job_progress(c, snap);
  job_stats(c, snap);
  job_notice(c, job, snap);
  if (!finished && !snap.working.empty()) job_working(c, snap);
  if (finished && !snap.checks.empty()) job_results(c, snap, restore);
  job_log(c, snap);
  if (finished) job_actions(c, snap, restore);
  return c;
}

void Render::job_header(QWidget* c, const std::shared_ptr<core::BackupJob>& job,
                        const core::JobSnapshot& snap) {
  BackupView* view = &v_;
  const bool finished = snap.status != core::JobStatus::Running;
  const bool restore = job->is_restore;
  const PaletteToken colour = state_colour(snap.status);
  auto* h = row(c, 12);
  if (!finished) {
    add(h, spinner(h, 22));
  } else {
    add(h, icon(h, snap.status == core::JobStatus::Completed ? "circle-check" : "circle-x", 22,
                colour));
  }
  auto* tc = column(h, 2);
  auto* title = label(tc, qs(job_title(*job, snap)), 15, T::Text, 600);
  title->setObjectName("j-title");
  add(tc, title);
  std::string sub = job->title;
  if (!finished) {
    sub = snap.phase;
    if (snap.threads) sub += " · " + std::to_string(*snap.threads) + " threads";
  }
  auto* subtitle = label(tc, qs(sub), 12, T::TextDim);
  subtitle->setObjectName("j-subtitle");
  add(tc, subtitle);
  add(h, tc, 1);
  if (finished) {
    auto* p = widgets::pill(qs(state_pill(snap.status)), Tint(colour), h);
    p->setObjectName("j-state");
    add(h, p);
  } else {
    auto* stop = widgets::text_button("stop", job->stop_requested ? "Stopping…" : "Stop", h);
    stop->style().text_color = fn(T::Danger);
    on_click(stop, stop, [view, restore] { view->stop_job(restore); });
    add(h, stop);
  }
  add(c, h);
}

void Render::job_progress(QWidget* c, const core::JobSnapshot& snap) {
  const auto eta = core::job_eta(snap);
  auto* pc = column(c, 8);
  auto* pr = row(pc, 10, Qt::AlignBottom);
  auto* pct =
      label(pr, snap.percent ? QString::number(std::nearbyint(*snap.percent)) + "%" : QString("—"),
            40, T::Text, 700);
  pct->setObjectName("j-percent");
  pct->setFixedHeight(44);
  pct->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  add(pr, pct);
  auto* ph = label(pr, qs(snap.phase), 13, T::TextMuted);
  ph->setObjectName("j-phase");
  add(pr, ph, 1);
  auto* left = label(pr, eta ? qs("about " + core::format_duration_ms(*eta) + " left") : "", 12.5,
                     T::TextMuted);
  left->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  add(pr, left);
  add(pc, pr);
  // Kept within 0 to 1, since the stretch factors below must not become negative for a percentage
  // over 100 or under 0.
  const double fraction = std::clamp(snap.percent.value_or(0) / 100.0, 0.0, 1.0);
  auto* track = new Box(pc, fn(T::BgInput), nullptr, 4);
  track->setObjectName("j-bar");
  track->setFixedHeight(8);
  auto* tl = hbox(track, 0, 0, 0, 0, 0);
  auto* fill = new Box(track, fn(T::Accent), nullptr, 4);
  fill->setObjectName("j-fill");
  fill->setAccessibleName(QString::number(fraction, 'f', 3));
  // The bar is two layout items whose stretch factors add up to 1000: 37.5 percent gives 375 to
  // the fill and 625 to the empty rest. The layout then keeps the proportion when the panel
  // changes width.
  tl->addWidget(fill, static_cast<int>(std::round(fraction * 1000)));
  tl->addStretch(1000 - static_cast<int>(std::round(fraction * 1000)));
  if (fraction <= 0) fill->hide();
  add(pc, track);
  add(c, pc);
}

void Render::job_stats(QWidget* c, const core::JobSnapshot& snap) {
  const bool finished = snap.status != core::JobStatus::Running;
  const auto eta = core::job_eta(snap);
  auto* stats = row(c, 16, Qt::AlignTop);
  auto cell = [&](const char* id, const QString& name, const QString& value) {
    auto* col = column(stats, 3);
    col->setMinimumWidth(100);
    add(col, widgets::section_label(name, col));
    auto* v = label(col, value, 15, T::Text, 600);
    v->setObjectName(id);
    add(col, v);
    add(stats, col, 1);
  };
  if (!finished) {
    QString speed = "—";
    if (snap.bytes_per_sec) {
      speed = qs(core::format_size(rate_u64(*snap.bytes_per_sec)) + "/s");
    } else if (snap.rows_per_sec) {
      speed = qs(core::format_count_compact(rate_u64(*snap.rows_per_sec)) + " rows/s");
    }
    cell("j-speed", "Speed", speed);
    cell("j-eta", "ETA", eta ? qs(core::format_duration_ms(*eta)) : "—");
  }
  const auto end = snap.finished_at.value_or(std::chrono::steady_clock::now());
  cell("j-elapsed", "Elapsed",
       qs(core::format_duration_ms(
           std::max(end - snap.started, std::chrono::steady_clock::duration{}))));
  if (!snap.checks.empty()) {
    uint64_t rows = 0;
    // Counts the actual rows, or the expected ones where there is no actual count: tables with 10
    // actual, 5 expected only and neither known add up to 15.
    for (const auto& t : snap.checks) rows += t.actual_rows.value_or(t.expected_rows.value_or(0));
    cell("j-rows", "Rows", qs(core::format_count_compact(rows)));
  } else if (snap.rows_done) {
    cell("j-rows", "Rows",
         !finished && snap.rows_total ? qs(core::format_count_compact(*snap.rows_done) + " / " +
                                           core::format_count_compact(*snap.rows_total))
                                      : qs(core::format_count_compact(*snap.rows_done)));
  }
  // Shows "done / total" only while a running job is short of its total. When the two meet, or the
  // job has ended, the total stands alone, and the size on disk is used if no total is known.
  if (!finished && snap.bytes_done && snap.bytes_total && *snap.bytes_done < *snap.bytes_total) {
    cell("j-data", "Data",
         qs(core::format_size(*snap.bytes_done) + " / " + core::format_size(*snap.bytes_total)));
  } else if (snap.bytes_total) {
    cell("j-data", "Data", qs(core::format_size(*snap.bytes_total)));
  } else if (snap.disk_bytes) {
    cell("j-data", "Data", qs(core::format_size(*snap.disk_bytes) + " written"));
  }
  add(c, stats);
}

void Render::job_notice(QWidget* c, const std::shared_ptr<core::BackupJob>& job,
                        const core::JobSnapshot& snap) {
  BackupView* view = &v_;
  const bool finished = snap.status != core::JobStatus::Running;
  const bool restore = job->is_restore;
  // Resume is offered when three things hold together: the error says so, this job is the restore
  // the view currently holds, and saved progress is available. Otherwise the next branch passes
  // the error through without_resume_sentence, as no button goes with it.
  if (snap.error && restore && core::says_resume(*snap.error) && job == s_.restore_job &&
      s_.progress_available) {
    // The saved progress of this very dump and target: resuming is a click away.
    auto* n = notice(c, T::Danger, "circle-x", qs(*snap.error));
    auto* resume =
        widgets::icon_text_button("j-resume", "icons/rotate-ccw.svg", "Resume", Tint(T::Accent), n);
    on_click(resume, resume, [view] { view->resume_restore(); });
    // The cast relies on notice() giving its box a QHBoxLayout; a different layout there would
    // make this undefined behaviour.
    static_cast<QHBoxLayout*>(n->layout())->addWidget(resume, 0, Qt::AlignVCenter);
    add(c, n);
  } else if (snap.error) {
    add(c, notice(c, T::Danger, "circle-x", qs(core::without_resume_sentence(*snap.error))));
  } else if (finished && snap.note) {
    add(c, notice(c, snap.status == core::JobStatus::Completed ? T::Success : T::Warning,
                  "shield-check", qs(*snap.note)));
  }
}

void Render::job_working(QWidget* c, const core::JobSnapshot& snap) {
  auto* at = column(c, 2);
  add(at, widgets::section_label("Working on · " + QString::number(snap.working.size()), at));
  // The heading counts the whole working list but the rows stop at eight, which bounds the panel's
  // height: with 12 entries it says 12 and shows 8 rows.
  for (size_t i = 0; i < snap.working.size() && i < 8; ++i) {
    const auto& w = snap.working[i];
    auto* r = row(at, 10);
    r->setObjectName(rid("act", i));
    r->setFixedHeight(26);
    auto* stage = new QWidget(r);
    stage->setFixedWidth(46);
    auto* sl = hbox(stage, 0, 0, 0, 0, 0);
    sl->addWidget(widgets::pill(w.kind == 0   ? "DDL"
                                : w.kind == 1 ? "DATA"
                                              : "INDEX",
                                Tint(w.kind == 0   ? T::TextMuted
                                     : w.kind == 1 ? T::Accent
                                                   : T::SqlKeyword),
                                stage));
    sl->addStretch(1);
    add(r, stage);
    auto* sch = label(r, qs(w.schema), 12, T::TextDim);
    sch->setMaximumWidth(220);
    sch->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    add(r, sch);
    add(r, label(r, "·", 12, T::TextDim));
    add(r, label(r, qs(w.table), 12, T::Text, 400, false, true), 1);
    auto* chunk = label(r, w.chunk ? "chunk " + QString::number(*w.chunk) : "", 11.5, T::TextDim);
    chunk->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    add(r, chunk);
    const auto now = std::chrono::steady_clock::now();
    auto* time = label(r,
                       qs(core::format_duration_ms(
                           now > w.since ? now - w.since : std::chrono::steady_clock::duration{})),
                       11.5, T::TextDim);
    time->setFixedWidth(64);
    time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    add(r, time);
    add(at, r);
  }
  add(c, at);
}

void Render::job_results(QWidget* c, const core::JobSnapshot& snap, bool restore) {
  BackupView* view = &v_;
  size_t failures = 0;
  uint64_t row_total = 0;
  for (const auto& t : snap.checks) {
    // A bool adds as 0 or 1. The row total here uses the expected counts, whereas the figure in
    // job_stats prefers the actual ones, so the two can differ after a restore.
    failures += !t.matches;
    row_total += t.expected_rows.value_or(0);
  }
  const size_t total = snap.checks.size();
  const std::string summary = checks_summary(restore, total, failures, row_total);
  // A mismatch keeps the table open whatever the stored flag says. A click on the heading still
  // flips the flag, but that shows once there are no failures.
  const bool open = s_.job_checks_open || failures > 0;
  auto* rc = column(c, 6);
  auto* hh =
      section_header(rc, "checks-h", restore ? "Verification" : "Contents", qs(summary), open);
  if (failures > 0 || restore) {
    auto* p = widgets::pill(failures > 0 ? "FAILED" : "PASSED",
                            Tint(failures > 0 ? T::Danger : T::Success), hh);
    p->setObjectName("checks-pill");
    // Lets a click on the pill reach the heading underneath, so the whole row toggles.
    p->setAttribute(Qt::WA_TransparentForMouseEvents);
    static_cast<QHBoxLayout*>(hh->layout())->addWidget(p);
  }
  on_click(hh, hh, [view] {
    view->s_.job_checks_open = !view->s_.job_checks_open;
    view->changed();
  });
  add(rc, hh);
  if (open) add(rc, scroll_box(rc, "checks", new ChecksBox(nullptr, snap.checks, restore), 264));
  add(c, rc);
}

void Render::job_log(QWidget* c, const core::JobSnapshot& snap) {
  BackupView* view = &v_;
  auto* lc = column(c, 6);
  auto* lh = section_header(lc, "log-h", "Log",
                            qs(std::to_string(snap.log.size()) + " " +
                               std::string(core::count_noun(snap.log.size(), "line", "lines"))),
                            s_.job_log_open);
  on_click(lh, lh, [view] {
    view->s_.job_log_open = !view->s_.job_log_open;
    view->changed();
  });
  add(lc, lh);
  if (s_.job_log_open) {
    // The heading counts the whole log while at most the last 400 lines are copied; of 1000 lines
    // the copy starts at index 600. The size test has to come first, because end() - 400 would
    // point before begin() in a shorter log.
    std::vector<core::JobLogLine> newest(
        snap.log.size() > 400 ? snap.log.end() - 400 : snap.log.begin(), snap.log.end());
    auto* lines = new LogBox(nullptr, std::move(newest));
    QScrollArea* box = scroll_box(lc, "log", lines, 260);
    // The callback lives in the log widget, which the scroll area owns, so the captured box is
    // still there when it runs. 2 px are for the border at top and bottom, as in scroll_box, and
    // 260 is the limit passed above.
    lines->on_height = [box](int h) { box->setFixedHeight(std::min(260, h + 2)); };
    add(lc, box);
  }
  add(c, lc);
}

void Render::job_actions(QWidget* c, const core::JobSnapshot& snap, bool restore) {
  BackupView* view = &v_;
  auto* ar = row(c, 8);
  ar->setObjectName("j-actions");
  if (snap.log_path && path_exists(snap.log_path->string())) {
    auto* b = widgets::icon_text_button("j-log", "icons/file-text.svg", "Open log",
                                        Tint(T::TextMuted), ar);
    // Copied, because the click comes after the snapshot reference is gone.
    const QString p = qs(snap.log_path->string());
    on_click(b, b, [p] { QDesktopServices::openUrl(QUrl::fromLocalFile(p)); });
    add(ar, b);
  }
  if (snap.path && path_exists(snap.path->string())) {
    auto* b = widgets::icon_text_button("j-reveal", "icons/folder-open.svg", "Reveal folder",
                                        Tint(T::TextMuted), ar);
    const fs::path p = *snap.path;
    on_click(b, b, [view, p] { view->reveal_path(p); });
    add(ar, b);
  }
  lay(ar)->addStretch(1);
  if (!restore && snap.status == core::JobStatus::Completed) {
    auto* b = widgets::text_button("j-restore", "Restore this…", ar);
    on_click(b, b, [view] { view->restore_this_dump(); });
    add(ar, b);
  }
  // The restored database is offered after a completed restore that was not a dry run and whose
  // target is recorded.
  if (restore && snap.status == core::JobStatus::Completed && !s_.restore_options.dry_run &&
      s_.last_restore_target) {
    auto* b = widgets::text_button("j-open", "Open restored database", ar);
    on_click(b, b, [view] { view->open_restored(); });
    add(ar, b);
  }
  auto* done = widgets::primary_button("j-done", restore ? "Done" : "New Backup", Tint(T::Accent),
                                       Tint(theme::Hsla{0, 0, 1, 1}), ar);
  on_click(done, done, [view, restore] { view->finish_job_view(restore); });
  add(ar, done);
  add(c, ar);
}

// Without `restore` the failures are ignored and the text gives just the table and row counts. The
// verb follows the total, not the failures: 1 failure in 12 gives "1 of 12 tables differ from the
// dump", and 1 in 1 gives "1 of 1 table differs from the dump".
std::string checks_summary(bool restore, size_t total, size_t failures, uint64_t rows) {
  const std::string tables =
      std::to_string(total) + " " + std::string(core::count_noun(total, "table", "tables"));
  if (!restore) return tables + " · " + core::count_text(rows, "row", "rows") + " recorded";
  // One table is a sentence of its own: "1 / 1 table matches".
  if (failures == 0) {
    return "✓ " + std::to_string(total) + " / " + tables + (total == 1 ? " matches" : " match") +
           " the dump · " + core::count_text(rows, "row", "rows");
  }
  return std::to_string(failures) + " of " + tables + (total == 1 ? " differs" : " differ") +
         " from the dump";
}

}  // namespace quarn::backup
