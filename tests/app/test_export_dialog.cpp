// The export dialog offscreen: its texts, the preview and summary for the
// scopes and limits, the options it remembers, the column list, the keyless
// UPDATE and DELETE refusal, Copy and a file export of the loaded rows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/export.h"
#include "core/platform/platform.h"
#include "core/text.h"
#include "src/dialogs/export_dialog.h"
#include "src/kit/overlay.h"
#include "src/theme/apply.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/view_api/keys.h"

namespace {

using namespace quarn;
using namespace quarn::grid::export_dialog;
using core::ExportFormat;
using std::chrono::milliseconds;

// Leaves every field but the name and the key flag at its default, so a test that needs a source
// schema or table sets those itself. The key flag decides how UPDATE and DELETE can match rows.
core::ResultColumn col(const char* name, bool pk = false) {
  core::ResultColumn c;
  c.name = name;
  c.primary_key = pk;
  return c;
}

// Builds a finished result whose cells name their own place: row 3, column 1 holds "3.1". Expected
// texts can then be worked out by hand, and a wrong row or column order shows in the output.
core::OutcomePtr outcome(std::vector<core::ResultColumn> cols, uint64_t rows) {
  // The count is read before cols is moved into the outcome; afterwards the vector can no longer
  // be relied on for its size.
  const size_t n = cols.size();
  auto o = core::new_outcome_with_columns("SELECT * FROM t", std::move(cols));
  core::CellBatch batch(n);
  for (uint64_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < n; ++c) {
      // The second column is NULL in rows 4, 9, 14 and so on, so the text "4.1" never occurs and
      // row 4 is the first to show how a format writes NULL. A result with one column has no
      // NULLs.
      if (c == 1 && r % 5 == 4) {
        batch.push_null();
      } else {
        batch.push(std::to_string(r) + "." + std::to_string(c));
      }
    }
  }
  core::append_outcome_rows(*o, batch);
  core::outcome_end(*o, core::OutcomeState::Done);
  return o;
}

// Reads in binary so that line ends arrive just as they are on disk. A file that can't be opened
// gives an empty string, so the caller's comparison fails rather than this helper.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own fixture and so its own config folder: options stored by one test don't
// reach the next, while two dialogs opened within one test share them.
class ExportDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Set before a dialog is opened, because the remembered options are kept under this folder, in
    // config/Quarn-rs/export.json.
    setenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8().constData(), 1);
    theme::install_ui(theme::startup_ui(
        {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));
    // Actions and bindings are held outside the fixture and outlive a test, so they are cleared
    // before being bound again and each test starts from the same set.
    keys::clear_app_actions();
    keys::clear_bindings();
    keys::bind_keys();
    keys::install_key_dispatcher();
    // A known text that a refused copy has to leave in place; without it, a refusal couldn't be
    // told from a copy of nothing.
    QApplication::clipboard()->setText("before");
  }
  // Takes the source by value, so a test can pass the same one twice to reopen the dialog, and can
  // still read its outcome afterwards. Events are processed once after show() so that the first
  // layout is done before the test looks at widgets.
  std::unique_ptr<ExportDialog> open(ExportSource s) {
    auto window = std::make_unique<QWidget>();
    auto d = std::unique_ptr<ExportDialog>(export_dialog_new(std::move(s)));
    d->resize(d->preferred_width(), d->height());
    d->show();
    QApplication::processEvents();
    return d;
  }
  // Looks a child up by object name and type; labels and line edits need their type given, since
  // the default finds buttons only. A null result is how tests check that a control isn't offered.
  // Hidden widgets are found too, so visibility has to be asked for separately. Pending events run
  // first, so changes still in the queue are seen.
  template <class W = QAbstractButton>
  W* find(ExportDialog& d, const char* id) {
    QApplication::processEvents();
    return d.findChild<W*>(id);
  }
  // The assertion ends only this helper, not the calling test, which goes on after a missing
  // button has been reported. Qt's click() does nothing on a disabled button. The second round of
  // events picks up work queued during the first.
  void click(ExportDialog& d, const char* id) {
    auto* b = find(d, id);
    ASSERT_NE(b, nullptr) << id;
    b->click();
    QApplication::processEvents();
    QApplication::processEvents();
  }
  // Searches from the top-level window, so a toast is found whether it hangs on the dialog or on
  // the window around it. Tests take the last entry as the newest, and must check for an empty
  // list before calling last().
  QStringList toasts(QWidget* w) {
    QStringList out;
    for (auto* t : w->window()->findChildren<kit::Toast*>()) out << t->text();
    return out;
  }
  // Removes the folder and its contents on destruction. As a member it outlives the dialogs, which
  // are locals of the test bodies.
  QTemporaryDir dir;
};

TEST(ExportDialogText, SummaryCopiedAndNames) {
  // The byte size appears only when the preview holds every row: 150 of 150 rows gives "2.0 KB",
  // while 1,500 rows with 200 shown gives the preview note instead. AllRows shows no count even
  // for 3 rows, since the query runs again and may return a different number.
  struct Summary {
    ExportFormat f;
    uint8_t scope;
    uint64_t count;
    size_t preview;
    uint64_t bytes;
    const char* want;
  } summaries[] = {
      {ExportFormat::Csv, Loaded, 1, 1, 10, "1 row · 3 columns · 10 B"},
      {ExportFormat::Csv, Loaded, 1500, 200, 9000,
       "1,500 rows · 3 columns · previewing the first 200"},
      {ExportFormat::Csv, Loaded, 150, 150, 2048, "150 rows · 3 columns · 2.0 KB"},
      {ExportFormat::Json, AllRows, 3, 3, 10,
       "all rows (query re-run) · 3 columns · previewing the first 3"},
      {ExportFormat::Xlsx, Selected, 0, 0, 0,
       "0 rows · 3 columns · Excel workbook (preview shown as a table)"},
  };
  for (const auto& s : summaries) {
    EXPECT_EQ(export_summary(s.f, s.scope, s.count, 3, s.preview, s.bytes), s.want);
  }
  // Statement formats follow the count, singular for 1 and plural for 3, while a format name such
  // as NDJSON stays the same.
  EXPECT_EQ(copied_label(ExportFormat::Update, 1), "UPDATE statement");
  EXPECT_EQ(copied_label(ExportFormat::Insert, 3), "INSERT statements");
  EXPECT_EQ(copied_label(ExportFormat::JsonLines, 3), "NDJSON");
  // The extension comes from the format, so INSERT and DELETE both give .sql. An empty table name
  // falls back to "export".
  struct Name {
    const char* table;
    ExportFormat f;
    const char* want;
  } names[] = {{"orders", ExportFormat::Insert, "orders.sql"},
               {"", ExportFormat::Markdown, "export.md"},
               {"t", ExportFormat::JsonLines, "t.ndjson"},
               {"t", ExportFormat::Xlsx, "t.xlsx"},
               {"t", ExportFormat::Delete, "t.sql"}};
  for (const auto& n : names) EXPECT_EQ(suggested_export_name(n.table, n.f), n.want);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(suggested_export_folder(), "/home/someone");
  // Both variables are removed so that neither can supply a folder, which leaves "." as the last
  // resort. The environment belongs to the whole process, so a later test that needs a home folder
  // has to set one.
  unsetenv("HOME");
  unsetenv("USERPROFILE");
  EXPECT_EQ(suggested_export_folder(), ".");
}

TEST(ExportDialogText, JobLines) {
  ExportJob job;
  job.counters = std::make_shared<core::export_::ExportCounters>();
  job.path = "/tmp/a b.csv";
  // The current time is passed to export_job_line as an argument, so rates and times can be
  // checked exactly without sleeping.
  const auto t0 = std::chrono::steady_clock::now();
  job.started = t0;
  job.total_rows = 1000;
  // 250 rows after 1 second is 250 rows/s, and the 750 rows left of 1,000 then take 3.00 s.
  job.counters->rows_written = 250;
  EXPECT_EQ(export_job_line(job, t0 + milliseconds(1000), 0),
            "Writing… 250 rows · 250 rows/s · ETA 3.00 s");
  // Without a total there is nothing to count down to, so the ETA is dropped. The rate remains:
  // 250 rows in half a second is 500 rows/s.
  job.total_rows.reset();
  EXPECT_EQ(export_job_line(job, t0 + milliseconds(500), 0), "Writing… 250 rows · 500 rows/s");
  // Once a result is set the line changes to its final form and takes the time from elapsed: the
  // call passes t0 as the current time, yet 1.50 s is shown.
  job.result = core::Expected<uint64_t, std::string>(uint64_t{250});
  job.elapsed = milliseconds(1500);
  job.counters->stop = true;
  EXPECT_EQ(export_job_line(job, t0, 2048),
            "Saved 250 rows (stopped) · 2.0 KB · 1.50 s → /tmp/a b.csv");
  // The stop flag and the elapsed time are still set from the step above, but a failed job shows
  // only its error.
  job.result =
      core::Expected<uint64_t, std::string>(core::Failure<std::string>{"division by zero"});
  EXPECT_EQ(export_job_line(job, t0, 0), "Export failed: division by zero");
}

TEST_F(ExportDialogTest, SummaryFollowsScopeLimitAndColumns) {
  ExportSource s;
  s.outcome = outcome({col("a"), col("b"), col("c")}, 1500);
  // Deliberately out of order: the preview has to list row 3 before row 1, so the selection's own
  // order is kept, not sorted.
  s.selected_rows = {3, 1};
  s.initial_scope = Selected;
  auto d = open(s);
  EXPECT_EQ(d->scope(), Selected);
  // rfind with position 0 can match only at the start, so this is a prefix test. The byte size
  // that follows is left unchecked.
  EXPECT_EQ(d->summary().rfind("2 rows · 3 columns · ", 0), 0u) << d->summary();
  EXPECT_TRUE(d->preview_text().startsWith("a,b,c\n3.0,3.1,3.2\n1.0,1.1,1.2\n"))
      << d->preview_text().toStdString();
  click(*d, "sc-all");
  EXPECT_EQ(d->summary(), "1,500 rows · 3 columns · previewing the first 200");
  EXPECT_EQ(find(*d, "sc-whole"), nullptr);  // no session: no re-run
  // Typed limits: what parses is the limit, anything else is none.
  auto* limit = find<QLineEdit>(*d, "ex-limit");
  ASSERT_NE(limit, nullptr);
  // A thousands separator is accepted, while a word, a negative number or an empty field means no
  // limit rather than zero rows. With 5 the preview holds everything; with 1,000 it is cut at 200,
  // so the summary says "previewing".
  for (auto [text, want] : std::vector<std::pair<const char*, const char*>>{
           {"5", "5 rows · 3 columns · "},
           {"1,000", "1,000 rows · 3 columns · previewing"},
           {"ten", "1,500 rows"},
           {"-5", "1,500 rows"},
           {"", "1,500 rows"}}) {
    // Typing adds to what the field already holds: without this, "1,000" after "5" would read
    // "51,000". For the empty case the clearing is the whole edit.
    limit->clear();
    QTest::keyClicks(limit, text);
    QApplication::processEvents();
    EXPECT_EQ(d->summary().rfind(want, 0), 0u) << text << ": " << d->summary();
  }
  // Columns: the first can't move up, the last can't move down; moving and
  // leaving out change the output.
  click(*d, "col-up-0");
  click(*d, "col-dn-2");
  EXPECT_TRUE(d->preview_text().startsWith("a,b,c\n"));
  click(*d, "col-dn-0");
  EXPECT_TRUE(d->preview_text().startsWith("b,a,c\n")) << d->preview_text().toStdString();
  // Column c hasn't moved, so number 2 means it both by position and by its original index.
  click(*d, "col-on-2");
  EXPECT_TRUE(d->preview_text().startsWith("b,a\n"));
  EXPECT_EQ(find<QLabel>(*d, "ex-cols-count")->text(), "Columns · 2 of 3");
  // The button switches on whatever is missing first, from 2 of 3 to all 3; only when all are on
  // does it switch them all off.
  click(*d, "cols-all");
  EXPECT_EQ(find<QLabel>(*d, "ex-cols-count")->text(), "Columns · 3 of 3");
  click(*d, "cols-all");
  EXPECT_EQ(find<QLabel>(*d, "ex-cols-count")->text(), "Columns · 0 of 3");
}

TEST_F(ExportDialogTest, OptionsAreRemembered) {
  ExportSource s;
  s.outcome = outcome({col("a"), col("b")}, 10);
  {
    // This dialog is gone before the second one opens, so what the second shows has to come from
    // the stored file and not from live widgets.
    auto d = open(s);
    click(*d, "fmt-1");  // TSV
    EXPECT_EQ(d->format(), ExportFormat::Tsv);
    auto* null_input = find<QLineEdit>(*d, "ex-null");
    QTest::keyClicks(null_input, "\\N");
    click(*d, "sw-head");
    // With the header off the output starts straight at row 0. The nine characters run up to the
    // first digit of row 1.
    EXPECT_EQ(d->preview_text().toStdString().substr(0, 9), "0.0\t0.1\n1");
    // Row 4 is the first with a NULL in the second column, so the typed NULL text has to appear
    // there.
    EXPECT_NE(d->preview_text().indexOf("4.0\t\\N\n"), -1) << d->preview_text().toStdString();
    // CSV keeps its own NULL text.
    click(*d, "fmt-0");
    EXPECT_EQ(find<QLineEdit>(*d, "ex-null")->text(), "");
    click(*d, "fmt-1");
    EXPECT_EQ(find<QLineEdit>(*d, "ex-null")->text(), "\\N");
  }
  const std::string stored = read(dir.filePath("config/Quarn-rs/export.json").toStdString());
  EXPECT_NE(stored.find("\"format\": \"tsv\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"header\": false"), std::string::npos) << stored;
  // The backslash is escaped twice, once for C++ and once for JSON: the file holds two backslashes
  // before the N, which stand for the single one typed.
  EXPECT_NE(stored.find("\"null_text\": \"\\\\N\""), std::string::npos) << stored;
  auto again = open(s);
  EXPECT_EQ(again->format(), ExportFormat::Tsv);
  EXPECT_EQ(find<QLineEdit>(*again, "ex-null")->text(), "\\N");
}

TEST_F(ExportDialogTest, KeylessUpdateIsRefusedUntilEveryColumnMatches) {
  ExportSource s;
  // Neither column is marked as a key, so the dialog has nothing to identify a row by until the
  // switch allows matching on every column.
  s.outcome = outcome({col("status"), col("note")}, 2);
  s.target = std::pair<std::string, std::string>{"", "orders"};
  auto d = open(s);
  click(*d, "fmt-9");  // SQL DELETE
  auto* line = find<QLabel>(*d, "ex-matched");
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->text().startsWith("No key identifies a row")) << line->text().toStdString();
  click(*d, "ex-copy");
  // The refusal has to leave the clipboard alone as well as explain itself in a toast.
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
  ASSERT_FALSE(toasts(d.get()).isEmpty());
  EXPECT_TRUE(toasts(d.get()).last().startsWith("Can't write DELETE statements"));
  click(*d, "sw-match");
  EXPECT_EQ(find<QLabel>(*d, "ex-matched")->text(), "Rows are matched by status, note.");
  EXPECT_NE(d->preview_text().indexOf("DELETE FROM"), -1) << d->preview_text().toStdString();

  ExportSource keyed;
  // With a key column present, rows are matched by id alone, status is left out, and the switch
  // for matching on every column isn't offered.
  keyed.outcome = outcome({col("id", true), col("status")}, 2);
  auto k = open(keyed);
  click(*k, "fmt-8");
  EXPECT_EQ(find<QLabel>(*k, "ex-matched")->text(), "Rows are matched by id.");
  EXPECT_EQ(find(*k, "sw-match"), nullptr);
}

TEST_F(ExportDialogTest, CopyPutsTheExportOnTheClipboard) {
  ExportSource s;
  s.outcome = outcome({col("a"), col("b")}, 10);
  auto d = open(s);
  // The expected text comes from the dialog's own request, run directly through the core export,
  // so the test checks that Copy delivers that output unchanged, whatever the default options are.
  const std::string expected =
      core::export_::export_to_string(*s.outcome, d->export_request(false));
  QWidget* window = d->window();
  click(*d, "ex-copy");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected);
  ASSERT_FALSE(toasts(window).isEmpty());
  EXPECT_EQ(toasts(window).last().toStdString(),
            "Copied CSV · 10 rows · " + core::format_size(expected.size()));

  auto x = open(s);
  click(*x, "fmt-2");  // Excel
  // The clipboard now holds the CSV from the first copy, so a new marker is needed to show that
  // Excel leaves it untouched.
  QApplication::clipboard()->setText("kept");
  // Goes through the key dispatcher rather than the button, so the bound action is shown to refuse
  // Excel too.
  keys::dispatch(Action::ExportConfirm, x.get());
  QApplication::processEvents();
  EXPECT_EQ(QApplication::clipboard()->text(), "kept");
  EXPECT_EQ(toasts(x.get()).last(), "Excel can't go on the clipboard — use Save…");
}

TEST_F(ExportDialogTest, SaveWritesTheLoadedRowsAsAJob) {
  ExportSource s;
  s.outcome = outcome({col("a"), col("b")}, 10000);
  auto d = open(s);
  auto* limit = find<QLineEdit>(*d, "ex-limit");
  QTest::keyClicks(limit, "100");
  const std::string path = dir.filePath("out.csv").toStdString();
  {
    // An existing file at the target shows that saving replaces it: the line count below would be
    // wrong if old content were kept.
    std::ofstream old(path);
    old << "old";
  }
  d->save_to(path);
  // qWaitFor keeps the event loop running while it waits, so the dialog can go on handling the
  // job's progress. The optional is tested before it is used.
  ASSERT_TRUE(QTest::qWaitFor([&] { return d->job() && !d->job()->running(); }, 20000));
  ASSERT_TRUE(d->job()->result->ok()) << d->job()->result->error();
  // The first star opens the optional result and the second takes the row count from the Expected,
  // which is valid only after ok() has been asserted.
  EXPECT_EQ(**d->job()->result, 100u);
  const std::string text = read(path);
  // 100 rows plus the header line; no cell contains a line break, so counting newlines counts
  // lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 101);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(path + ".partial")));
  auto* status = find<QLabel>(*d, "job-status");
  EXPECT_TRUE(status->text().startsWith("Saved 100 rows · ")) << status->text().toStdString();
  EXPECT_TRUE(status->text().endsWith(QString::fromStdString(" → " + path)));
  EXPECT_TRUE(find(*d, "job-reveal")->isVisible());
  EXPECT_FALSE(find(*d, "job-stop")->isVisible());
  // A folder that can't be written: the sentence, and the old file stays.
  d->save_to(dir.filePath("missing/out.csv").toStdString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return d->job() && !d->job()->running(); }, 20000));
  EXPECT_TRUE(find<QLabel>(*d, "job-status")->text().startsWith("Export failed: "));
  EXPECT_FALSE(find(*d, "job-reveal")->isVisible());
}

TEST_F(ExportDialogTest, StopEndsALargeWriteWithTheRowsWritten) {
  ExportSource s;
  s.outcome = outcome({col("a"), col("b")}, 1'000'000);
  auto d = open(s);
  // The file is a pipe that this test drains slowly, so the write lasts
  // long enough to be seen and stopped at any build's speed.
  const std::string path = dir.filePath("big.csv").toStdString();
  // The pipe has to exist before the reader thread starts, because the reader opens it at once and
  // gives up if that fails.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::string text;
  std::thread reader([&path, &text] {
    // Blocks until a writer opens the other end, which is why the reader runs in a thread of its
    // own.
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    char buf[16384];
    // At most 16 KB go out every 10 ms. A million rows make some 16 MB, so a full write needs
    // around ten seconds, time enough to see progress and press Stop. The loop ends when read
    // returns 0, after the last writer has closed.
    for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) {
      text.append(buf, static_cast<size_t>(got));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
  });
  // However the test ends, the reader's open and reads come to an end.
  struct Unblock {
    const std::string& path;
    std::thread& reader;
    // Opening for writing releases a reader still blocked in its own open, and closing again gives
    // it the end of the file. With O_NONBLOCK the open fails at once if no reader is there,
    // instead of hanging. The join is needed because destroying a joinable std::thread terminates
    // the program. Declared after path and reader, this object is destroyed before them.
    ~Unblock() {
      const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      reader.join();
    }
  } unblock{path, reader};
  d->save_to(path);
  // Checked with no waiting, so save_to has to have set up the job by the time it returns.
  ASSERT_TRUE(d->job().has_value());
  EXPECT_EQ(d->job()->total_rows, std::optional<uint64_t>(1'000'000));
  // The dialog answers while the rows go out, and shows them going.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return d->job()->counters->rows_written.load() > 0 || !d->job()->running(); }, 20000));
  // The wait above also ends when the job does, so a write that finished or failed early is
  // reported here at once rather than after the full timeout.
  ASSERT_TRUE(d->job()->running()) << "the write ended before it could be stopped";
  // Once rows have gone out the line has a rate and an ETA.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QString t = find<QLabel>(*d, "job-status")->text();
        return t.startsWith("Writing… ") && t.contains(" rows/s · ETA ");
      },
      5000))
      << find<QLabel>(*d, "job-status")->text().toStdString();
  click(*d, "job-stop");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d->job()->running(); }, 20000));
  // A stopped write counts as a success that reports the rows written so far, not as an error.
  ASSERT_TRUE(d->job()->result->ok()) << d->job()->result->error();
  const uint64_t n = **d->job()->result;
  EXPECT_LT(n, 1'000'000u);
  // Everything written has been read once the writer has closed the pipe.
  const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (w >= 0) ::close(w);
  // The reader thread appends to text without a lock, so text may be read only after this join.
  reader.join();
  // The guard's destructor joins the reader once more, and joining a thread that has already been
  // joined throws. An empty thread gives it something to join.
  reader = std::thread([] {});
  // The lines that came through the pipe, less the header, have to equal the reported count, so a
  // stop neither loses counted rows nor leaves extra ones.
  EXPECT_EQ(static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')), n + 1);
  EXPECT_TRUE(find<QLabel>(*d, "job-status")
                  ->text()
                  .startsWith(QString::fromStdString("Saved " + core::format_thousands(n) +
                                                     " rows (stopped) · ")));
}

TEST_F(ExportDialogTest, StatementModeStartsOnAStatementFormat) {
  // CSV is stored as the last format, which statement mode doesn't offer. The dialog has to fall
  // back to INSERT rather than open on a format with no button.
  core::ExportPrefs stored;
  stored.format = ExportFormat::Csv;
  ASSERT_TRUE(core::save_export_prefs(stored));
  ExportSource s;
  s.sql_mode = true;
  s.outcome = outcome({col("a")}, 3);
  auto d = open(s);
  EXPECT_EQ(d->format(), ExportFormat::Insert);
  EXPECT_EQ(d->preferred_width(), 860);
  EXPECT_EQ(d->height(), 520);
  EXPECT_EQ(find<QLabel>(*d, "export-title")->text(), "Copy as SQL");
  // The source has no target table, so the subtitle describes the rows in general terms.
  EXPECT_EQ(find<QLabel>(*d, "export-subtitle")->text(), "query result");
  EXPECT_EQ(find(*d, "fmt-0"), nullptr);
  EXPECT_EQ(find(*d, "cols-all"), nullptr);
  EXPECT_EQ(find(*d, "im0"), nullptr);
  EXPECT_NE(find(*d, "st-5"), nullptr);
}

}  // namespace

namespace {

// The schema tree hands one table as (schema, table), the grid and the table
// tab as (database, table name): on PostgreSQL and SQL Server the dialog
// names the schema either way, and never mistakes it for the database.
TEST(ExportTargetNames, TheSchemaIsNeverTakenForTheDatabase) {
  using core::Driver;
  using Pair = std::pair<std::string, std::string>;
  // Builds a one-row result whose column says which schema and table it was read from. Empty
  // strings stand for a computed column, which has no such origin.
  auto from = [](const char* org_schema, const char* org_table) {
    core::ResultColumn c = col("id");
    c.org_schema = org_schema;
    c.org_table = org_table;
    return outcome({c}, 1);
  };
  // The outcomes are kept in named locals because the cases hold only raw pointers to them.
  const auto sales = from("sales", "orders");
  const auto plain = from("public", "orders");
  // A schema named like the database: only the columns can tell.
  const auto shop_schema = from("shop", "orders");
  const auto computed = from("", "");
  const auto dotted = from("public", "my.t");
  const auto my_t = from("my", "t");
  const auto upper = from("Public", "orders");
  // The wanted pair is the database, then the table label. The label carries a schema only where
  // it is needed: "public" is dropped, "sales" stays.
  struct Case {
    Driver dialect;
    Pair target;
    const core::Outcome* outcome;
    Pair want;
  };
  // The connected database is "shop" throughout. A first name of "sales" differs from it and so
  // must be a schema, even with no outcome. "shop" itself is ambiguous: it counts as a schema if
  // the columns come from schema shop, otherwise as the database. The quotes keep a table called
  // my.t apart from table t in schema my. MySQL pairs pass through unchanged.
  const Case cases[] = {
      {Driver::Postgres, {"sales", "orders"}, sales.get(), {"shop", "sales.orders"}},
      {Driver::Postgres, {"sales", "orders"}, computed.get(), {"shop", "sales.orders"}},
      {Driver::Postgres, {"sales", "orders"}, nullptr, {"shop", "sales.orders"}},
      {Driver::Postgres, {"shop", "orders"}, shop_schema.get(), {"shop", "shop.orders"}},
      {Driver::Postgres, {"shop", "orders"}, plain.get(), {"shop", "orders"}},
      {Driver::Postgres, {"shop", "orders"}, computed.get(), {"shop", "orders"}},
      {Driver::Postgres, {"shop", "sales.orders"}, sales.get(), {"shop", "sales.orders"}},
      {Driver::Postgres, {"public", "orders"}, plain.get(), {"shop", "orders"}},
      // A dot inside a name, a schema in upper case: the label names the
      // table the columns were read from, and no other.
      {Driver::Postgres, {"shop", "\"my.t\""}, dotted.get(), {"shop", "\"my.t\""}},
      {Driver::Postgres, {"shop", "t"}, my_t.get(), {"shop", "my.t"}},
      {Driver::Postgres, {"", "orders"}, upper.get(), {"shop", "\"Public\".orders"}},
      // Read through a search path that found another schema's table.
      {Driver::Postgres, {"", "orders"}, sales.get(), {"shop", "sales.orders"}},
      {Driver::Postgres, {"", "orders"}, computed.get(), {"", "orders"}},
      {Driver::SqlServer, {"sales", "orders"}, computed.get(), {"shop", "sales.orders"}},
      {Driver::SqlServer, {"shop", "orders"}, computed.get(), {"shop", "orders"}},
      {Driver::SqlServer, {"shop", "sales.orders"}, computed.get(), {"shop", "sales.orders"}},
      {Driver::MySQL, {"sales", "orders"}, computed.get(), {"sales", "orders"}},
      {Driver::MySQL, {"shop", "a.b"}, computed.get(), {"shop", "a.b"}},
  };
  for (const Case& c : cases) {
    // The loop variable has to be a reference, since the case number is its distance from the
    // start of the array. Numbers count from 0.
    SCOPED_TRACE(std::to_string(&c - cases));
    EXPECT_EQ(export_target_names(c.dialect, c.target, c.outcome, "shop"), c.want);
  }
}

}  // namespace
