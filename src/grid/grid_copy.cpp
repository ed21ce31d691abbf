#include "src/grid/grid_copy.h"

#include <QApplication>
#include <QByteArray>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <algorithm>
#include <cstdio>

#include "core/export.h"
#include "core/export/sink.h"
#include "core/json.h"
#include "core/runtime.h"
#include "core/session/session.h"
#include "core/sql/quote.h"
#include "core/text.h"
#include "src/grid/data_grid.h"
#include "src/kit/overlay.h"
#include "src/kit/ui_task.h"

namespace quarn::grid {

using core::ExportFormat;
namespace ex = core::export_;

RowsAndColumns selected_rows_and_columns(const DataGrid& grid) {
  RowsAndColumns out;
  const auto& sel = grid.selection();
  if (!sel.has_cursor || !grid.outcome()) return out;
  const auto order = grid.display_order();
  const uint64_t loaded = order ? order->size() : core::outcome_row_count(*grid.outcome());
  out.rows.reserve(static_cast<size_t>(selection_row_count(sel)));
  for (uint64_t r : selection_rows(sel)) {
    if (r >= loaded) continue;  // inserted rows are not in the result
    out.rows.push_back(order ? (*order)[static_cast<size_t>(r)] : static_cast<uint32_t>(r));
  }
  out.columns = selection_columns(sel);
  return out;
}

std::pair<std::string, std::string> current_source_table(const DataGrid& grid) {
  if (grid.source_table()) return *grid.source_table();
  std::string schema;
  if (grid.outcome() && !grid.outcome()->columns.empty())
    schema = grid.outcome()->columns.front().schema;
  return {schema, grid.origin_table()};
}

std::string copy_size_text(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024.0;
  size_t u = 0;
  while (v >= 1024.0 && u + 1 < std::size(units)) {
    v /= 1024.0;
    ++u;
  }
  char buf[64];
  if (v < 100.0) {
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f %s", v, units[u]);
  }
  return buf;
}

bool is_sql_format(ExportFormat f) {
  return f == ExportFormat::Insert || f == ExportFormat::Update || f == ExportFormat::Delete;
}

namespace {

const char* format_name(ExportFormat f) {
  switch (f) {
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
      return "INSERT";
    case ExportFormat::Update:
      return "UPDATE";
    case ExportFormat::Delete:
      return "DELETE";
  }
  return "";
}

}  // namespace

std::string copy_toast_text(uint64_t count, ExportFormat format, uint64_t bytes) {
  const std::string n = core::format_thousands(count);
  std::string what, word, tail;
  if (is_sql_format(format)) {
    what = n + " " + format_name(format);
    word = count == 1 ? " statement" : " statements";
    tail = " · options: Copy as SQL…";
  } else {
    what = n + (count == 1 ? " row as " : " rows as ") + format_name(format);
  }
  return "Copied " + what + word + " · " + copy_size_text(bytes) + tail;
}

ex::ExportRequest copy_request(const DataGrid& grid, ExportFormat format, RowsAndColumns sel,
                               const core::SqlOptions& sql) {
  ex::ExportRequest req;
  req.csv = core::CsvOptions{};  // empty NULL text, '"', the format's delimiter, LF, no BOM
  req.sql = sql;
  auto [database, table] = current_source_table(grid);
  req.table_name = std::move(table);
  req.database = std::move(database);
  req.rows = std::move(sel.rows);
  if (is_sql_format(format)) {
    std::vector<size_t> all(grid.column_count());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    req.columns = std::move(all);
  } else {
    req.columns = std::move(sel.columns);
  }
  if (grid.edit_state() && !grid.edit_state()->key_columns.empty())
    req.key_columns = grid.edit_state()->key_columns;
  req.header = true;
  req.dialect = grid.session() ? grid.session()->driver() : core::Driver::MySQL;
  req.format = format;
  return req;
}

bool copy_text_is_utf8(const core::Outcome& outcome, const ex::ExportRequest& request) {
  if (request.format != ExportFormat::Csv && request.format != ExportFormat::Tsv) return false;
  auto character = [](char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); };
  if (!character(request.csv.quote)) return false;
  if (request.csv.delimiter && !character(*request.csv.delimiter)) return false;
  if (!core::json::valid_utf8(request.csv.null_text)) return false;
  // The header is the one part the writer takes as the server sent it.
  for (const auto& column : outcome.columns) {
    if (!core::json::valid_utf8(column.name)) return false;
  }
  return true;
}

namespace {

// Gathers a copy in the buffer the clipboard takes, so the text is written
// once and never converted. Unless the text is UTF-8 by the way it is made,
// it is checked a block at a time, while the block is still in the cache.
class ClipboardSink final : public ex::ByteSink {
 public:
  explicit ClipboardSink(bool check) : checking_(check) {}
  core::Status write(std::string_view bytes) override {
    out_.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (checking_ && out_.size() - checked_ >= kCheckBytes) check(false);
    return {};
  }
  // Whether all that was written is UTF-8.
  bool valid() {
    if (checking_) check(true);
    return valid_;
  }
  QByteArray take() { return std::move(out_); }

 private:
  static constexpr qsizetype kCheckBytes = qsizetype{1} << 16;

  static bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

  // Checks up to the end, or else up to the start of the last sequence, which
  // may still be cut: pieces split before a sequence's first byte are all
  // UTF-8 exactly when the whole is.
  void check(bool to_end) {
    qsizetype end = out_.size();
    if (!to_end) {
      end = out_.size() - 1;
      while (end > checked_ && continuation(out_[end]) && out_.size() - end < 4) --end;
    }
    if (end <= checked_) return;
    if (valid_) {
      valid_ = core::json::valid_utf8(
          std::string_view(out_.constData() + checked_, static_cast<size_t>(end - checked_)));
    }
    checked_ = end;
  }

  const bool checking_;
  QByteArray out_;
  qsizetype checked_ = 0;
  bool valid_ = true;
};

// The clipboard's copy. A large copy's buffer is let go on a worker when the
// clipboard drops it (at the next copy, or when another program takes the
// clipboard): freeing a hundred megabytes holds a thread for tens of
// milliseconds, which the UI thread would spend before the next copy shows.
class CopyMime final : public QMimeData {
 public:
  explicit CopyMime(const QByteArray& bytes) : bytes_(bytes) {
    setData(QStringLiteral("text/plain"), bytes);
  }
  ~CopyMime() override {
    // The data set above still shares the buffer: it goes with the last of
    // the two, on the worker.
    if (bytes_.size() < kFreeElsewhereBytes) return;
    (void)core::db_runtime().spawn_blocking(
        [bytes = std::move(bytes_)]() mutable { bytes = QByteArray(); });
  }

 private:
  static constexpr qsizetype kFreeElsewhereBytes = qsizetype{1} << 20;
  QByteArray bytes_;
};

// The text of a copy, or why there is none. `keep_going` false stops the
// writer; the partial text is then dropped by the caller.
core::Expected<QByteArray> render_copy(const core::Outcome& outcome,
                                       const ex::ExportRequest& request,
                                       const ex::ExportProgress& keep_going) {
  ClipboardSink sink(!copy_text_is_utf8(outcome, request));
  auto r = ex::export_write(outcome, request, sink, keep_going);
  if (!r) return core::fail(r.error().message);
  if (!sink.valid()) return core::fail("the copied text is not valid UTF-8");
  return sink.take();
}

void notice(DataGrid& grid, std::string text) {
  GridEvent e;
  e.kind = GridEvent::Kind::Notice;
  e.text = std::move(text);
  emit grid.grid_event(e);
}

void finish_copy(DataGrid& grid, const core::Expected<QByteArray>& text, uint64_t count,
                 ExportFormat format) {
  if (!text) {
    notice(grid, "Couldn't copy: " + text.error());
    return;
  }
  // The UTF-8 bytes themselves as the plain text: read back as text they are
  // decoded, handed to other programs as they are.
  QApplication::clipboard()->setMimeData(new CopyMime(*text));
  notice(grid, copy_toast_text(count, format, static_cast<uint64_t>(text->size())));
}

// A copy running on the runtime; a child of its grid, so closing the grid
// drops the result and asks the writer to stop.
class CopyJob : public QObject {
 public:
  using QObject::QObject;
  kit::UiTask task;
  QPointer<QWidget> toast;
  bool done = false;
};

struct CopyResult {
  core::Expected<QByteArray> text;
};

}  // namespace

void copy_selection_as(DataGrid& grid, ExportFormat format) {
  const core::OutcomePtr outcome = grid.outcome();
  if (!outcome) return;
  RowsAndColumns sel = selected_rows_and_columns(grid);
  if (sel.rows.empty()) return;
  const uint64_t count = sel.rows.size();
  const core::SqlOptions sql = core::load_sql_export_prefs();
  ex::ExportRequest request = copy_request(grid, format, std::move(sel), sql);

  core::session::SessionCorePtr session_core;
  if (is_sql_format(format) && sql.structure && grid.session() && !request.table_name.empty())
    session_core = grid.session()->core;
  const uint64_t cells =
      count * static_cast<uint64_t>(request.columns ? request.columns->size() : 1);
  const bool background = cells >= kBackgroundCopyCells;

  if (!session_core && !background) {
    finish_copy(grid, render_copy(*outcome, request, [](uint64_t) { return true; }), count, format);
    return;
  }

  auto* job = new CopyJob(&grid);
  const std::string database = request.database.value_or("");
  const std::string table = request.table_name;
  auto task = core::db_runtime().spawn_blocking([outcome, request = std::move(request),
                                                 session_core, database,
                                                 table](const core::TaskContext& ctx) mutable {
    if (session_core) {
      auto def = core::session::object_definition(
          *session_core, core::sql::table_ref_of_label(session_core->driver(), database, table),
          core::session::ObjectKind::Table);
      if (def) request.create_sql = *def;  // no statement when it can't be read
    }
    return CopyResult{render_copy(*outcome, request, [&ctx](uint64_t) { return !ctx.aborted(); })};
  });
  QPointer<DataGrid> guard(&grid);
  job->task =
      kit::deliver_to(job, task, [job, guard, count, format](const core::Task<CopyResult>& t) {
        job->done = true;
        if (job->toast) job->toast->close();
        if (guard) {
          try {
            finish_copy(*guard, t.get().text, count, format);
          } catch (const std::exception& e) {
            notice(*guard, std::string("Couldn't copy: ") + e.what());
          }
        }
        job->deleteLater();
      });
  if (background) {
    const std::string text = "Copying " + core::format_thousands(count) +
                             (count == 1 ? " row as " : " rows as ") + format_name(format) +
                             "… · click to cancel";
    if (QWidget* window = grid.window()) {
      // No time of its own: closing it cancels the copy, so it stays until
      // the copy ends or the user clicks it.
      auto* toast = kit::show_toast(window, QString::fromStdString(text), 0);
      job->toast = toast;
      QPointer<CopyJob> jg(job);
      auto cancel = [jg, guard] {
        if (!jg || jg->done) return;
        delete jg.data();  // drops the task: the writer stops, nothing is copied
        if (guard) notice(*guard, "Copy cancelled");
      };
      QObject::connect(toast, &kit::Toast::dismissed, &grid, cancel);
      QObject::connect(toast, &QObject::destroyed, &grid, cancel);
    }
  }
}

std::pair<std::string, uint64_t> column_values_text(const DataGrid& grid) {
  const auto& sel = grid.selection();
  if (!sel.has_cursor) return {};
  const size_t column = sel.cursor_col;
  std::vector<uint64_t> rows = selection_rows(sel);
  if (rows.size() < 2) {
    rows.resize(static_cast<size_t>(grid.display_row_count()));
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  }
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += '\n';
    const auto v = grid.cell_value_at(rows[i], column);
    out += v ? *v : std::string("NULL");
  }
  return {std::move(out), rows.size()};
}

void copy_column_values(DataGrid& grid) {
  if (!grid.selection().has_cursor) return;
  auto [text, lines] = column_values_text(grid);
  QApplication::clipboard()->setText(QString::fromStdString(text));
  notice(grid, "Copied " + core::format_thousands(lines) + " values");
}

view_api::ExportSource export_source(const DataGrid& grid, bool sql_mode, bool prefer_selection) {
  view_api::ExportSource src;
  if (grid.selection().has_cursor) src.selected_rows = selected_rows_and_columns(grid).rows;
  if (auto order = grid.display_order()) src.visible_rows = *order;
  if (grid.edit_state()) src.key_columns = grid.edit_state()->key_columns;
  if (grid.source_table()) {
    src.target = grid.source_table();
  } else if (!grid.origin_table().empty()) {
    src.target = current_source_table(grid);
  }
  src.outcome = grid.outcome();
  src.session = grid.session();
  src.sql_mode = sql_mode;
  src.initial_scope = prefer_selection && !src.selected_rows.empty() ? 0 : 1;
  src.format_override = 255;
  return src;
}

void open_export_dialog(DataGrid& grid, bool sql_mode, bool prefer_selection) {
  if (!grid.outcome()) return;
  GridEvent e;
  e.kind = GridEvent::Kind::OpenExportDialog;
  e.export_source = std::make_shared<const view_api::ExportSource>(
      export_source(grid, sql_mode, prefer_selection));
  e.width = sql_mode ? 860 : 980;
  emit grid.grid_event(e);
}

}  // namespace quarn::grid
