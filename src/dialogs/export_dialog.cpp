/*
 * Builds the panel that turns a query result into CSV, JSON, Excel, SQL and other formats, on the
 * clipboard or in a file, with options at the left and a preview beside them. An option click
 * changes prefs_, columns_, scope_ or match_all_columns_ and ends in option_changed, which stores
 * the preferences, asks for the table's DDL, refreshes the preview and rebuilds the options.
 * Preview, copy and save share export_request and add the rows themselves. DDL, large copies and
 * file jobs run on the database runtime and come back to the UI thread through a queued call. A
 * save that re-runs the query waits in pending_ until its writer raises the writing flag, then
 * moves to job_, which the ticker redraws.
 */
#include "src/dialogs/export_dialog.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextDocument>
#include <QTextOption>
#include <array>
#include <cmath>
#include <cstdlib>
#include <shared_mutex>

#include "core/dialect.h"
#include "core/export.h"
#include "core/platform/platform.h"
#include "core/runtime.h"
#include "core/session/session.h"
#include "core/sql/quote.h"
#include "core/text.h"
#include "src/grid/export_pickers.h"
#include "src/kit/controls.h"
#include "src/kit/editor.h"
#include "src/kit/icons.h"
#include "src/kit/overlay.h"
#include "src/kit/save_prompt.h"
#include "src/kit/theme.h"
#include "src/kit/ui_task.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/modal_rows.h"
#include "src/view_api/widgets.h"

namespace quarn::grid::export_dialog {

using core::ExportFormat;
using theme::PaletteToken;

namespace {

// Bounds the work of a preview, which is formatted on the UI thread after every change.
// export_summary compares against the same number: 200 rows fit whole and show their size in
// bytes, while 201 rows read "previewing the first 200".
constexpr size_t kPreviewRows = 200;
// Above this many rows a copy builds its text off the UI thread.
constexpr size_t kBackgroundCopyRows = 20'000;

// Looks the colour up in the theme at the time of the call, so paint code that asks again follows
// a theme change, while a colour copied into a style sheet or palette stays as it was.
QColor token(PaletteToken t) { return theme::ui_global().qcolor(t); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// The colour is written into the style sheet as text, alpha included, so a label keeps it until it
// is styled again. render_job relies on that to recolour the status line per state.
void style_label(QLabel* l, double px, int weight, PaletteToken color) {
  l->setFont(kit::ui_font(px, weight));
  l->setStyleSheet("background: transparent; color: " + token(color).name(QColor::HexArgb) + ";");
}

QLabel* label(const QString& text, const QString& id, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  if (!id.isEmpty()) l->setObjectName(id);
  return l;
}

QWidget* rule(QWidget* parent, bool vertical = false) {
  auto* r = new QWidget(parent);
  if (vertical) {
    r->setFixedWidth(1);
  } else {
    r->setFixedHeight(1);
  }
  // A plain child widget does not paint its palette's Window colour by itself; without this flag
  // the line would not show.
  r->setAutoFillBackground(true);
  QPalette p = r->palette();
  p.setColor(QPalette::Window, token(PaletteToken::Border));
  r->setPalette(p);
  return r;
}

struct FormatChip {
  const char* label;
  ExportFormat format;
};
// The position in this array is the chip's identity: it goes into the element id and into the
// click handler, so reordering the entries renames the chips' ids as well as moving them.
constexpr std::array<FormatChip, 10> kChips = {{{"CSV", ExportFormat::Csv},
                                                {"TSV", ExportFormat::Tsv},
                                                {"Excel", ExportFormat::Xlsx},
                                                {"JSON", ExportFormat::Json},
                                                {"NDJSON", ExportFormat::JsonLines},
                                                {"Markdown", ExportFormat::Markdown},
                                                {"HTML", ExportFormat::Html},
                                                {"SQL INSERT", ExportFormat::Insert},
                                                {"SQL UPDATE", ExportFormat::Update},
                                                {"SQL DELETE", ExportFormat::Delete}}};

bool is_sql(ExportFormat f) {
  return f == ExportFormat::Insert || f == ExportFormat::Update || f == ExportFormat::Delete;
}

// TSV keeps its own set of delimiter, quote, line ending, NULL text and BOM. Every other format,
// JSON or Excel included, gets the CSV set, so the caller must have the intended format in the
// preferences before it reads or writes through this.
const core::CsvOptions& active_csv(const core::ExportPrefs& p) {
  return p.format == ExportFormat::Tsv ? p.tsv : p.csv;
}
core::CsvOptions& active_csv(core::ExportPrefs& p) {
  return p.format == ExportFormat::Tsv ? p.tsv : p.csv;
}

// Reads one string member of the first column, chosen by the member pointer. A null outcome or one
// without columns gives an empty string, so callers need no check of their own.
std::string first_column_field(const core::Outcome* o, std::string core::ResultColumn::*field) {
  if (o == nullptr || o->columns.empty()) return {};
  return o->columns[0].*field;
}

// The session's database, else the one the result's columns name.
std::string source_database(const ExportSource& source) {
  if (source.session) {
    std::string db = source.session->database();
    if (!db.empty()) return db;
  }
  return first_column_field(source.outcome.get(), &core::ResultColumn::schema);
}

// The opener's target as (database, table name), see export_target_names.
std::optional<std::pair<std::string, std::string>> resolved_target(const ExportSource& source) {
  if (!source.target) return std::nullopt;
  // Without a session there is no driver to ask, so MySQL's naming rules apply; load_choices and
  // export_request fall back the same way, which keeps the table label and the generated SQL in
  // one dialect.
  const core::Driver dialect = source.session ? source.session->driver() : core::Driver::MySQL;
  return export_target_names(dialect, *source.target, source.outcome.get(),
                             source_database(source));
}

// A check box and its label on one row; the dialog decides what a click
// changes, the row only shows the state.
class CheckRow : public QAbstractButton {
 public:
  CheckRow(const QString& id, QString text, bool checked, QWidget* parent, bool mono = false,
           int height = 30)
      : QAbstractButton(parent), mono_(mono) {
    setObjectName(id);
    setCheckable(true);
    setChecked(checked);
    setText(std::move(text));
    setFixedHeight(height);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setMinimumWidth(0);
  }
  QSize sizeHint() const override {
    const QFont f = font_();
    // Box, gap, text and 2 px to spare, as the cast cuts off fractions: a text 100.6 px wide gives
    // 13 + 8 + 100 + 2 = 123, still enough to paint it without an ellipsis.
    return {13 + 8 + static_cast<int>(QFontMetricsF(f).horizontalAdvance(text())) + 2, height()};
  }
  QSize minimumSizeHint() const override { return {24, height()}; }

 protected:
  // Qt calls this on a click to toggle the button. Left empty, the box keeps the state it was
  // built with, and the change shows once the handler has altered the dialog's data and the panel
  // is rebuilt from it.
  void nextCheckState() override {}
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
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
    const QFont f = font_();
    p.setFont(f);
    p.setPen(token(mono_ && !isChecked() ? PaletteToken::TextDim : PaletteToken::Text));
    const double x = 13 + 8;
    // A row narrower than the 21 px in front of the text would give a negative width here, so it
    // is held at zero.
    const QString shown =
        QFontMetricsF(f).elidedText(text(), Qt::ElideRight, std::max(0.0, width() - x));
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
  }

 private:
  QFont font_() const { return mono_ ? kit::mono_font(12) : kit::ui_font(12.5); }
  bool mono_;
};

// The 4 px track of the job panel.
class JobBar : public QWidget {
 public:
  explicit JobBar(QWidget* parent) : QWidget(parent) {
    setObjectName("job-bar");
    setFixedHeight(4);
  }
  void set(double fraction, PaletteToken fill) {
    // Clamped so that a row count above the expected total cannot draw the fill past the end of
    // the track.
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    fill_ = fill;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(token(PaletteToken::BgHover));
    p.drawRoundedRect(rect(), 2, 2);
    if (fraction_ <= 0) return;
    p.setBrush(token(fill_));
    p.drawRoundedRect(QRectF(0, 0, width() * fraction_, height()), 2, 2);
  }

 private:
  double fraction_ = 0;
  PaletteToken fill_ = PaletteToken::Accent;
};

// Hands the element a lookup instead of a finished colour, so the theme is read whenever the
// element asks and not once when it is built.
kit::ColorFn fn(PaletteToken t) {
  return [t] { return token(t); };
}

kit::Element* format_chip(size_t i, bool selected, QWidget* parent) {
  kit::ElementStyle s;
  s.height = 26;
  s.padding_x = 10;
  s.radius = 6;
  s.text_px = 12;
  if (selected) {
    s.background = [] {
      QColor c = token(PaletteToken::Accent);
      // Scales the alpha the accent already has instead of replacing it, so an accent that is
      // itself translucent stays proportionally lighter: an alpha of 0.5 becomes 0.07.
      c.setAlphaF(c.alphaF() * 0.14f);
      return c;
    };
    s.border = [] {
      QColor c = token(PaletteToken::Accent);
      c.setAlphaF(c.alphaF() * 0.6f);
      return c;
    };
    s.text_color = fn(PaletteToken::Text);
    s.weight = 500;
  } else {
    s.border = fn(PaletteToken::Border);
    s.text_color = fn(PaletteToken::TextMuted);
    s.hover_background = fn(PaletteToken::BgHover);
  }
  auto* e =
      new kit::Element(widgets::element_id("fmt", i), s, QString(), kChips[i].label, true, parent);
  e->setCheckable(true);
  e->setChecked(selected);
  e->setCursor(Qt::PointingHandCursor);
  return e;
}

// With enabled false the button merely looks inactive: dimmed, with no hover colour or hand
// cursor. It still sends clicks, so the handlers in add_column_list test for the ends of the list
// themselves.
kit::Element* arrow_button(const QString& id, const QString& icon, bool enabled, QWidget* parent) {
  kit::ElementStyle s;
  s.width = 20;
  s.height = 20;
  s.radius = 4;
  s.icon_px = 12;
  s.icon_color = fn(PaletteToken::TextMuted);
  if (enabled) s.hover_background = fn(PaletteToken::BgActive);
  s.opacity = enabled ? 1.0 : 0.3;
  auto* e = new kit::Element(id, s, icon, QString(), false, parent);
  if (enabled) e->setCursor(Qt::PointingHandCursor);
  return e;
}

// Tab stops that line tab-separated cells up as a table: each column
// starts two spaces past the widest cell of the one before, where the
// default stops let a long header run into the next.
QList<QTextOption::Tab> table_tabs(const QString& text, const QFontMetricsF& fm) {
  std::vector<double> widest;
  for (const QString& line : text.split('\n')) {
    const QStringList cells = line.split('\t');
    // Lines may differ in their number of cells, and the empty piece after a final newline counts
    // as one cell, so the list grows to the longest line before it is indexed.
    if (widest.size() < static_cast<size_t>(cells.size())) widest.resize(cells.size(), 0);
    for (qsizetype i = 0; i < cells.size(); ++i) {
      widest[i] = std::max(widest[i], fm.horizontalAdvance(cells[i]));
    }
  }
  QList<QTextOption::Tab> tabs;
  double x = 0;
  // Stops add up from the left, and the last column needs none because nothing follows it. With
  // widest cells of 50, 30 and 80 px and a 4 px space, the stops are at 50 + 8 = 58 and 58 + 30 +
  // 8 = 96.
  for (size_t i = 0; i + 1 < widest.size(); ++i) {
    x += widest[i] + 2 * fm.horizontalAdvance(' ');
    tabs.append(QTextOption::Tab(x, QTextOption::LeftTab));
  }
  return tabs;
}

// A labelled row: the 92 px label and the control in the rest.
QWidget* option_row(const QString& text, QWidget* control, QWidget* parent, bool fill = true) {
  auto* row = new QWidget(parent);
  row->setMinimumHeight(30);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(10);
  auto* l = label(text, QString(), row);
  l->setFixedWidth(92);
  style_label(l, 12, 400, PaletteToken::TextMuted);
  h->addWidget(l);
  // Changing a widget's parent hides it, which is why show() follows. This matters for the text
  // inputs, which are moved from one panel to the next.
  control->setParent(row);
  control->setMinimumWidth(0);
  control->show();
  if (fill) {
    h->addWidget(control, 1);
  } else {
    h->addWidget(control, 0, Qt::AlignLeft);
    h->addStretch(1);
  }
  return row;
}

// A wrapping row of widgets, `gap` apart.
class FlowBox : public QWidget {
 public:
  FlowBox(int gap, QWidget* parent) : QWidget(parent), gap_(gap) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  // Takes the widget as a child but does not place it; placing happens on the next resize or show,
  // so fill the box before it appears.
  void add(QWidget* w) {
    w->setParent(this);
    items_.push_back(w);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return place(w, false); }
  // The width counts as at least 240 here and 120 for the minimum, because a box not yet laid out
  // may be very narrow and would otherwise report one tall column of single items.
  QSize sizeHint() const override { return {240, place(std::max(width(), 240), false)}; }
  QSize minimumSizeHint() const override { return {0, place(std::max(width(), 120), false)}; }

 protected:
  void resizeEvent(QResizeEvent*) override { place(width(), true); }
  void showEvent(QShowEvent*) override { place(width(), true); }

 private:
  // One walk both measures and places, so the height promised to the layout agrees with the
  // result. With gap 4, width 100 and items 40, 50 and 30 wide, all 26 high, the first two start
  // at 0 and 44; the third would end at 128, so it wraps to y = 30 and the height is 56. The x > 0
  // test lets an item wider than the box stand on a line of its own instead of wrapping for ever
  // further down.
  int place(int width, bool move) const {
    int x = 0, y = 0, line = 0;
    for (QWidget* w : items_) {
      const QSize s = w->sizeHint();
      if (x > 0 && x + s.width() > width) {
        x = 0;
        y += line + gap_;
        line = 0;
      }
      if (move) w->setGeometry(x, y, s.width(), s.height());
      x += s.width() + gap_;
      line = std::max(line, s.height());
    }
    return y + line;
  }
  int gap_;
  std::vector<QWidget*> items_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Texts.

ExportFormat export_start_format(const ExportSource& source, ExportFormat stored) {
  // The override is a raw number, and a value above Delete means there is none, so 255 leaves the
  // stored format in force. The test counts on Delete being the highest enumerator; a format added
  // after it could not be requested this way.
  ExportFormat f = source.format_override <= static_cast<uint8_t>(ExportFormat::Delete)
                       ? static_cast<ExportFormat>(source.format_override)
                       : stored;
  // SQL mode offers SQL statements alone, so a stored CSV or JSON choice becomes INSERT, while
  // UPDATE and DELETE are kept.
  if (source.sql_mode && f != ExportFormat::Update && f != ExportFormat::Delete)
    f = ExportFormat::Insert;
  return f;
}

bool can_export_all_rows(const ExportSource& source) {
  // Both are needed: the statement to run again comes from the outcome, and the driver that
  // decides whether it can be repeated comes from the session.
  if (!source.session || !source.outcome) return false;
  return core::export_::can_rerun_statement(source.outcome->sql, source.session->driver());
}

uint8_t export_start_scope(const ExportSource& source) {
  // A scope that cannot be served falls back to the loaded rows: Selected without a selection,
  // AllRows without a repeatable statement, and any number above AllRows.
  if (source.initial_scope == Selected && source.selected_rows.empty()) return Loaded;
  if (source.initial_scope == AllRows && !can_export_all_rows(source)) return Loaded;
  return source.initial_scope > AllRows ? static_cast<uint8_t>(Loaded) : source.initial_scope;
}

// Splits what the opener named into a database and a table label for dialects with schemas, where
// the first half of the pair may really be a schema. The origin reported by the result's columns
// decides if one matches; otherwise the names alone do. Dialects without schemas, and an empty
// table name, get the pair back unchanged.
std::pair<std::string, std::string> export_target_names(
    core::Driver dialect, const std::pair<std::string, std::string>& target,
    const core::Outcome* outcome, const std::string& session_database) {
  const auto& [first, table] = target;
  if (!core::dialect(dialect).has_schemas() || table.empty()) return target;
  const core::sql::SchemaName parts = core::sql::split_schema_name(dialect, table);
  if (outcome != nullptr) {
    // The server said which table the rows came from: that one is named.
    // A running result may still be given its columns' origins.
    core::OutcomeReadLock lock(*outcome);
    for (const auto& c : outcome->columns) {
      // Columns computed by the query have no origin table, and a join brings in columns of other
      // tables; both are passed over until one comes from the named table.
      if (c.org_table.empty() || c.org_table != parts.name) continue;
      // If the label carries no schema and the column's schema equals the first half, that half
      // was a schema, so the session's database takes its place and the schema moves into the
      // label.
      const bool first_is_schema = !parts.schema && c.org_schema == first;
      return {first_is_schema || first.empty() ? session_database : first,
              core::sql::table_ref_label(dialect, core::origin_table(c))};
    }
  }
  if (parts.schema || first.empty()) return target;
  // No column settled it, so a first half that differs from the session's database is read as a
  // schema: ("sales", "orders") in a session on "shop" becomes ("shop", "sales.orders"). If it
  // equals the database, or the database is unknown, the pair stands.
  if (!session_database.empty() && first != session_database) {
    return {session_database, first + "." + table};
  }
  return target;
}

std::string export_summary(ExportFormat format, uint8_t scope, uint64_t count, size_t columns,
                           size_t preview_rows, uint64_t preview_bytes) {
  const std::string scope_label = scope == AllRows ? std::string("all rows (query re-run)")
                                                   : core::count_text(count, "row", "rows");
  const std::string head = scope_label + " · " + std::to_string(columns) + " " +
                           std::string(core::count_noun(columns, "column", "columns")) + " · ";
  if (format == ExportFormat::Xlsx) return head + "Excel workbook (preview shown as a table)";
  // The byte size is that of the preview text, so it is shown just when the preview holds the
  // whole export. Past the cap, or when a re-run may return any number of rows, the line tells how
  // many rows are previewed instead.
  if (count > kPreviewRows || scope == AllRows) {
    return head + "previewing the first " + std::to_string(preview_rows);
  }
  return head + core::format_size(preview_bytes);
}

std::string copied_label(ExportFormat format, uint64_t count) {
  switch (format) {
    case ExportFormat::Csv:
      return "CSV";
    case ExportFormat::Tsv:
      return "TSV";
    case ExportFormat::Json:
      return "JSON";
    case ExportFormat::JsonLines:
      return "NDJSON";
    case ExportFormat::Markdown:
      return "Markdown";
    case ExportFormat::Html:
      return "HTML";
    case ExportFormat::Xlsx:
      return "Excel";
    case ExportFormat::Insert:
    case ExportFormat::Update:
    case ExportFormat::Delete: {
      const char* kind = format == ExportFormat::Insert   ? "INSERT"
                         : format == ExportFormat::Update ? "UPDATE"
                                                          : "DELETE";
      // The count decides between singular and plural for the SQL kinds alone: 1 gives "INSERT
      // statement", and 0 or 2 give "INSERT statements".
      return std::string(kind) + " statement" + (count == 1 ? "" : "s");
    }
  }
  return "";
}

std::string format_label(ExportFormat format) {
  switch (format) {
    case ExportFormat::Insert:
      return "INSERT";
    case ExportFormat::Update:
      return "UPDATE";
    case ExportFormat::Delete:
      return "DELETE";
    default:
      // The 2 has no effect on the text, because the labels that depend on the count are the SQL
      // ones handled above.
      return copied_label(format, 2);
  }
}

// An empty table name falls back to "export", as in "export.csv", and the three SQL kinds share
// one extension, so "orders" as UPDATE gives "orders.sql". start_export_save takes the prompt's
// file filter from this ending.
std::string suggested_export_name(const std::string& table, ExportFormat format) {
  const char* ext = "csv";
  switch (format) {
    case ExportFormat::Csv:
      ext = "csv";
      break;
    case ExportFormat::Tsv:
      ext = "tsv";
      break;
    case ExportFormat::Json:
      ext = "json";
      break;
    case ExportFormat::JsonLines:
      ext = "ndjson";
      break;
    case ExportFormat::Markdown:
      ext = "md";
      break;
    case ExportFormat::Html:
      ext = "html";
      break;
    case ExportFormat::Xlsx:
      ext = "xlsx";
      break;
    case ExportFormat::Insert:
    case ExportFormat::Update:
    case ExportFormat::Delete:
      ext = "sql";
      break;
  }
  return (table.empty() ? std::string("export") : table) + "." + ext;
}

std::filesystem::path suggested_export_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (const char* v = std::getenv(name); v != nullptr) return v;
  }
  return ".";
}

std::string export_job_line(const ExportJob& job, std::chrono::steady_clock::time_point now,
                            uint64_t file_bytes) {
  const uint64_t rows = job.counters ? job.counters->rows_written.load() : 0;
  if (!job.result) {
    // A start time later than now counts as no time passed, and the floor of one millisecond below
    // keeps the division finite on the first redraw.
    const auto elapsed =
        now > job.started ? now - job.started : std::chrono::steady_clock::duration{};
    const double secs = std::max(std::chrono::duration<double>(elapsed).count(), 0.001);
    const double rate = static_cast<double>(rows) / secs;
    std::string eta;
    // The remaining time needs a known total, which a re-run of the query lacks. With 2000 of 5000
    // rows written in 4 s the rate is 500 rows/s, and the 3000 rows left give an ETA of 6 s.
    if (rows > 0 && job.total_rows && rate > 0) {
      // The counts are unsigned, so a writer past the expected total must give zero here and not
      // wrap round to a huge number.
      const uint64_t left = *job.total_rows > rows ? *job.total_rows - rows : 0;
      eta = " · ETA " + core::format_duration_ms(
                            std::chrono::duration<double>(static_cast<double>(left) / rate));
    }
    return "Writing… " + core::count_text(rows, "row", "rows") + " · " +
           std::to_string(static_cast<uint64_t>(std::llround(rate))) + " rows/s" + eta;
  }
  // The result has two layers: the optional tells whether the job has ended, and the value inside
  // whether it succeeded.
  if (!*job.result) return "Export failed: " + job.result->error();
  // A job can succeed with the stop flag set; the mark tells the reader that the row count may be
  // short of the whole result.
  const bool stopped = job.counters && job.counters->stop.load();
  return "Saved " + core::count_text(**job.result, "row", "rows") + (stopped ? " (stopped)" : "") +
         " · " + core::format_size(file_bytes) + " · " + core::format_duration_ms(job.elapsed) +
         " → " + job.path.string();
}

// ---------------------------------------------------------------------------
// The dialog.

ExportDialog::ExportDialog(ExportSource source, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
  setObjectName("export-dialog");
  setFocusPolicy(Qt::StrongFocus);
  keys::set_key_context(this, keys::kExportDialog);
  keys::on_action(this, Action::ExportConfirm, [this] { copy_export_to_clipboard(); });
  setFixedHeight(source_.sql_mode ? 520 : 600);

  // Must come first: the preview and the options read the inputs, columns and scope made here. The
  // builders follow, as update_export_preview needs the preview box and render needs the note, the
  // job widgets and the Save button.
  load_choices();
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  build_header(v);
  v->addWidget(rule(this));
  build_body(v);
  build_job_panel(v);
  v->addWidget(rule(this));
  build_footer(v);
  start_job_ticker();

  fetch_export_ddl();
  update_export_preview();
  render();
}

// The stored choices, the inputs they fill and the start scope.
void ExportDialog::load_choices() {
  prefs_ = core::load_export_prefs();
  // The start format replaces the stored one in prefs_, so the next time the preferences are saved
  // it is stored as the user's choice.
  prefs_.format = export_start_format(source_, prefs_.format);
  const core::Outcome* o = source_.outcome.get();
  const auto target = resolved_target(source_);
  // The label of the table the rows were read from, so that the name it
  // shows stands for that table alone.
  const std::string table = [&]() -> std::string {
    if (target) return target->second;
    if (o == nullptr || o->columns.empty()) return {};
    // A running result may still be given its columns' origins.
    core::OutcomeReadLock lock(*o);
    if (o->columns[0].org_table.empty()) return {};
    return core::sql::table_ref_label(
        source_.session ? source_.session->driver() : core::Driver::MySQL,
        core::origin_table(o->columns[0]));
  }();
  table_input_ = new kit::TextInput("ex-table", "table_name", this);
  table_input_->setText(q(table));
  null_input_ = new kit::TextInput("ex-null", "(empty)", this);
  null_input_->setText(q(active_csv(prefs_).null_text));
  limit_input_ = new kit::TextInput("ex-limit", "no limit", this);
  for (QLineEdit* e : {table_input_, null_input_, limit_input_}) {
    e->hide();
    // textEdited reports typing but not setText, so filling an input from code does not come back
    // here and write into the preferences.
    connect(e, &QLineEdit::textEdited, this, [this] { on_input_changed(); });
    connect(e, &QLineEdit::returnPressed, this, [this] { copy_export_to_clipboard(); });
  }
  if (o != nullptr) {
    // Each entry pairs a column's index in the result with whether it is exported. The order of
    // the entries is the order of export, so moving a column in the list swaps entries and leaves
    // the indexes alone.
    for (size_t c = 0; c < o->columns.size(); ++c) columns_.emplace_back(c, true);
  }
  scope_ = export_start_scope(source_);
}

// The title, the icon and what is exported.
void ExportDialog::build_header(QVBoxLayout* v) {
  auto* header = new QWidget(this);
  header->setFixedHeight(48);
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(16, 0, 16, 0);
  h->setSpacing(10);
  h->addWidget(widgets::sized_icon(source_.sql_mode ? "icons/file-code.svg" : "icons/file-text.svg",
                                   16, PaletteToken::Accent, header));
  auto* title = label(source_.sql_mode ? "Copy as SQL" : "Export", "export-title", header);
  style_label(title, 14, 600, PaletteToken::Text);
  std::string sub = "query result";
  if (source_.target) {
    // A label names its schema where it has one; on MySQL the database
    // stands before the name.
    const bool schemas = source_.session && core::dialect(source_.session->driver()).has_schemas();
    sub = source_.target->first.empty() || schemas
              ? source_.target->second
              : source_.target->first + "." + source_.target->second;
  }
  auto* subtitle = label(q(sub), "export-subtitle", header);
  style_label(subtitle, 12, 400, PaletteToken::TextDim);
  h->addWidget(title);
  h->addWidget(subtitle, 1);
  v->addWidget(header);
}

// The options column and the preview beside it.
void ExportDialog::build_body(QVBoxLayout* v) {
  auto* body = new QWidget(this);
  auto* b = new QHBoxLayout(body);
  b->setContentsMargins(0, 0, 0, 0);
  b->setSpacing(0);
  options_area_ = new QScrollArea(body);
  options_area_->setObjectName("export-options");
  // A fixed width sets the maximum width too, and add_option reads that maximum to work out how
  // much room a control has beside its label.
  options_area_->setFixedWidth(source_.sql_mode ? 330 : 380);
  options_area_->setWidgetResizable(true);
  options_area_->setFrameShape(QFrame::NoFrame);
  options_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  b->addWidget(options_area_);
  b->addWidget(rule(body, true));
  auto* preview_col = new QWidget(body);
  // Holds the summary line first; update_export_preview appends the preview widget below it and
  // swaps that widget when the kind of text changes.
  preview_box_ = new QVBoxLayout(preview_col);
  preview_box_->setContentsMargins(0, 0, 0, 0);
  preview_box_->setSpacing(0);
  auto* summary_row = new QWidget(preview_col);
  summary_row->setFixedHeight(30);
  auto* sr = new QHBoxLayout(summary_row);
  sr->setContentsMargins(12, 0, 12, 0);
  summary_label_ = label(QString(), "export-summary", summary_row);
  style_label(summary_label_, 11.5, 400, PaletteToken::TextMuted);
  sr->addWidget(summary_label_);
  preview_box_->addWidget(summary_row);
  b->addWidget(preview_col, 1);
  v->addWidget(body, 1);
}

// The file job's bar, status line and buttons, hidden until a job starts.
void ExportDialog::build_job_panel(QVBoxLayout* v) {
  job_panel_ = new QWidget(this);
  job_panel_->setObjectName("export-job");
  auto* jv = new QVBoxLayout(job_panel_);
  jv->setContentsMargins(0, 0, 0, 0);
  jv->setSpacing(0);
  jv->addWidget(rule(job_panel_));
  auto* inner = new QWidget(job_panel_);
  auto* iv = new QVBoxLayout(inner);
  iv->setContentsMargins(16, 8, 16, 8);
  iv->setSpacing(6);
  job_bar_ = new JobBar(inner);
  iv->addWidget(job_bar_);
  auto* line = new QHBoxLayout();
  line->setSpacing(8);
  job_status_ = label(QString(), "job-status", inner);
  job_status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  job_status_->setMinimumWidth(0);
  // The status line ends in the full path of the file. Ignoring the label's size hint keeps a long
  // path from widening the dialog; render_job puts the whole text in the tooltip once the job has
  // ended.
  job_status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  line->addWidget(job_status_, 1);
  job_stop_ = widgets::text_button("job-stop", "Stop", inner);
  job_reveal_ = widgets::text_button("job-reveal", "Show in folder", inner);
  connect(job_stop_, &QAbstractButton::clicked, this, [this] { stop_export_job(); });
  connect(job_reveal_, &QAbstractButton::clicked, this, [this] { reveal_export_file(); });
  line->addWidget(job_stop_);
  line->addWidget(job_reveal_);
  iv->addLayout(line);
  jv->addWidget(inner);
  job_panel_->hide();
  v->addWidget(job_panel_);
}

// The note and the Close, Save and Copy buttons.
void ExportDialog::build_footer(QVBoxLayout* v) {
  auto* footer = new QWidget(this);
  auto* f = new QHBoxLayout(footer);
  f->setContentsMargins(16, 10, 16, 10);
  f->setSpacing(8);
  note_ = label(QString(), "export-note", footer);
  style_label(note_, 11.5, 400, PaletteToken::TextDim);
  f->addWidget(note_, 1);
  auto* close = widgets::text_button("ex-cancel", "Close", footer);
  save_ = widgets::text_button("ex-save", "Save…", footer);
  auto* copy = widgets::primary_button("ex-copy", q("Copy  " + keys::keystroke_label("enter")),
                                       PaletteToken::Accent, PaletteToken::BgApp, footer);
  // The button asks for the cancel action instead of closing the dialog itself, the same way out
  // that a successful copy takes.
  connect(close, &QAbstractButton::clicked, this,
          [this] { keys::dispatch(Action::MenuCancel, this); });
  connect(save_, &QAbstractButton::clicked, this, [this] { start_export_save(); });
  connect(copy, &QAbstractButton::clicked, this, [this] { copy_export_to_clipboard(); });
  f->addWidget(close);
  f->addWidget(save_);
  f->addWidget(copy);
  v->addWidget(footer);
}

// Redraws the job while a file is written; a job that has not written its
// first row yet is shown once it has.
void ExportDialog::start_job_ticker() {
  ticker_.setInterval(120);
  connect(&ticker_, &QTimer::timeout, this, [this] {
    if (pending_ && pending_->counters->writing.load(std::memory_order_acquire)) {
      // The clock starts again at this point, so the rate and the ETA leave out the time the query
      // ran before writing began.
      pending_->started = std::chrono::steady_clock::now();
      job_ = std::move(pending_);
      // Moving out of an optional leaves it holding a moved-from value. Without the reset pending_
      // would still test as set, and no further save would be accepted.
      pending_.reset();
    }
    render_job();
    // The ticker ends by itself when nothing is waiting or running; run_export_job starts it again
    // for the next file.
    if (!pending_ && (!job_ || !job_->running())) ticker_.stop();
  });
}

ExportDialog::~ExportDialog() = default;

ExportDialog* export_dialog_new(ExportSource source, QWidget* parent) {
  return new ExportDialog(std::move(source), parent);
}

QString ExportDialog::preview_text() const {
  // The preview is one of two widget kinds depending on the format, so both are tried; before the
  // first preview exists the text is empty.
  if (auto* p = qobject_cast<QPlainTextEdit*>(preview_)) return p->toPlainText();
  if (auto* c = qobject_cast<kit::CodeEditor*>(preview_)) return c->text();
  return {};
}

// Returns the full list of row indexes together with how many of them to use; callers cut the list
// to that count. With 1000 loaded rows and a limit of 50, the list has 1000 entries and the count
// is 50. AllRows gets the loaded rows as well, which is what its preview and a copy work from.
std::pair<std::vector<uint32_t>, size_t> ExportDialog::rows_for_scope() const {
  std::vector<uint32_t> rows;
  if (scope_ == Selected) {
    rows = source_.selected_rows;
  } else if (!source_.visible_rows.empty()) {
    rows = source_.visible_rows;
  } else if (source_.outcome) {
    const uint64_t n = core::outcome_row_count(*source_.outcome);
    rows.resize(n);
    for (uint64_t i = 0; i < n; ++i) rows[i] = static_cast<uint32_t>(i);
  }
  size_t count = rows.size();
  if (row_limit_) count = static_cast<size_t>(std::min<uint64_t>(count, *row_limit_));
  return {std::move(rows), count};
}

std::vector<size_t> ExportDialog::included_columns() const {
  std::vector<size_t> out;
  for (const auto& [c, on] : columns_) {
    if (on) out.push_back(c);
  }
  return out;
}

std::pair<std::string, std::string> ExportDialog::export_table_and_database() const {
  std::string database;
  if (const auto target = resolved_target(source_)) {
    database = target->first;
  } else {
    database = first_column_field(source_.outcome.get(), &core::ResultColumn::schema);
  }
  // The table name is read from the input at this moment, so an edited name counts without being
  // stored anywhere, while the database still comes from the opener's target or the result.
  return {database, table_input_->text().toStdString()};
}

// Collects everything but the rows, which each caller sets for its own purpose: 200 at most for
// the preview, an empty list for refusal, all of them for a copy or a file of loaded rows. A
// re-run leaves them unset.
core::export_::ExportRequest ExportDialog::export_request(bool for_preview) const {
  core::export_::ExportRequest r;
  r.csv = active_csv(prefs_);
  r.sql = prefs_.sql;
  const auto [database, table] = export_table_and_database();
  r.table_name = table;
  r.database = database;
  r.columns = included_columns();
  r.create_sql = ddl_;
  // Set only when the opener chose key columns; otherwise the field is left alone, and
  // key_column_names shows the user what stands in for them.
  if (!source_.key_columns.empty()) r.key_columns = source_.key_columns;
  r.match_all_columns = match_all_columns_;
  r.header = prefs_.header;
  r.dialect = source_.session ? source_.session->driver() : core::Driver::MySQL;
  // Only where an identity column's values are written.
  if (core::dialect(r.dialect).identity_override && source_.outcome) {
    for (size_t c : *r.columns) {
      if (c < source_.outcome->columns.size() && source_.outcome->columns[c].auto_increment) {
        r.override_identity = true;
      }
    }
  }
  r.format = prefs_.format;
  // A workbook cannot be shown as text, so the preview alone asks for tab-separated text, with
  // default options so that the user's TSV settings do not show in it. Tab stops from table_tabs
  // then line the cells up.
  if (for_preview && r.format == ExportFormat::Xlsx) {
    r.format = ExportFormat::Tsv;
    r.csv = core::CsvOptions{};
    r.csv.null_text.clear();
  }
  return r;
}

std::optional<std::string> ExportDialog::refusal() const {
  if (!source_.outcome) return std::nullopt;
  if (prefs_.format != ExportFormat::Update && prefs_.format != ExportFormat::Delete) {
    return std::nullopt;
  }
  // A trial run for UPDATE and DELETE: the real request is built with an empty list of rows, so
  // whatever the exporter objects to about keys or columns comes back as text without any data
  // being formatted. Copy and save ask this before doing anything visible.
  auto r = export_request(false);
  r.rows = std::vector<uint32_t>{};
  auto text = core::export_::export_to_text(*source_.outcome, r);
  if (!text) return text.error();
  return std::nullopt;
}

// Names the columns that identify a row: the chosen keys, else the result's primary key, else
// every column. The flag turns false for that last case, and the panel then offers to match on all
// columns. It is written without a null check, so a valid pointer is required.
std::vector<std::string> ExportDialog::key_column_names(bool* real) const {
  std::vector<std::string> names;
  const core::Outcome* o = source_.outcome.get();
  *real = true;
  if (o == nullptr) return names;
  if (!source_.key_columns.empty()) {
    for (size_t k : source_.key_columns) {
      if (k < o->columns.size()) names.push_back(o->columns[k].name);
    }
    return names;
  }
  for (const auto& c : o->columns) {
    if (c.primary_key) names.push_back(c.name);
  }
  if (names.empty()) {
    *real = false;
    for (const auto& c : o->columns) names.push_back(c.name);
  }
  return names;
}

void ExportDialog::option_changed() {
  (void)core::save_export_prefs(prefs_);
  // The fetch goes before the preview and may finish much later; until then the preview is built
  // without the DDL, and the answer refreshes it. render comes last and replaces the options
  // panel, along with the button that was clicked.
  fetch_export_ddl();
  update_export_preview();
  render();
}

void ExportDialog::choose_statement(size_t i) {
  const auto& choices = app::statement_choices();
  if (i >= choices.size()) return;
  // One choice in the list stands for a format and an insert mode together, so both current values
  // go in and both are taken back before the dialog is refreshed.
  const auto [format, mode] = app::statement_choice_apply(
      choices[i], static_cast<uint8_t>(prefs_.format), static_cast<uint8_t>(prefs_.sql.mode));
  prefs_.format = static_cast<ExportFormat>(format);
  prefs_.sql.mode = static_cast<core::InsertMode>(mode);
  option_changed();
}

void ExportDialog::on_input_changed() {
  // All three inputs end up here, so the NULL text and the limit are read again whichever was
  // typed in. The NULL text goes into prefs_ at once but reaches the stored preferences with the
  // next option change, copy or save.
  active_csv(prefs_).null_text = null_input_->text().toStdString();
  row_limit_ = core::export_::parse_row_limit(limit_input_->text().toStdString());
  // The panel stays as it is: the input being typed in keeps its focus.
  update_export_preview();
}

void ExportDialog::fetch_export_ddl() {
  // Asks once at most while a request is out, and a definition that has arrived is kept for the
  // life of the dialog, so switching the option off and on does not ask again. After a failure
  // ddl_ is still empty, and the next option change tries again.
  if (!is_sql(prefs_.format) || !prefs_.sql.structure || ddl_ || ddl_pending_ || !source_.target ||
      !source_.session) {
    return;
  }
  ddl_pending_ = true;
  // The worker gets its own copies of the connection core and the names, as the dialog may be
  // closed while it runs. The target can be dereferenced because resolved_target is empty just
  // when source_.target is, which was tested above.
  auto task = core::db_runtime().spawn_blocking(
      [core = source_.session->core,
       target = *resolved_target(source_)]() -> std::optional<std::string> {
        auto d = core::session::object_definition(
            *core, core::sql::table_ref_of_label(core->driver(), target.first, target.second),
            core::session::ObjectKind::Table);
        if (!d) return std::nullopt;
        return *d;
      });
  QPointer<ExportDialog> self(this);
  // The gate stays locked from the test until the call is posted, and an answer that finds it
  // closed is dropped. The call is addressed to the application and not to the dialog, which may
  // be gone by then; the guarded pointer is tested inside, on the UI thread.
  task.on_done([task, self] {
    kit::UiGate& gate = kit::ui_gate();
    std::shared_lock lock(gate.mutex);
    if (!gate.open) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [task, self] {
          if (!self) return;
          // Cleared on failure too, since otherwise no later option change could ask for the
          // definition again.
          self->ddl_pending_ = false;
          if (task.error_message().empty()) self->ddl_ = task.get();
          self->update_export_preview();
          self->render();
        },
        Qt::QueuedConnection);
  });
}

void ExportDialog::update_export_preview() {
  auto [rows, count] = rows_for_scope();
  // The smaller of the two bounds applies: 1000 rows with a limit of 50 preview 50, and without a
  // limit 200.
  rows.resize(std::min(count, kPreviewRows));
  std::string text;
  if (source_.outcome) {
    auto r = export_request(true);
    // Taken before the list is moved into the request, since its size means nothing afterwards.
    const size_t preview_rows = rows.size();
    r.rows = std::move(rows);
    text = core::export_::export_to_string(*source_.outcome, r);
    summary_ = export_summary(prefs_.format, scope_, count, included_columns().size(), preview_rows,
                              text.size());
  } else {
    summary_ = export_summary(prefs_.format, scope_, 0, 0, 0, 0);
  }
  const ExportFormat f = prefs_.format;
  const std::string language = f == ExportFormat::Json || f == ExportFormat::JsonLines ? "json"
                               : is_sql(f)                                             ? "sql"
                                                                                       : "text";
  // The widget is replaced only when the kind of text changes, from JSON to SQL for instance;
  // going from CSV to Markdown keeps the plain one and changes its text.
  if (language != preview_language_) {
    QWidget* next = nullptr;
    if (language == "text") {
      auto* p = new QPlainTextEdit();
      p->setReadOnly(true);
      p->setLineWrapMode(QPlainTextEdit::NoWrap);
      p->setFrameShape(QFrame::NoFrame);
      next = p;
    } else {
      auto* c = new kit::CodeEditor("export-preview");
      c->set_sql(language == "sql");
      c->setReadOnly(true);
      next = c;
    }
    next->setObjectName("export-preview");
    if (preview_ != nullptr) {
      // Taking the parent away removes the old preview from the layout at once, so the two never
      // share the space, while the deletion itself waits for the event loop.
      preview_->setParent(nullptr);
      preview_->deleteLater();
    }
    preview_ = next;
    preview_box_->addWidget(preview_, 1);
    preview_language_ = language;
  }
  const double zoom = theme::ui_global().zoom;
  const QFont mono = kit::mono_font(std::round(12 * zoom));
  if (auto* p = qobject_cast<QPlainTextEdit*>(preview_)) {
    p->setFont(mono);
    // The plain widget is shared by several formats, so the tab stops are set every time: computed
    // ones for Excel, and an empty list that brings back the default stops for the rest.
    QTextOption option = p->document()->defaultTextOption();
    option.setTabs(f == ExportFormat::Xlsx ? table_tabs(q(text), QFontMetricsF(mono))
                                           : QList<QTextOption::Tab>());
    p->document()->setDefaultTextOption(option);
    p->setPlainText(q(text));
  } else if (auto* c = qobject_cast<kit::CodeEditor*>(preview_)) {
    c->setReadOnly(false);
    c->setText(q(text));
    c->setReadOnly(true);
  }
  summary_label_->setText(q(summary_));
}

void ExportDialog::render() {
  note_->setText(q(format_label(prefs_.format) + " · options are remembered"));
  render_options();
  render_job();
}

void ExportDialog::render_options() {
  // The inputs live on; the rows around them are built again.
  for (QLineEdit* e : {table_input_, null_input_, limit_input_}) {
    // They must leave the old panel before it is deleted, or they would be deleted with it along
    // with the text typed in them. Hidden here, they appear again when add_format_options places
    // those the format uses.
    e->hide();
    e->setParent(this);
  }
  // takeWidget hands the old panel back, where setWidget alone would delete it on the spot. A
  // format chip's click comes here directly, with its button still on the call stack, so the
  // deletion has to wait for the event loop.
  QWidget* old = options_area_->takeWidget();
  options_panel_ = build_options_panel();
  options_area_->setWidget(options_panel_);
  if (old != nullptr) old->deleteLater();
}

QWidget* ExportDialog::build_options_panel() {
  auto* panel = new QWidget();
  panel->setObjectName("export-options-panel");
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(14, 14, 14, 14);
  v->setSpacing(6);
  add_format_choice(v, panel);
  add_rows_choice(v, panel);
  add_format_options(v, panel);
  // Without the list there is no way to drop or move columns, so SQL mode exports all of them in
  // the order of the result.
  if (!source_.sql_mode) add_column_list(v, panel);
  v->addStretch(1);
  return panel;
}

// The format chips, or in SQL mode the statement kinds.
void ExportDialog::add_format_choice(QVBoxLayout* v, QWidget* panel) {
  QPointer<ExportDialog> self(this);
  const ExportFormat f = prefs_.format;
  if (!source_.sql_mode) {
    auto* flow = new FlowBox(4, panel);
    for (size_t i = 0; i < kChips.size(); ++i) {
      auto* chip = format_chip(i, kChips[i].format == f, flow);
      connect(chip, &QAbstractButton::clicked, this, [this, i] {
        prefs_.format = kChips[i].format;
        // CSV and TSV have separate NULL texts, so the input must be refilled when the format
        // changes. Otherwise the next key typed in any input would write the old format's text
        // into the new one's options, as on_input_changed reads this input each time.
        null_input_->setText(q(active_csv(prefs_).null_text));
        option_changed();
      });
      flow->add(chip);
    }
    v->addWidget(option_row("Format", flow, panel));
  } else {
    // The INSERT family and UPDATE / DELETE, wrapping onto a second line
    // in the narrow column.
    auto* flow = new FlowBox(4, panel);
    widgets::SegmentedControl* control = nullptr;
    for (size_t i = 0; i < app::statement_choices().size(); ++i) {
      // The flow box can only wrap whole children, so the choices are split into two controls:
      // indexes 0 to 3 in the first, and from 4 on in the second. Index 0 also makes sure that a
      // control exists before the first option is added.
      if (i == 0 || i == 4) {
        control = widgets::segmented_control(flow);
        control->setObjectName(i == 0 ? "ex-statement" : "ex-statement-2");
        flow->add(control);
      }
      control->add_option(app::statement_option(
          i, static_cast<uint8_t>(f), static_cast<uint8_t>(prefs_.sql.mode),
          [self, i] {
            // Deferred: the click's own button goes with the rebuilt panel.
            QTimer::singleShot(0, self, [self, i] {
              if (self) self->choose_statement(i);
            });
          },
          control));
    }
    // Above the choices: beside them the narrow column leaves too little
    // room for the four INSERT kinds.
    auto* l = label("Statement", QString(), panel);
    style_label(l, 12, 400, PaletteToken::TextMuted);
    l->setFixedHeight(22);
    v->addWidget(l);
    v->addWidget(flow);
  }
}

// Which rows: the selected, the loaded, or all the query returns.
void ExportDialog::add_rows_choice(QVBoxLayout* v, QWidget* panel) {
  {
    auto* control = widgets::segmented_control(panel);
    control->setObjectName("ex-scope");
    const uint64_t loaded = source_.outcome ? core::outcome_row_count(*source_.outcome) : 0;
    const size_t selected = source_.selected_rows.size();
    auto add = [&](const char* id, const char* text, std::optional<uint64_t> count, uint8_t which,
                   const std::string& tip) {
      QString shown = text;
      if (count) shown += " " + q(core::format_count_compact(*count));
      auto* o = widgets::segmented_option(id, shown, scope_ == which, 30, control);
      o->setCheckable(true);
      o->setChecked(scope_ == which);
      o->style().padding_x = 6;
      // Equal shares of the row, but never less than the label and count
      // need: a narrower share shows only the middle of them.
      o->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
      o->setMinimumWidth(o->sizeHint().width());
      // The tests here and in the click handler mirror export_start_scope, so that Selected cannot
      // be reached with an empty selection.
      if (which == Selected && selected == 0) {
        o->style().opacity = 0.45;
        o->setEnabled(false);
      }
      kit::set_tooltip(o, q(tip));
      connect(o, &QAbstractButton::clicked, this, [this, which] {
        if (which == Selected && source_.selected_rows.empty()) return;
        if (which == AllRows && !can_export_all_rows(source_)) return;
        scope_ = which;
        // The scope is set at once but the rebuild waits until the click has been handled, because
        // it discards the very button that sent it. The other controls in this panel defer for the
        // same reason.
        QTimer::singleShot(0, this, [this] { option_changed(); });
      });
      control->add_option(o);
    };
    add("sc-sel", "Selected", selected, Selected,
        "Export the " + core::format_thousands(selected) + " selected " +
            std::string(core::count_noun(selected, "row", "rows")));
    add("sc-all", "Loaded", loaded, Loaded,
        "Export the " + core::format_thousands(loaded) + " " +
            std::string(core::count_noun(loaded, "row", "rows")) + " already loaded in the grid");
    // Where the statement cannot be repeated this choice is left out instead of dimmed. It carries
    // no count, since the number of rows is unknown until the query has run.
    if (can_export_all_rows(source_)) {
      add("sc-whole", "All rows", std::nullopt, AllRows,
          "Re-run the query and export every row it returns");
    }
    // Equal stretch: the room left over goes to the options alike.
    auto* options = static_cast<QBoxLayout*>(control->layout());
    for (int i = 0; i < options->count(); ++i) options->setStretch(i, 1);
    control->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    add_option(v, panel, "Rows", control, true);
  }
}

// A labelled option: beside its label when the control's least width fits
// there (the column less its margins, the label, the gap and room for the
// scroll bar), else above it across the column, as the statement kinds
// are. A control wider than its room would widen the whole panel past the
// column, and the column cuts every row at its right edge.
void ExportDialog::add_option(QVBoxLayout* v, QWidget* panel, const QString& text, QWidget* control,
                              bool fill) {
  // The four subtractions are the panel's side margins (14 + 14), the label, the gap and the
  // scroll bar. The usual 380 px column leaves 240, and the 330 px one of SQL mode leaves 190; a
  // control that needs exactly that much still goes beside its label.
  const int beside = options_area_->maximumWidth() - 28 - 92 - 10 - 10;
  if (control->minimumSizeHint().width() <= beside) {
    v->addWidget(option_row(text, control, panel, fill));
    return;
  }
  auto* l = label(text, QString(), panel);
  style_label(l, 12, 400, PaletteToken::TextMuted);
  l->setFixedHeight(22);
  v->addWidget(l);
  control->setParent(panel);
  if (fill) {
    v->addWidget(control);
  } else {
    v->addWidget(control, 0, Qt::AlignLeft);
  }
}

// The row limit and the options of the chosen format.
void ExportDialog::add_format_options(QVBoxLayout* v, QWidget* panel) {
  QPointer<ExportDialog> self(this);
  const ExportFormat f = prefs_.format;
  auto input_row = [&](const char* text, QLineEdit* input, bool fill) {
    // The kit's input height: its style sheet keeps 28 px inside the
    // border, and a lower box drops the bottom edge.
    input->setFixedHeight(30);
    if (fill) {
      // The inputs outlive the panel and keep their width bounds from one build to the next, so a
      // filling input has both lifted.
      input->setMinimumWidth(0);
      input->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
      input->setFixedWidth(140);
    }
    input->show();
    v->addWidget(option_row(text, input, panel, fill));
  };
  input_row("Row limit", limit_input_, false);

  auto check = [&](const char* id, const char* text, bool on, std::function<void()> flip) {
    auto* row = new CheckRow(id, text, on, panel);
    // The row does not toggle itself, so flip changes the dialog's data and the rebuilt panel then
    // draws the new state.
    connect(row, &QAbstractButton::clicked, this, [this, flip = std::move(flip)] {
      flip();
      QTimer::singleShot(0, this, [this] { option_changed(); });
    });
    v->addWidget(row);
  };
  auto segmented = [&](const char* text, std::vector<kit::Element*> items) {
    auto* control = widgets::segmented_control(panel);
    for (auto* i : items) control->add_option(i);
    add_option(v, panel, text, control, false);
  };
  // The pickers hand over the preferences with their choice taken.
  auto picked = [self](const core::ExportPrefs& next) {
    QTimer::singleShot(0, self, [self, next] {
      if (!self) return;
      self->prefs_ = next;
      self->option_changed();
    });
  };

  if (f == ExportFormat::Csv || f == ExportFormat::Tsv) {
    segmented("Delimiter", grid::export_delimiter_option(prefs_, f, picked, 24, panel));
    segmented("Quote", grid::export_quote_option(prefs_, f, picked, 24, panel));
    {
      const auto le = active_csv(prefs_).line_ending;
      auto* control = widgets::segmented_control(panel);
      auto* lf = widgets::segmented_option("le-lf", "LF", le == core::LineEnding::Lf, 30, control);
      auto* crlf =
          widgets::segmented_option("le-crlf", "CRLF", le == core::LineEnding::Crlf, 30, control);
      for (auto [b, value] :
           {std::pair{lf, core::LineEnding::Lf}, std::pair{crlf, core::LineEnding::Crlf}}) {
        b->setCheckable(true);
        b->setChecked(le == value);
        connect(b, &QAbstractButton::clicked, this, [this, value] {
          active_csv(prefs_).line_ending = value;
          QTimer::singleShot(0, this, [this] { option_changed(); });
        });
        control->add_option(b);
      }
      add_option(v, panel, "Line ending", control, false);
    }
    input_row("NULL as", null_input_, false);
    check("sw-head", "Include column names", prefs_.header,
          [this] { prefs_.header = !prefs_.header; });
    check("sw-bom", "UTF-8 BOM (for Excel)", active_csv(prefs_).bom,
          [this] { active_csv(prefs_).bom = !active_csv(prefs_).bom; });
  } else if (f == ExportFormat::Xlsx) {
    check("sw-head", "Header row (bold, frozen, filter)", prefs_.header,
          [this] { prefs_.header = !prefs_.header; });
  } else if (is_sql(f)) {
    // SQL mode already offers the insert kinds at the top of the panel, so they are not repeated
    // here.
    if (f == ExportFormat::Insert && !source_.sql_mode) {
      segmented("Statement", grid::export_insert_mode_option(prefs_, f, picked, 24, panel));
    }
    input_row("Table", table_input_, true);
    if (f == ExportFormat::Insert) {
      segmented("Per statement", grid::export_batch_option(prefs_, f, picked, 24, panel));
    }
    check("sw-db", "Include database name", prefs_.sql.include_database,
          [this] { prefs_.sql.include_database = !prefs_.sql.include_database; });
    if (f == ExportFormat::Insert) {
      check("sw-ai", "Include auto-increment columns", prefs_.sql.include_auto_increment,
            [this] { prefs_.sql.include_auto_increment = !prefs_.sql.include_auto_increment; });
    }
    // The same two conditions guard fetch_export_ddl; without a target and a session there is
    // nothing to fetch the definition with, so the option is not offered.
    if (source_.target && source_.session) {
      check("sw-ddl", "Add CREATE TABLE", prefs_.sql.structure,
            [this] { prefs_.sql.structure = !prefs_.sql.structure; });
    }
    if (f == ExportFormat::Update || f == ExportFormat::Delete) {
      bool real = true;
      const auto names = key_column_names(&real);
      if (!real) {
        check("sw-match", "Match rows on every column", match_all_columns_,
              [this] { match_all_columns_ = !match_all_columns_; });
      }
      std::string text;
      // Says which columns end up in the WHERE part: keys "id" and "region" read "Rows are matched
      // by id, region." Without a key and with matching on every column switched off, it explains
      // what is lacking instead.
      if (real || match_all_columns_) {
        text = "Rows are matched by ";
        for (size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
        text += ".";
      } else {
        text = "No key identifies a row: the result has no primary key and none were chosen.";
      }
      auto* l = label(q(text), "ex-matched", panel);
      l->setWordWrap(true);
      style_label(l, 11.5, 400, PaletteToken::TextDim);
      v->addWidget(l);
    }
  }
}

// The columns, each with its check box and arrows to move it.
void ExportDialog::add_column_list(QVBoxLayout* v, QWidget* panel) {
  v->addSpacing(6);
  const size_t included = included_columns().size();
  // Decides both the link's text and what it does: with 3 of 5 columns on it reads "All" and
  // switches on all five, and with 5 of 5 it reads "None" and clears them. Capturing the value is
  // fine because every change rebuilds the panel.
  const bool all = included == columns_.size();
  auto* head = new QWidget(panel);
  head->setFixedHeight(30);
  auto* hh = new QHBoxLayout(head);
  hh->setContentsMargins(0, 0, 0, 0);
  auto* count =
      label(q("Columns · " + std::to_string(included) + " of " + std::to_string(columns_.size())),
            "ex-cols-count", head);
  style_label(count, 12, 400, PaletteToken::TextMuted);
  hh->addWidget(count, 1);
  kit::ElementStyle s;
  s.text_px = 12;
  s.text_color = fn(PaletteToken::Accent);
  auto* toggle = new kit::Element("cols-all", s, QString(), all ? "None" : "All", true, head);
  toggle->setCursor(Qt::PointingHandCursor);
  connect(toggle, &QAbstractButton::clicked, this, [this, all] {
    for (auto& c : columns_) c.second = !all;
    QTimer::singleShot(0, this, [this] { option_changed(); });
  });
  hh->addWidget(toggle);
  v->addWidget(head);

  auto* list = new QScrollArea(panel);
  list->setObjectName("cols");
  list->setWidgetResizable(true);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setFrameShape(QFrame::NoFrame);
  list->setStyleSheet(
      "QScrollArea#cols { border: 1px solid " + token(PaletteToken::Border).name(QColor::HexArgb) +
      "; border-radius: 6px; background: " + token(PaletteToken::BgInput).name(QColor::HexArgb) +
      "; }");
  auto* rows = new QWidget();
  auto* rv = new QVBoxLayout(rows);
  rv->setContentsMargins(0, 2, 0, 2);
  rv->setSpacing(0);
  const size_t n = columns_.size();
  for (size_t p = 0; p < n; ++p) {
    // Two indexes are at work: p is the place in the list, used for ids, arrows and handlers, and
    // c is the column in the result, used to look up the name. They differ as soon as a column has
    // been moved.
    const auto [c, on] = columns_[p];
    auto* row = new QWidget(rows);
    row->setObjectName(widgets::element_id("col", p));
    row->setFixedHeight(26);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(8, 0, 8, 0);
    h->setSpacing(6);
    const std::string name = source_.outcome && c < source_.outcome->columns.size()
                                 ? source_.outcome->columns[c].name
                                 : std::string();
    auto* toggle_row = new CheckRow(widgets::element_id("col-on", p), q(name), on, row, true, 26);
    connect(toggle_row, &QAbstractButton::clicked, this, [this, p] {
      // The place was captured when the row was built, so it is checked again against the list as
      // it is at the time of the click.
      if (p < columns_.size()) columns_[p].second = !columns_[p].second;
      QTimer::singleShot(0, this, [this] { option_changed(); });
    });
    h->addWidget(toggle_row, 1);
    auto* up = arrow_button(widgets::element_id("col-up", p), "icons/arrow-up.svg", p > 0, row);
    auto* dn =
        arrow_button(widgets::element_id("col-dn", p), "icons/arrow-down.svg", p + 1 < n, row);
    connect(up, &QAbstractButton::clicked, this, [this, p] {
      if (p == 0 || p >= columns_.size()) return;
      std::swap(columns_[p], columns_[p - 1]);
      QTimer::singleShot(0, this, [this] { option_changed(); });
    });
    connect(dn, &QAbstractButton::clicked, this, [this, p, n] {
      if (p + 1 >= n || p + 1 >= columns_.size()) return;
      std::swap(columns_[p], columns_[p + 1]);
      QTimer::singleShot(0, this, [this] { option_changed(); });
    });
    h->addWidget(up);
    h->addWidget(dn);
    rv->addWidget(row);
  }
  rv->addStretch(1);
  list->setWidget(rows);
  // Rows of 26 px plus 6 for the margins and the border, up to 220 before the list scrolls: 5
  // columns give 136, 8 give 214, and 9 would give 240 and are held at 220.
  list->setFixedHeight(static_cast<int>(std::min<size_t>(220, n * 26 + 6)));
  v->addWidget(list);
}

void ExportDialog::render_job() {
  const bool shown = job_.has_value();
  if (shown != job_panel_shown_) {
    job_panel_shown_ = shown;
    job_panel_->setVisible(shown);
  }
  // Save is only dimmed during a job and still takes clicks; start_export_save is what turns them
  // away, also while a job is still waiting in pending_.
  save_->style().opacity = job_ && job_->running() ? 0.5 : 1.0;
  save_->update();
  if (!job_) return;
  const auto now = std::chrono::steady_clock::now();
  const uint64_t rows = job_->counters->rows_written.load(std::memory_order_relaxed);
  auto* bar = static_cast<JobBar*>(job_bar_);
  const bool ok = job_->result && job_->result->ok();
  if (ok) {
    bar->set(1, PaletteToken::Success);
  } else if (job_->total_rows && *job_->total_rows > 0) {
    bar->set(static_cast<double>(rows) / static_cast<double>(*job_->total_rows),
             PaletteToken::Accent);
  } else {
    // With no total to measure against, the bar fills over and over, one percent every 30 ms and
    // so a full turn in 3 s: at 4500 ms it stands at 150 % 100 = 50 percent. Once the job has
    // ended the fixed elapsed time holds it still.
    const auto elapsed = job_->running() ? now - job_->started : job_->elapsed;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    bar->set(static_cast<double>((std::max<int64_t>(ms, 0) / 30) % 100) / 100.0,
             PaletteToken::Accent);
  }
  std::error_code ec;
  // The size is read just for a finished file, through the overload that reports errors in ec, so
  // a file moved or deleted since then shows as size 0 instead of throwing on a redraw.
  const auto size = ok ? std::filesystem::file_size(job_->path, ec) : 0;
  job_status_->setText(q(export_job_line(*job_, now, ec ? 0 : size)));
  // Restyled only when the state changes: a running job redraws often.
  const int state = job_->running() ? 0 : ok ? 1 : 2;
  if (state != job_state_shown_) {
    job_state_shown_ = state;
    style_label(job_status_, 12, 400,
                state == 0   ? PaletteToken::TextMuted
                : state == 1 ? PaletteToken::Success
                             : PaletteToken::Danger);
  }
  if (state != 0) job_status_->setToolTip(job_status_->text());
  job_stop_->setVisible(job_->running());
  job_reveal_->setVisible(ok);
}

void ExportDialog::copy_export_to_clipboard() {
  // Enter in an input and the dialog's own binding may both ask.
  if (copying_) return;
  // A workbook is not text, so it is turned away before anything is built; saving to a file is the
  // way to get one.
  if (prefs_.format == ExportFormat::Xlsx) {
    kit::show_toast(window(), "Excel can't go on the clipboard — use Save…");
    return;
  }
  (void)core::save_export_prefs(prefs_);
  if (!source_.outcome) return;
  if (auto why = refusal()) {
    kit::show_toast(window(), q(*why));
    return;
  }
  // A copy never re-runs the query. Under AllRows it takes the rows already loaded, and the
  // message afterwards says so.
  auto [rows, count] = rows_for_scope();
  rows.resize(count);
  auto request = export_request(false);
  request.rows = std::move(rows);
  const std::string loaded_only = scope_ == AllRows ? " · loaded rows only" : "";
  const ExportFormat format = prefs_.format;
  QPointer<ExportDialog> self(this);
  copying_ = true;
  // The text and its size in bytes; a large one is made ready for the
  // clipboard off the UI thread too.
  struct Copied {
    QString text;
    // The size in UTF-8 bytes is kept beside the text because a QString holds UTF-16, whose length
    // would give another number.
    size_t bytes = 0;
  };
  auto done = [self, format, count, loaded_only](core::Expected<Copied> copied) {
    if (!self) return;
    if (!copied) {
      // Only a failure clears the flag, so the user can try again. After a success it stays set
      // while the dialog is asked to close, and a second Enter does not copy twice.
      self->copying_ = false;
      kit::show_toast(self->window(), q(copied.error()));
      return;
    }
    QGuiApplication::clipboard()->setText(copied->text);
    kit::show_toast(self->window(), q("Copied " + copied_label(format, count) + " · " +
                                      core::count_text(count, "row", "rows") + " · " +
                                      core::format_size(copied->bytes) + loaded_only));
    keys::dispatch(Action::MenuCancel, self);
  };
  // Captures nothing and works on its arguments alone, so the same code can run here or on a
  // runtime thread without touching the dialog.
  const auto build = [](const core::Outcome& outcome,
                        const core::export_::ExportRequest& request) -> core::Expected<Copied> {
    auto text = core::export_::export_to_text(outcome, request);
    if (!text) return core::fail(text.error());
    return Copied{QString::fromStdString(*text), text->size()};
  };
  // Up to 20,000 rows the text is built in place and the dialog finishes at once; from 20,001 on
  // the same steps run on the runtime and done is called later through the event loop.
  if (count <= kBackgroundCopyRows) {
    done(build(*source_.outcome, request));
    return;
  }
  // Shared by the worker, which writes it, and the queued call, which reads it after the task has
  // ended. The empty failure is a starting value that the worker overwrites.
  auto result = std::make_shared<core::Expected<Copied>>(core::fail(""));
  auto task =
      core::db_runtime().spawn_blocking([outcome = source_.outcome, request = std::move(request),
                                         build, result] { *result = build(*outcome, request); });
  task.on_done([task, done, result] {
    kit::UiGate& gate = kit::ui_gate();
    std::shared_lock lock(gate.mutex);
    if (!gate.open) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [task, done, result] {
          // There are two ways to fail: the task itself may break off with a message, or it may
          // end normally with a failure from the exporter in the result. Both reach done as a
          // failed value.
          if (!task.error_message().empty()) {
            done(core::Expected<Copied>(core::fail(task.error_message())));
          } else {
            done(std::move(*result));
          }
        },
        Qt::QueuedConnection);
  });
}

void ExportDialog::start_export_save() {
  if ((job_ && job_->running()) || pending_) return;
  (void)core::save_export_prefs(prefs_);
  if (auto why = refusal()) {
    kit::show_toast(window(), q(*why));
    return;
  }
  // At most one prompt is open for the dialog; asking again closes the earlier one and starts
  // afresh with the current format and table name.
  if (prompt_) prompt_->close();
  const QString folder = q(suggested_export_folder().string());
  const QString name = q(suggested_export_name(table_input_->text().toStdString(), prefs_.format));
  // Takes what follows the last dot, so a table label with a schema does no harm:
  // "sales.orders.csv" still gives "csv" for the filter and the default ending.
  const QString suffix = QFileInfo(name).suffix();
  auto* d =
      kit::save_prompt(window(), "export-file-dialog", source_.sql_mode ? "Copy as SQL" : "Export",
                       folder, name, "*." + suffix + ";;All files (*)", suffix);
  QPointer<ExportDialog> self(this);
  connect(d, &QFileDialog::fileSelected, this, [self](const QString& path) {
    if (self && !path.isEmpty()) self->save_to(path.toStdString());
  });
  prompt_ = d;
  d->open();
}

void ExportDialog::save_to(const std::filesystem::path& path) {
  // Tested again because the prompt does not block: open() returns at once and the file is chosen
  // some time later, when the state may have changed.
  if ((job_ && job_->running()) || pending_) return;
  if (!source_.outcome) return;
  if (scope_ == AllRows && !source_.session) return;
  run_export_job(path);
}

void ExportDialog::run_export_job(const std::filesystem::path& path) {
  // Shared with the writer: it counts rows and raises the writing flag, and the dialog reads those
  // and sets the stop flag. Shared ownership lets the writer carry on after the dialog is gone.
  auto counters = std::make_shared<core::export_::ExportCounters>();
  auto request = export_request(false);
  ExportJob job;
  job.path = path;
  job.started = std::chrono::steady_clock::now();
  job.counters = counters;
  // Numbers the jobs so that finish_job can tell the current one from an older one reporting late.
  const uint64_t serial = ++job_serial_;

  core::Task<core::Expected<uint64_t, std::string>> task;
  if (scope_ == AllRows) {
    // The re-run opens on the database the result was read in; PostgreSQL
    // and SQL Server sessions stay in the connection's.
    std::optional<std::string> database;
    if (core::dialect(source_.session->driver()).switches_database) {
      database = source_.session->database();
    }
    const std::string statement = source_.outcome->sql;
    task = core::db_runtime().spawn_blocking([core = source_.session->core, database, statement,
                                              limit = row_limit_, path, request, counters]() {
      return core::export_::export_all_rows(core, database, statement, limit, path, request,
                                            *counters);
    });
    // Held back until writing starts, with no total because the number of rows is not known yet. A
    // finished job from before stays on the panel in the meantime.
    pending_ = std::move(job);
  } else {
    auto [rows, count] = rows_for_scope();
    rows.resize(count);
    // The exact number of rows is known here, which gives the bar a true fraction and the status
    // line its ETA. Such a job is shown right away.
    job.total_rows = count;
    request.rows = std::move(rows);
    task = core::db_runtime().spawn_blocking([outcome = source_.outcome, path, request, counters] {
      return core::export_::write_export_file(path, *outcome, request, *counters);
    });
    job_ = std::move(job);
  }
  // Started after pending_ or job_ is set, because the ticker stops itself on a tick that finds
  // neither a waiting nor a running job.
  ticker_.start();
  render_job();
  QPointer<ExportDialog> self(this);
  task.on_done([task, self, serial] {
    kit::UiGate& gate = kit::ui_gate();
    std::shared_lock lock(gate.mutex);
    if (!gate.open) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [task, self, serial] {
          if (!self) return;
          if (!task.error_message().empty()) {
            self->finish_job(serial, core::Failure<std::string>{task.error_message()});
          } else {
            self->finish_job(serial, task.get());
          }
        },
        Qt::QueuedConnection);
  });
}

void ExportDialog::finish_job(uint64_t serial, core::Expected<uint64_t, std::string> result) {
  if (serial != job_serial_) return;
  const auto now = std::chrono::steady_clock::now();
  bool early = false;
  // The writer may end between two ticks of 120 ms, so the job can still be in pending_ and is
  // moved to job_ here. If writing never began, the start is set to now and the elapsed time to
  // zero; otherwise the time counts from the launch of the job.
  if (pending_) {
    // Ended before its first row went out: an early failure.
    early = !pending_->counters->writing.load(std::memory_order_acquire);
    if (early) pending_->started = now;
    job_ = std::move(pending_);
    pending_.reset();
  }
  if (job_) {
    job_->elapsed =
        early || now <= job_->started ? std::chrono::steady_clock::duration{} : now - job_->started;
    job_->result = std::move(result);
  }
  // The ticker is no longer needed, so the final state is drawn once by hand: the full or failed
  // bar, the colour, and Stop giving way to the folder button on success.
  ticker_.stop();
  render_job();
}

void ExportDialog::stop_export_job() {
  // This only asks: the job counts as running until its writer returns and finish_job stores the
  // result. A job still waiting in pending_ is asked too, and by then job_ may be an older,
  // finished one, for which the flag is set as well.
  if (job_ && job_->counters) job_->counters->stop.store(true, std::memory_order_release);
  if (pending_ && pending_->counters)
    pending_->counters->stop.store(true, std::memory_order_release);
  render_job();
}

void ExportDialog::reveal_export_file() {
  // The button for this appears after a successful job only, but the call itself needs no more
  // than a job to take the path from.
  if (job_) core::platform::show_in_folder(job_->path);
}

}  // namespace quarn::grid::export_dialog
