// The workspace's modal layer in the program's own window (offscreen): the
// shared frame of every kind, its keys and backdrop, the prompts, the
// benchmark form and results, and the small rows other views draw with.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRawFont>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "core/export.h"
#include "core/perf.h"
#include "src/backup/schedule_notices.h"
#include "src/dialogs/export_dialog.h"
#include "src/grid/grid_bench.h"
#include "src/kit/overlay.h"
#include "src/shell/main_window.h"
#include "src/shell/modal.h"
#include "src/shell/workspace.h"
#include "src/theme/apply.h"
#include "src/theme/ui.h"
#include "src/view_api/modal_rows.h"
#include "src/view_api/open_tabs.h"
#include "src/view_api/rules.h"
#include "src/view_api/text_prompt.h"
#include "support/test_support.h"

namespace {

namespace core = quarn::core;
using namespace quarn::app;

// Starts the program's window for each test and gives short ways to reach the open dialog's
// widgets by object name. The window owns the workspace, so w is a borrowed pointer that is dead
// once the window is reset.
class Modal : public testing::Test {
 protected:
  void SetUp() override {
    window = run_app(std::chrono::steady_clock::now());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    w = window->workspace();
  }
  // The modal goes first, then the connections, then the window; the open-tabs store is reset
  // last, when no window is left to use it. Disconnecting index 0 until the list is empty avoids
  // indexes that shift after each removal.
  void TearDown() override {
    if (w->modal_state()) w->close_modal();
    while (!w->connections().empty()) w->disconnect(0);
    window.reset();
    quarn::saved::reset_open_tabs_store();
  }
  QWidget* dialog() const { return w->modal_dialog(); }
  template <class T = QWidget>
  T* find(const char* name) const {
    // Searches beneath the dialog that is open at this moment. The result is null when no dialog
    // is open or when no child has both the name and the type, so a pointer should not be kept
    // across a call that opens another modal.
    return dialog() != nullptr ? dialog()->findChild<T*>(name) : nullptr;
  }
  QString text_of(const char* name) const {
    if (auto* l = find<QLabel>(name)) return l->text();
    if (auto* b = find<QAbstractButton>(name)) return b->text();
    return "<none>";
  }
  // A press of `button` at a point of the window.
  void press(QPoint at, Qt::MouseButton button) {
    // QTest delivers the event straight to the widget it is given, so the widget under the point
    // has to be looked up here and the point mapped into its coordinates. childAt gives null where
    // no child lies, and then the layer itself, the backdrop, takes the press.
    QWidget* target = w->modal_layer()->childAt(at);
    if (target == nullptr) target = w->modal_layer();
    QTest::mousePress(target, button, {}, target->mapFrom(w->modal_layer(), at));
    QTest::mouseRelease(target, button, {}, target->mapFrom(w->modal_layer(), at));
  }
  // An open connection without a server, holding a cached catalog.
  void add_catalog(std::vector<std::pair<std::string, std::pair<uint64_t, bool>>> tables) {
    // In each table's inner pair the number is the row count and the flag is true for a view. The
    // connection is made active because the benchmark command prefills its form from the active
    // connection's catalog.
    OpenConnection c;
    c.config.name = "Shop";
    c.database = "shop";
    core::session::SchemaObjects o;
    o.database = "shop";
    for (auto& [name, info] : tables) {
      core::session::TableInfo t;
      t.name = name;
      t.rows = info.first;
      t.kind = info.second ? core::session::ObjectKind::View : core::session::ObjectKind::Table;
      o.tables.push_back(t);
    }
    c.objects = o;
    w->set_active(w->add_connection(std::move(c)));
  }

  // Declared before the window, so it exists before SetUp starts the program and is removed after
  // the window has gone.
  quarn::test::TempDataDir data;
  std::unique_ptr<quarn::MainWindow> window;
  Workspace* w = nullptr;
};

// Shared by several tests. BenchmarkResults expects strings worked out from these numbers, so
// changing one here means changing the tile or summary text there.
core::BenchResult sample_bench() {
  core::BenchResult r;
  r.at = "2026-12-27 01:02:03";
  r.table = "modal.big";
  r.rows = 250000;
  r.cols = 1;
  r.first_row_ms = 41.6;
  r.fetch_ms = 812.2;
  r.scroll_fps_avg = 58.44;
  r.frame_p50_ms = 8.333;
  r.frame_p95_ms = 19.5;
  r.dropped_frames = 4;
  r.rss_mb = 180.4;
  return r;
}

// Every kind in the shared frame: title, buttons, width and danger marks.
TEST_F(Modal, EachKindInTheSharedFrame) {
  ModalRequest params;
  params.kind = ModalKind::QueryParams;
  params.params = {{"id", "", false}, {"name", "", false}};
  ModalRequest bench_form;
  bench_form.kind = ModalKind::BenchmarkForm;
  ModalRequest results;
  results.kind = ModalKind::BenchmarkResults;
  results.bench = sample_bench();
  ModalRequest settings;
  settings.kind = ModalKind::Settings;
  ModalRequest rename;
  rename.kind = ModalKind::RenameTab;
  // The factory fills in the title and text, and the kind is then overwritten, so the value viewer
  // uses the same request fields as the plain text view.
  ModalRequest viewer = ModalRequest::text_view("amount", "12.5", true);
  viewer.kind = ModalKind::ValueViewer;
  // For ok, null and "" are different expectations: null means the button must not exist, "" means
  // it exists and shows no text.
  const struct {
    ModalRequest request;
    const char* title;
    const char* cancel;
    const char* ok;  // null: no OK button
    int width;
    bool danger;
  } cases[] = {
      {ModalRequest::confirm("Delete rows?", "DELETE FROM t", "Run on Production", {}, true),
       "Delete rows?", "Cancel", "Run on Production", 520, true},
      {ModalRequest::confirm("Commit?", "2 changes", "Commit", {}, false), "Commit?", "Cancel",
       "Commit", 520, false},
      {ModalRequest::confirm("Empty label?", "x", "", {}, false), "Empty label?", "Cancel", "", 520,
       false},
      {params, "Query parameters", "Cancel", "Run", 460, false},
      {ModalRequest::text_view("Preview SQL", "SELECT 1", false), "Preview SQL", "Close", nullptr,
       760, false},
      {viewer, "amount", "Close", nullptr, 760, false},
      {ModalRequest::error("Couldn't switch database", "no such database"),
       "Couldn't switch database", "Close", nullptr, 560, false},
      {bench_form, "Run Benchmark", "Cancel", "Start", 480, false},
      {results, "Benchmark results", "Close", nullptr, 600, false},
      {settings, "Settings", "Close", nullptr, 780, false},
      {rename, "Rename query tab", "Cancel", "Rename", 380, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // No close between the cases: each request replaces the dialog of the one before, so every
    // lookup below has to go through dialog() again. The single close after the loop ends the last
    // one.
    w->open_modal(c.request);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->objectName(), "modal");
    EXPECT_EQ(w->modal_layer()->objectName(), "modal-layer");
    EXPECT_EQ(w->modal_layer()->geometry(), w->rect());
    EXPECT_EQ(text_of("m-title"), c.title);
    EXPECT_EQ(text_of("m-cancel"), c.cancel);
    EXPECT_EQ(text_of("m-ok"), c.ok != nullptr ? c.ok : "<none>");
    EXPECT_EQ(dialog()->width(), c.width);
    // Centred both ways.
    const QRect g = dialog()->parentWidget()->geometry();
    // One pixel of slack covers the halving of odd sizes to whole pixels. The layer has the
    // workspace's own rectangle, so both centres are measured from the same origin.
    EXPECT_NEAR(g.center().x(), w->rect().center().x(), 1);
    EXPECT_NEAR(g.center().y(), w->rect().center().y(), 1);
    // The cast is unchecked, so a kind added to this table must be framed by a ModalDialog.
    EXPECT_EQ(static_cast<ModalDialog*>(dialog())->danger(), c.danger);
    EXPECT_EQ(find("m-danger-icon") != nullptr, c.danger);
    if (c.ok != nullptr) {
      // "Cancel" then the OK button, pushed to the right edge.
      auto* ok = find<QAbstractButton>("m-ok");
      auto* cancel = find<QAbstractButton>("m-cancel");
      EXPECT_LT(cancel->geometry().x(), ok->geometry().x());
      // Maps the button's right edge into the dialog's coordinates; in a dialog 520 px wide it
      // must lie beyond 490.
      EXPECT_GT(ok->mapTo(dialog(), QPoint(ok->width(), 0)).x(), dialog()->width() - 30);
    }
  }
  w->close_modal();
  EXPECT_FALSE(w->modal_layer()->isVisible());
}

// A picture of every kind in the window, in the dark and the light theme,
// kept with the test artefacts for checking by eye.
TEST_F(Modal, PicturesOfEveryKind) {
  // Without this variable the test is skipped, so an ordinary run writes no pictures.
  const QString dir = qEnvironmentVariable("QUARN_ARTEFACTS");
  if (dir.isEmpty()) GTEST_SKIP() << "QUARN_ARTEFACTS is not set";
  QDir().mkpath(dir);
  add_catalog({{"orders", {1234567, false}}});
  ModalRequest params;
  params.kind = ModalKind::QueryParams;
  params.params = {{"id", "7", true}, {"name", "O'Brien", false}};
  ModalRequest bench_form;
  bench_form.kind = ModalKind::BenchmarkForm;
  ModalRequest results;
  results.kind = ModalKind::BenchmarkResults;
  results.bench = sample_bench();
  ModalRequest settings;
  settings.kind = ModalKind::Settings;
  ModalRequest rename;
  rename.kind = ModalKind::RenameTab;
  ModalRequest viewer =
      ModalRequest::text_view("payload", R"({"id":7,"tags":["a","b"],"ok":true})", true);
  viewer.kind = ModalKind::ValueViewer;
  const std::vector<std::pair<const char*, ModalRequest>> kinds = {
      {"confirm-danger",
       ModalRequest::confirm(
           "Run DELETE on Production?",
           "-- DELETE on a production connection\nDELETE FROM orders WHERE id = 1",
           "Run on Production", {}, true)},
      {"confirm",
       ModalRequest::confirm("Commit 2 changes?", "UPDATE orders SET total = 10\nWHERE id = 1;",
                             "Commit", {}, false)},
      {"params", params},
      {"text-view",
       ModalRequest::text_view("Preview SQL", "SELECT *\nFROM orders\nLIMIT 100;", false)},
      {"value-viewer", viewer},
      {"error", ModalRequest::error("Couldn't switch database",
                                    "database \"nosuch\" does not exist\nHINT: check the name")},
      {"bench-form", bench_form},
      {"bench-results", results},
      {"settings", settings},
      {"rename", rename},
  };
  // Mode 0 is dark and 1 is light, as the file names below spell out.
  for (int mode : {0, 1}) {
    quarn::theme::apply_theme_mode(mode, false);
    for (const auto& [name, request] : kinds) {
      w->open_modal(request);
      // "2k" is refused as a row count, so the form stays open and the picture includes its error
      // line. The comma joins both calls into the one statement that the condition governs.
      if (std::string(name) == "bench-form")
        find<QLineEdit>("m-bench-rows")->setText("2k"), w->confirm_modal();
      // Lets pending layout and paint events run before the window is grabbed.
      QApplication::processEvents();
      const QString file =
          QString("%1/modal-%2-%3.png").arg(dir, name, mode == 0 ? "dark" : "light");
      EXPECT_TRUE(window->grab().save(file)) << file.toStdString();
      w->close_modal();
    }
    // The about view is not built from a request here but opened by its own call, so it is
    // pictured apart from the list.
    w->open_about();
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(
        QString("%1/modal-view-%2.png").arg(dir, mode == 0 ? "dark" : "light")));
    w->close_modal();
  }
  // The mode is set through a free function and not on the window, so the test ends by putting
  // dark mode back.
  quarn::theme::apply_theme_mode(0, false);
}

// Messages split at every line feed; long ones scroll inside their capped box.
TEST_F(Modal, MessageLinesAndScrolling) {
  const struct {
    ModalKind kind;
    const char* box;
    std::string message;
    std::vector<QString> lines;
  } cases[] = {
      {ModalKind::Confirm, "confirm-body", "one\ntwo\nthree", {"one", "two", "three"}},
      // A final line feed starts no empty row; a carriage return before a
      // line feed is dropped.
      {ModalKind::Confirm, "confirm-body", "one\n", {"one"}},
      {ModalKind::Error, "err", "a\n\nb", {"a", "", "b"}},
      {ModalKind::Error, "err", "a\r\nb\n", {"a", "b"}},
  };
  for (const auto& c : cases) {
    ModalRequest r = c.kind == ModalKind::Confirm
                         ? ModalRequest::confirm("Sure?", c.message, "Yes", {})
                         : ModalRequest::error("Failed", c.message);
    w->open_modal(r);
    const std::string prefix = std::string(c.box) + "-line-";
    std::vector<QString> got;
    // Row labels are numbered from 0 without gaps, so the first missing name ends the message. A
    // surplus or lost row then shows as a list of another length, and an empty row such as the
    // middle one of "a\n\nb" still counts as a label with empty text.
    for (int i = 0;; ++i) {
      auto* l = find<QLabel>((prefix + std::to_string(i)).c_str());
      if (l == nullptr) break;
      got.push_back(l->text());
    }
    EXPECT_EQ(got, c.lines) << c.message;
    w->close_modal();
  }
  std::string long_text;
  // Eighty rows overflow both boxes with any readable font: to fit in 300 px each row would have
  // to be less than 4 px high.
  for (int i = 0; i < 80; ++i) long_text += "line " + std::to_string(i) + "\n";
  for (const auto& [kind, box, cap] : {std::tuple{ModalKind::Confirm, "confirm-body", 260},
                                       std::tuple{ModalKind::Error, "err", 300}}) {
    w->open_modal(kind == ModalKind::Confirm ? ModalRequest::confirm("Sure?", long_text, "Yes", {})
                                             : ModalRequest::error("Failed", long_text));
    QApplication::processEvents();
    auto* area = find<QScrollArea>(box);
    ASSERT_NE(area, nullptr);
    // Within the cap by less than a line: as many whole lines as fit.
    const int line =
        QFontMetrics(find<QLabel>((std::string(box) + "-line-0").c_str())->font()).lineSpacing();
    // With a line spacing of 17 px, for example, a cap of 260 holds 15 whole lines, 255 px, which
    // lies above the lower bound of 243.
    EXPECT_LE(area->height(), cap);
    EXPECT_GT(area->height(), cap - line);
    // A scroll range above zero means that the content is taller than the part shown.
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    EXPECT_LT(dialog()->height(), w->height());
    w->close_modal();
  }
}

// Where a message box shows its lines, its bottom edge falls between two
// rows of text: one that fits shows every line, one that scrolls shows no
// half row at rest, whether its lines wrap or not.
TEST_F(Modal, MessageBoxesShowWholeLines) {
  const std::string update =
      "UPDATE \"public\".\"orders\" SET \"v\" = '9' WHERE (tableoid, ctid) = (SELECT tableoid,"
      " ctid FROM \"public\".\"orders\" WHERE \"id\" = '1' LIMIT 1);";
  // Gives n + 2 message lines, BEGIN and COMMIT around n copies of the long UPDATE. Each copy is
  // one label that may wrap into several rows, so the height of the text is not simply the number
  // of labels times the line spacing.
  auto statements = [&](int n) {
    std::string out = "BEGIN;\n";
    for (int i = 0; i < n; ++i) out += update + "\n";
    return out + "COMMIT;";
  };
  std::string short_lines;
  for (int i = 0; i < 40; ++i) short_lines += "line " + std::to_string(i) + "\n";
  // Cases on both sides of the height limit: three statements fit in the confirm box while six and
  // seven scroll. The optional sql text has a box of its own, confirm-sql, which is measured in
  // place of the message box when it is given.
  const struct {
    ModalKind kind;
    const char* box;
    std::string message;
    std::optional<std::string> sql;
    bool scrolls;
  } cases[] = {
      {ModalKind::Confirm, "confirm-body", statements(3), std::nullopt, false},
      {ModalKind::Confirm, "confirm-body", statements(6), std::nullopt, true},
      {ModalKind::Confirm, "confirm-body", statements(7), std::nullopt, true},
      {ModalKind::Confirm, "confirm-sql", "The table has no transactions.", statements(9), true},
      {ModalKind::Error, "err", short_lines, std::nullopt, true},
      {ModalKind::Error, "err", statements(2), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.box) + " of " + std::to_string(c.message.size()) + " bytes");
    ModalRequest r = c.kind == ModalKind::Confirm
                         ? ModalRequest::confirm("Sure?", c.message, "Yes", {})
                         : ModalRequest::error("Failed", c.message);
    r.sql = c.sql;
    w->open_modal(r);
    QApplication::processEvents();
    auto* area = find<QScrollArea>(c.box);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->verticalScrollBar()->maximum() > 0, c.scrolls);
    // The height visible at rest. The box has not been scrolled, so label positions in the content
    // can be compared with it directly.
    const int shown = area->viewport()->height();
    bool between_rows = false;
    int last_bottom = 0;
    for (int i = 0;; ++i) {
      auto* l = find<QLabel>((std::string(c.box) + "-line-" + std::to_string(i)).c_str());
      if (l == nullptr) break;
      const QRect g = l->geometry();
      last_bottom = g.y() + g.height();
      const int line = QFontMetrics(l->font()).lineSpacing();
      // Rounds the label's height to a whole number of rows: 51 px at a spacing of 17 gives (51 +
      // 8) / 17 = 3. The minimum of 1 keeps a very low label from causing a division by zero on
      // the next line.
      const int rows = std::max(1, (g.height() + line / 2) / line);
      // Tests the bottom of every row inside the label, not just the label's own bottom. A label
      // at y 34 that is 51 px high with 3 rows has row ends at 51, 68 and 85, and one of them
      // matching the visible height is enough.
      for (int k = 1; k <= rows; ++k) between_rows |= g.y() + g.height() * k / rows == shown;
    }
    EXPECT_TRUE(between_rows) << "the box's bottom cuts a row, " << shown << " px shown";
    // A box that does not scroll must also end exactly at its last line, with no blank strip
    // beneath it.
    if (!c.scrolls) {
      EXPECT_EQ(last_bottom, shown);
    }
    w->close_modal();
  }
}

// A statement shows each character as it is: the code font's ligatures
// would draw "/*", "!=" or "->" as one sign, and a wrap between the two
// characters of "/*" would lose the "/" altogether.
TEST_F(Modal, MessageLinesDrawEveryCharacter) {
  // The first two statements differ only in the length of the quoted value, 13 characters against
  // 7, which moves the text that follows and so the place where a wrap can fall near the comment
  // sign.
  for (const std::string stmt : {
           "UPDATE orders SET status = 'xaaaaaaaaaaaa' WHERE id > 0 /*quitmkmy*/",
           "UPDATE orders SET status = 'shipped' WHERE id > 0 /*quitmkmy*/",
           "DELETE FROM t WHERE a != 1 AND b <= 2 AND c >= 3 AND d == e || f::text -> 'k'",
       }) {
    w->open_modal(ModalRequest::confirm("Run?", "-- Modifies rows\n" + stmt, "Run", {}));
    QApplication::processEvents();
    // Row 0 is the "-- Modifies rows" line put in front, so the statement is row 1.
    auto* l = find<QLabel>("confirm-body-line-1");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->text().toStdString(), stmt);
    // The label's own wrap: every line's glyphs are its characters' own.
    QTextLayout layout(l->text(), l->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    // createLine gives an invalid line once the text is used up. Each line gets the label's inner
    // width, so the breaks fall where the label puts them.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(l->contentsRect().width());
    }
    layout.endLayout();
    const QRawFont raw = QRawFont::fromFont(l->font());
    for (int i = 0; i < layout.lineCount(); ++i) {
      const QTextLine line = layout.lineAt(i);
      // A wrapped line's trailing space may or may not come as a glyph.
      QString part = l->text().mid(line.textStart(), line.textLength());
      while (part.endsWith(' ')) part.chop(1);
      // One line may be drawn in several glyph runs, so their indexes are joined in order before
      // comparing.
      QList<quint32> drawn;
      for (const QGlyphRun& run : layout.glyphRuns(line.textStart(), line.textLength())) {
        drawn += run.glyphIndexes();
      }
      const quint32 space = raw.glyphIndexesForString(" ").value(0);
      while (!drawn.isEmpty() && drawn.back() == space) drawn.pop_back();
      // glyphIndexesForString looks each character up on its own without shaping the text. If the
      // layout had merged "!=" into a ligature, its glyphs would differ from the two looked up
      // here.
      EXPECT_EQ(drawn, raw.glyphIndexesForString(part)) << stmt << "\nline: " << part.toStdString();
    }
    w->close_modal();
  }
}

// Escape, Cancel and a left press outside close without running anything; a
// press inside or a right press does nothing; Enter and OK confirm once.
TEST_F(Modal, KeysButtonsAndBackdrop) {
  // Counts confirmations over the whole test, so the expected numbers below add up: 0 after the
  // dismissals, 1 after Return, 2 after the OK click.
  int ran = 0;
  const auto ask = [&] {
    w->open_modal(ModalRequest::confirm(
        "Delete?", "DELETE FROM orders WHERE id = 1", "Run on Production", [&] { ++ran; }, true));
    QApplication::processEvents();
  };
  ask();
  // Focus may arrive only after further events, so wait for it before sending the key.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog()->hasFocus(); }, 2000));
  QTest::keyClick(dialog(), Qt::Key_Escape);
  EXPECT_FALSE(w->modal_state().has_value());
  ask();
  find<QAbstractButton>("m-cancel")->click();
  EXPECT_FALSE(w->modal_state().has_value());
  ask();
  const QRect g = dialog()->parentWidget()->geometry();
  press(g.center(), Qt::LeftButton);
  EXPECT_TRUE(w->modal_state().has_value());
  // A point near the workspace's corner, clear of the centred dialog, so the press lands on the
  // backdrop.
  press(QPoint(10, 10), Qt::RightButton);
  EXPECT_TRUE(w->modal_state().has_value());
  press(QPoint(10, 10), Qt::LeftButton);
  EXPECT_FALSE(w->modal_state().has_value());
  EXPECT_EQ(ran, 0);
  ask();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog()->hasFocus(); }, 2000));
  QTest::keyClick(dialog(), Qt::Key_Return);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(w->modal_state().has_value());
  ask();
  find<QAbstractButton>("m-ok")->click();
  EXPECT_EQ(ran, 2);
  // A new request replaces the open one; its callback never runs.
  ask();
  w->open_modal(ModalRequest::text_view("Preview", "SELECT 1", false));
  w->close_modal();
  EXPECT_EQ(ran, 2);
  // Enter on a hosted view does nothing; Escape closes it.
  w->open_about();
  // Keys go to the hosted view itself, because that is the widget that takes the focus here. The
  // pointer belongs to the open modal and is not used again after the Escape that closes it.
  QWidget* about = w->modal_state()->request.view;
  ASSERT_TRUE(QTest::qWaitFor([&] { return about->hasFocus(); }, 2000));
  QTest::keyClick(about, Qt::Key_Return);
  EXPECT_TRUE(w->modal_state().has_value());
  QTest::keyClick(about, Qt::Key_Escape);
  EXPECT_FALSE(w->modal_state().has_value());
}

// A view's host that hands its modals straight to the workspace.
class DirectHost : public quarn::view_api::ViewHost {
 public:
  explicit DirectHost(Workspace* w) : w_(w) {}
  void post(quarn::view_api::TabEvent event) override {
    // Events that carry no modal are dropped. The request can be moved out because the event was
    // taken by value.
    if (event.modal) w_->open_modal(std::move(*event.modal));
  }

 private:
  Workspace* w_;
};

// The one-line prompt on the modal layer: its input focused and holding the
// initial text; blanks refused with "Enter a name." before the caller sees
// them; a refusal shown under the input with the text kept; a trimmed name
// taken by Enter closes it; Cancel and Escape close it unrun.
TEST_F(Modal, TextPromptRefusesBlanksShowsRefusalsAndClosesOnSuccess) {
  using quarn::view_api::open_text_prompt;
  DirectHost host(w);
  // Records every text that gets as far as the callback, so an empty list proves that the prompt
  // itself turned the input down.
  std::vector<std::string> asked;
  // A returned string is a refusal and becomes the error shown in the prompt; nullopt accepts the
  // name and lets the prompt close.
  const auto on_ok = [&](const std::string& text) -> std::optional<std::string> {
    asked.push_back(text);
    if (text == "Taken") return "A folder with this name already exists.";
    return std::nullopt;
  };
  auto* prompt =
      open_text_prompt(host, "Rename folder", "Name (use / to nest)", "Reports", "Rename", on_ok);
  QApplication::processEvents();
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(text_of("tp-title"), "Rename folder");
  EXPECT_EQ(text_of("tp-message"), "Name (use / to nest)");
  EXPECT_EQ(text_of("tp-ok"), "Rename");
  auto* input = find<QLineEdit>("tp-input");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->text(), "Reports");
  ASSERT_TRUE(QTest::qWaitFor([&] { return input->hasFocus(); }, 2000));

  input->setText("   ");
  find<QAbstractButton>("tp-ok")->click();
  // The three blanks stop at the prompt's own check, before the callback is called.
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(prompt->error(), "Enter a name.");
  EXPECT_EQ(text_of("tp-error"), "Enter a name.");
  EXPECT_TRUE(find("tp-error")->isVisible());

  input->setText("Taken");
  QTest::keyClick(input, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(asked, (std::vector<std::string>{"Taken"}));
  EXPECT_EQ(text_of("tp-error"), "A folder with this name already exists.");
  EXPECT_EQ(input->text(), "Taken");
  EXPECT_TRUE(w->modal_state().has_value());

  // The blanks around the name are cut before the callback sees it, so "  Monthly  " is recorded
  // as "Monthly".
  input->setText("  Monthly  ");
  QTest::keyClick(input, Qt::Key_Return);
  // Closing is waited for and not expected at once, as it may need another turn of the event loop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w->modal_state().has_value(); }, 2000));
  EXPECT_EQ(asked, (std::vector<std::string>{"Taken", "Monthly"}));

  // Both ways out are tried with text in the input. Had either one submitted it, "Kept" would have
  // raised the recorded count above the 2 left from the first prompt.
  for (const bool escape : {false, true}) {
    open_text_prompt(host, "New folder", "Name (use / to nest, e.g. Reports/Monthly)", "", "Create",
                     on_ok);
    QApplication::processEvents();
    auto* again = find<QLineEdit>("tp-input");
    ASSERT_NE(again, nullptr);
    again->setText("Kept");
    if (escape) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return again->hasFocus(); }, 2000));
      QTest::keyClick(again, Qt::Key_Escape);
    } else {
      find<QAbstractButton>("tp-cancel")->click();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->modal_state().has_value(); }, 2000)) << escape;
    EXPECT_EQ(asked.size(), 2u);
  }
}

// Dark mode dims the window more than light mode.
TEST_F(Modal, BackdropFollowsTheMode) {
  // The alpha is out of 255, so 140 covers about 55 percent and 76 about 30 percent.
  for (const auto& [mode, alpha] : {std::pair{0, 140}, std::pair{1, 76}}) {
    // The mode is set before the dialog opens, so this covers the dim chosen on opening and not a
    // change while a dialog is up.
    quarn::theme::apply_theme_mode(mode, false);
    w->open_modal(ModalRequest::error("Failed", "x"));
    EXPECT_EQ(w->modal_layer()->dim(), QColor(0, 0, 0, alpha));
    w->close_modal();
  }
  quarn::theme::apply_theme_mode(0, false);
}

// Rows in order, the first input focused, a visible switch on every row
// that flips both copies, and what `on_run` receives.
TEST_F(Modal, QueryParametersPrompt) {
  std::vector<std::vector<QueryParamValue>> runs;
  ModalRequest r;
  r.kind = ModalKind::QueryParams;
  r.params = {{"id", "", false}, {"name", "O'Brien", false}};
  // Each run adds one entry, so the size of the list tells how often the prompt was submitted and
  // shows that cancelling adds none.
  r.on_run = [&](std::vector<QueryParamValue> v) { runs.push_back(std::move(v)); };
  w->open_modal(r);
  QApplication::processEvents();
  // The colon belongs to the display; the name handed to on_run further down is plain "id".
  EXPECT_EQ(text_of("param-name-0"), ":id");
  EXPECT_EQ(text_of("param-name-1"), ":name");
  auto* first = find<QLineEdit>("m-param-0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->placeholderText(), "value");
  EXPECT_EQ(find<QLineEdit>("m-param-1")->text(), "O'Brien");
  ASSERT_TRUE(QTest::qWaitFor([&] { return first->hasFocus(); }, 2000));
  for (const char* id : {"raw-0", "raw-1"}) {
    auto* raw = find<QAbstractButton>(id);
    ASSERT_NE(raw, nullptr) << id;
    EXPECT_TRUE(raw->isVisible()) << id;
    EXPECT_EQ(raw->text(), "SQL/raw");
    EXPECT_FALSE(raw->isChecked());
  }
  EXPECT_EQ(text_of("params-note"),
            "Values are quoted as strings unless SQL/raw is on. Remembered per name.");
  QTest::keyClicks(first, "7");
  // On, off, on: the last state counts; the typed text stays.
  for (int i = 0; i < 3; ++i) find<QAbstractButton>("raw-0")->click();
  EXPECT_TRUE(find<QAbstractButton>("raw-0")->isChecked());
  // The raw setting is held in two places, the state's raw_flags and the request's own parameters.
  // Both are checked because a click has to keep them in step.
  EXPECT_EQ(w->modal_state()->raw_flags, (std::vector<bool>{true, false}));
  EXPECT_TRUE(w->modal_state()->request.params[0].raw);
  EXPECT_EQ(find<QLineEdit>("m-param-0")->text(), "7");
  QLineEdit* second = find<QLineEdit>("m-param-1");
  // Return is pressed in the second input, so submitting must not depend on the first one having
  // the focus.
  second->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return second->hasFocus(); }, 2000));
  QTest::keyClick(second, Qt::Key_Return);
  // Stops the test here if the list is short, since the lines below index into it.
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].size(), 2u);
  EXPECT_EQ(runs[0][0].name, "id");
  EXPECT_EQ(runs[0][0].value, "7");
  EXPECT_TRUE(runs[0][0].raw);
  EXPECT_EQ(runs[0][1].name, "name");
  // The value arrives as it was typed, with its apostrophe neither doubled nor escaped and no
  // quotes around it; the quoting that the note promises is left to whoever receives the values.
  EXPECT_EQ(runs[0][1].value, "O'Brien");
  EXPECT_FALSE(runs[0][1].raw);
  // Cancelling runs nothing.
  w->open_modal(r);
  QTest::keyClick(find<QLineEdit>("m-param-0"), Qt::Key_Escape);
  EXPECT_EQ(runs.size(), 1u);
}

// The Enter that runs the prompt never also answers the question the run
// asks next (a write on a production connection).
TEST_F(Modal, EnterInThePromptDoesNotAnswerTheNextQuestion) {
  bool answered = false;
  ModalRequest r;
  r.kind = ModalKind::QueryParams;
  r.params = {{"id", "1", false}};
  // QueryParametersPrompt finds its run recorded as soon as the key click returns, so on_run is
  // called inside the handling of Return. The question therefore opens while that same key stroke
  // is still under way.
  r.on_run = [&](std::vector<QueryParamValue>) {
    w->open_modal(ModalRequest::confirm(
        "Run on Production?", "DELETE FROM orders WHERE id = 1", "Run on Production",
        [&] { answered = true; }, true));
  };
  w->open_modal(r);
  auto* input = find<QLineEdit>("m-param-0");
  ASSERT_TRUE(QTest::qWaitFor([&] { return input->hasFocus(); }, 2000));
  QTest::keyClick(input, Qt::Key_Return);
  // Gives anything still queued from the key stroke a chance to reach the question before it is
  // checked.
  QApplication::processEvents();
  ASSERT_TRUE(w->modal_state().has_value());
  EXPECT_EQ(w->modal_state()->request.kind, ModalKind::Confirm);
  EXPECT_FALSE(answered);
}

// The Table input starts with the largest table (a later one winning a tie,
// views skipped); a Rows text that is no number is refused in the form.
TEST_F(Modal, BenchmarkFormPrefillAndRefusal) {
  // An empty expected name means there is nothing to offer: either the catalog is empty or it
  // holds nothing but views.
  const struct {
    std::vector<std::pair<std::string, std::pair<uint64_t, bool>>> tables;
    const char* table;
  } cases[] = {
      {{{"small", {10, false}}, {"first", {500, false}}, {"third", {500, false}}}, "shop.third"},
      {{{"v_big", {9000, true}}, {"t", {5, false}}}, "shop.t"},
      {{{"v_only", {9000, true}}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // In the first case "first" and "third" both have 500 rows and the later one is offered; in
    // the second the view with 9000 rows is passed over for a table with 5.
    add_catalog(c.tables);
    w->run_palette_command(quarn::app::PaletteCommand::RunBenchmark);
    ASSERT_TRUE(w->modal_state().has_value());
    EXPECT_EQ(find<QLineEdit>("m-bench-table")->text(), c.table);
    EXPECT_EQ(find<QLineEdit>("m-bench-table")->placeholderText(), "db.table");
    EXPECT_EQ(find<QLineEdit>("m-bench-rows")->text(), "1000000");
    w->close_modal();
    // Removes this case's catalog so that the next one starts with its own.
    w->disconnect(0);
  }
  add_catalog({{"orders", {1000, false}}});
  w->run_palette_command(quarn::app::PaletteCommand::RunBenchmark);
  auto* table = find<QLineEdit>("m-bench-table");
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->hasFocus(); }, 2000));
  EXPECT_EQ(text_of("bench-about"),
            "Runs SELECT * FROM <table> LIMIT <N>, then auto-scrolls the grid top→bottom at "
            "~6,000 rows/s and across to the last column, sampling frame times. Appends to "
            "bench.jsonl.");
  // Taken before the refusals, so that a tab opened by any of them would show up in the comparison
  // inside the loop.
  const size_t tabs = w->active_connection()->tabs.size();
  // Four ways to be no number: a unit suffix, a minus sign, a sign without digits and trailing
  // words.
  for (const char* bad : {"2k", "-5", "+", "12 rows"}) {
    find<QLineEdit>("m-bench-rows")->setText(bad);
    w->confirm_modal();
    ASSERT_TRUE(w->modal_state().has_value()) << bad;
    EXPECT_EQ(w->modal_state()->request.kind, ModalKind::BenchmarkForm);
    // The refusal leaves the form open with both inputs as they were typed and starts nothing: no
    // new tab and no benchmark state.
    EXPECT_EQ(text_of("bench-error"), kBenchRowsRefused);
    EXPECT_EQ(find<QLineEdit>("m-bench-rows")->text(), bad);
    EXPECT_EQ(find<QLineEdit>("m-bench-table")->text(), "shop.orders");
    EXPECT_EQ(w->active_connection()->tabs.size(), tabs);
    EXPECT_FALSE(w->benchmark().has_value());
  }
  // Cancel drops the inputs; opening again builds them afresh.
  find<QLineEdit>("m-bench-table")->setText("typed");
  find<QAbstractButton>("m-cancel")->click();
  EXPECT_FALSE(w->modal_state().has_value());
  w->run_palette_command(quarn::app::PaletteCommand::RunBenchmark);
  EXPECT_EQ(find<QLineEdit>("m-bench-table")->text(), "shop.orders");
  EXPECT_EQ(find<QLineEdit>("m-bench-rows")->text(), "1000000");
  // The error line goes with the old inputs. The two lookups before this one show that the form is
  // open, so null here really means that the line is absent.
  EXPECT_EQ(find("bench-error"), nullptr);
}

// The results: the summary, seven tiles in order and the JSON line; the
// tiles wrap when their line is narrow, each at least 130 px wide.
TEST_F(Modal, BenchmarkResults) {
  ModalRequest r;
  r.kind = ModalKind::BenchmarkResults;
  r.bench = sample_bench();
  w->open_modal(r);
  QApplication::processEvents();
  // The sample has 250000 rows and a single column, so this covers both the digit grouping and the
  // singular "col".
  EXPECT_TRUE(text_of("bench-summary").contains("250,000 rows × 1 col"))
      << text_of("bench-summary").toStdString();
  // Taking direct children only keeps widgets nested deeper out of the count. The list is then
  // compared by position, so the order in which the tiles are created matters.
  auto tiles = find("bench-tiles")->findChildren<QWidget*>("stat-tile", Qt::FindDirectChildrenOnly);
  ASSERT_EQ(tiles.size(), 7);
  // Worked from the sample: 41.6 rounds to 42, 58.44 keeps one decimal as 58.4, 8.333 keeps two as
  // 8.33, and 19.5 is padded to 19.50.
  const std::vector<std::pair<QString, QString>> want = {
      {"FIRST ROW", "42 ms"},   {"FETCH", "812 ms"},       {"SCROLL FPS", "58.4"},
      {"FRAME P50", "8.33 ms"}, {"FRAME P95", "19.50 ms"}, {"DROPPED", "4"},
      {"RSS", "180 MB"},
  };
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(tiles[i]->findChild<QAbstractButton*>("stat-label")->text(), want[i].first);
    EXPECT_EQ(tiles[i]->findChild<QLabel*>("stat-value")->text(), want[i].second);
  }
  // Compared with the serialiser's own output, so this proves that the dialog shows that line and
  // not what its format is.
  EXPECT_EQ(text_of("bench-json").toStdString(), quarn::grid::bench_result_json(r.bench));
  // At 130 px or more per tile, 564 px holds four (520) but not five (650), which gives lines of 4
  // and 3. In 300 px two fit, which makes four lines, and in 1000 px all seven fit, as they need
  // 910 and leave 90 for gaps.
  for (const auto& [width, lines] : {std::pair{564, 2}, std::pair{300, 4}, std::pair{1000, 1}}) {
    QWidget* row = find("bench-tiles");
    row->resize(width, row->heightForWidth(width));
    QApplication::processEvents();
    // Tiles on one line share their y, so the number of different values is the number of lines.
    std::set<int> ys;
    for (QWidget* t : tiles) {
      EXPECT_GE(t->width(), 130);
      EXPECT_LE(t->geometry().right(), width);
      ys.insert(t->y());
    }
    EXPECT_EQ(static_cast<int>(ys.size()), lines) << width;
  }
  // A tile with an empty value keeps its width.
  std::unique_ptr<QWidget> empty(labeled_row("RSS", ""));
  // Checks the minimum width and not the actual one, because this tile has not been shown or laid
  // out.
  EXPECT_GE(empty->minimumWidth(), 130);
}

// A titled form section holds its rows in order inside its bordered box.
TEST_F(Modal, FormSectionHoldsItsRows) {
  using quarn::theme::PaletteToken;
  // Made without a parent and handed to the section, which must adopt them; the parent checks
  // below confirm it, and Qt then deletes both rows together with their box.
  auto* a = new QLabel("Name");
  auto* b = new QLabel("Colour");
  std::unique_ptr<QWidget> section(connection_form_row(PaletteToken::BgPanel, PaletteToken::Border,
                                                       PaletteToken::TextDim, "GENERAL", {a, b}));
  // Positions are settled only when the layout runs, so the section needs a size, a show and a
  // round of events before any y is compared.
  section->resize(400, 200);
  section->show();
  QApplication::processEvents();
  auto* label = section->findChild<QLabel*>("form-section-label");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "GENERAL");
  QWidget* box = section->findChild<QWidget*>("form-section-box");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(a->parentWidget(), box);
  EXPECT_EQ(b->parentWidget(), box);
  EXPECT_LT(a->y(), b->y());
  EXPECT_LT(label->geometry().bottom(), box->y());
}

// The statement choice of the export dialog: which option shows selected,
// what a click changes, and that the choice is stored.
TEST(ModalRows, StatementChoices) {
  const auto& c = statement_choices();
  ASSERT_EQ(c.size(), 6u);
  // The order is part of the contract: this test indexes the choices by position, and the export
  // dialog's buttons st-0 to st-5 follow the same order.
  const char* labels[] = {"INSERT", "IGNORE", "REPLACE", "UPSERT", "UPDATE", "DELETE"};
  for (size_t i = 0; i < 6; ++i) EXPECT_STREQ(c[i].label, labels[i]);
  // With format 7 the mode picks one of the first four choices, so mode 2 selects REPLACE. Formats
  // 8 and 9 select UPDATE and DELETE, and the same mode 2 under format 8 does not light REPLACE.
  // Format 0 selects none.
  const struct {
    uint8_t format, mode;
    std::vector<bool> selected;
  } cases[] = {
      {7, 0, {true, false, false, false, false, false}},
      {7, 2, {false, false, true, false, false, false}},
      {8, 2, {false, false, false, false, true, false}},
      {9, 0, {false, false, false, false, false, true}},
      {0, 0, {false, false, false, false, false, false}},
  };
  for (const auto& k : cases) {
    std::vector<bool> got;
    for (const auto& choice : c) got.push_back(statement_choice_selected(choice, k.format, k.mode));
    EXPECT_EQ(got, k.selected) << int(k.format) << "/" << int(k.mode);
  }
  // UPDATE and DELETE keep the insert mode; the INSERT family sets both.
  EXPECT_EQ(statement_choice_apply(c[4], 7, 3), (std::pair<uint8_t, uint8_t>{8, 3}));
  EXPECT_EQ(statement_choice_apply(c[5], 7, 1), (std::pair<uint8_t, uint8_t>{9, 1}));
  // Choosing IGNORE while UPDATE is set with mode 3 replaces both halves: the format goes back to
  // 7 and the mode becomes 1.
  EXPECT_EQ(statement_choice_apply(c[1], 8, 3), (std::pair<uint8_t, uint8_t>{7, 1}));
}

// Uses the fixture for its temporary data directory, not for its modal layer: the dialog has to
// begin with no stored choice, and what it stores should not reach other tests.
TEST_F(Modal, ExportDialogStatementOptionIsStored) {
  using quarn::grid::export_dialog::ExportDialog;
  using quarn::grid::export_dialog::ExportSource;
  ExportSource source;
  source.sql_mode = true;
  ExportDialog dialog(source);
  dialog.show();
  EXPECT_EQ(dialog.format(), core::ExportFormat::Insert);
  // A missing button counts as not checked, so it fails the comparison and does not crash the
  // test.
  const auto checked = [&] {
    std::vector<bool> out;
    for (int i = 0; i < 6; ++i) {
      auto* b = dialog.findChild<QAbstractButton*>(QString("st-%1").arg(i));
      out.push_back(b != nullptr && b->isChecked());
    }
    return out;
  };
  EXPECT_EQ(checked(), (std::vector<bool>{true, false, false, false, false, false}));
  // st-3 is UPSERT, and st-4 below is UPDATE. The second click changes the format alone, so the
  // insert mode is still Upsert afterwards, in line with statement_choice_apply in the test above.
  dialog.findChild<QAbstractButton*>("st-3")->click();
  QApplication::processEvents();
  EXPECT_EQ(dialog.insert_mode(), core::InsertMode::Upsert);
  dialog.findChild<QAbstractButton*>("st-4")->click();
  QApplication::processEvents();
  EXPECT_EQ(dialog.format(), core::ExportFormat::Update);
  EXPECT_EQ(dialog.insert_mode(), core::InsertMode::Upsert);
  EXPECT_EQ(checked(), (std::vector<bool>{false, false, false, false, true, false}));
  // Read back through the loaders while the dialog is still open and nothing has been exported, so
  // the clicks themselves did the storing. The format is read from the general preferences and the
  // insert mode from the SQL ones.
  const core::ExportPrefs stored = core::load_export_prefs();
  EXPECT_EQ(stored.format, core::ExportFormat::Update);
  EXPECT_EQ(core::load_sql_export_prefs().mode, core::InsertMode::Upsert);
}

// The notices of a requested schedule run: posted after the current update,
// nothing when the window is gone by then.
TEST_F(Modal, ScheduleRunNotices) {
  // Quotes inside the schedule's name pass through unchanged, straight and curly alike; the
  // function adds just the outer pair.
  EXPECT_EQ(quarn::backup::schedule_started_text("Nightly \"main\" “db”"),
            "Scheduled backup “Nightly \"main\" “db””"
            " started.");
  auto texts = [&] {
    QStringList out;
    for (auto* t : window->findChildren<quarn::kit::Toast*>()) out << t->text();
    return out;
  };
  // No events are processed between these three calls and the check for emptiness, so a toast
  // created directly would already be found there.
  quarn::backup::notify_schedule_started(window.get(), "Nightly");
  quarn::backup::notify_schedule_already_running(window.get());
  quarn::backup::notify_schedule_message(window.get(), "The schedule was not found.");
  EXPECT_TRUE(texts().isEmpty());  // deferred
  ASSERT_TRUE(QTest::qWaitFor([&] { return texts().size() == 3; }, 2000));
  EXPECT_EQ(texts(),
            (QStringList{"Scheduled backup “Nightly” started.", "That schedule is already running.",
                         "The schedule was not found."}));
  // The widget is deleted while its notice is still waiting. The events run afterwards give that
  // notice its turn, and there is nothing to compare: the test passes when the notice finds its
  // window gone and does not touch it.
  auto* gone = new QWidget;
  quarn::backup::notify_schedule_started(gone, "Later");
  delete gone;
  QApplication::processEvents();
  QTest::qWait(50);
}

}  // namespace
