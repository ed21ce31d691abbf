// The structure designer's state offscreen, fed a loaded definition without
// a server: faces, the header's counts and refusals, the preview texts,
// typing into cached inputs, discarding and the confirmation's guard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "core/ddl/dialect.h"
#include "src/designer/designer.h"
#include "src/designer/designer_widgets.h"
#include "src/kit/editor.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"

using namespace quarn;
namespace ddl = core::ddl;
using FK = ddl::FieldKey::Kind;
using Kind = designer::DesignerStatus::Kind;

namespace {

ddl::TableDef users() {
  const ddl::DdlDialect& d = *ddl::ddl_dialect(core::Driver::MySQL);
  ddl::TableDef t;
  t.schema = "qa";
  t.name = "users";
  t.loaded_name = "users";
  for (const char* n : {"id", "email", "note"}) {
    ddl::ColumnDef c = d.new_column(n);
    c.loaded_name = c.name;
    t.columns.push_back(std::move(c));
  }
  t.columns[0].type = ddl::TypeSpec{"INT", {}, std::nullopt, std::nullopt, false, false};
  t.columns[0].nullable = false;
  t.indexes.push_back(ddl::new_index_def("PRIMARY", ddl::IndexKind::Primary, {"id"}));
  t.indexes[0].loaded_name = "PRIMARY";
  return t;
}

std::unique_ptr<designer::Designer> make(std::optional<ddl::TableDef> table,
                                         core::Environment env = core::Environment::Local,
                                         bool read_only = false,
                                         core::Driver driver = core::Driver::MySQL) {
  designer::DesignerSetup setup;
  setup.connection.driver = driver;
  setup.connection.environment = env;
  setup.connection.read_only = read_only;
  setup.server_version = driver == core::Driver::Postgres ? "PostgreSQL 15.5" : "10.11.6-MariaDB";
  setup.database = "qa";
  setup.table = "users";
  auto view = std::make_unique<designer::Designer>(setup);
  view->resize(1200, 700);
  view->show();
  core::session::LoadedTable loaded;
  loaded.structure.choices.flavor = ddl::parse_server_flavor(setup.server_version);
  loaded.structure.table = std::move(table);
  const designer::Designer::LoadResult r(std::move(loaded));
  view->load_finished(&r);
  QApplication::processEvents();
  return view;
}

// The widget of that name, once the ones a refresh replaced are gone.
template <typename W>
W* find(QWidget* root, const QString& name) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return root->findChild<W*>(name);
}

TEST(Designer, FacesFollowTheLoad) {
  designer::DesignerSetup setup;
  setup.connection.driver = core::Driver::MySQL;
  setup.table = "t";
  designer::Designer view(setup);
  EXPECT_TRUE(view.loading());
  const designer::Designer::LoadResult failed(core::Failure{std::string("Access denied")});
  view.load_finished(&failed);
  auto* failure = find<QLabel>(&view, "designer-failure");
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->text(), "Couldn't load the structure: Access denied");
  EXPECT_FALSE(view.loading());
}

TEST(Designer, HeaderCountsPillsAndTheApplyRefusals) {
  auto view = make(users());
  EXPECT_EQ(find<QPushButton>(view.get(), "d-cols")->text(), "Columns 3");
  EXPECT_EQ(find<QPushButton>(view.get(), "d-idx")->text(), "Indexes 1");
  EXPECT_EQ(find<QPushButton>(view.get(), "d-fks")->text(), "Foreign Keys 0");
  EXPECT_EQ(find<QPushButton>(view.get(), "d-apply")->toolTip(), "No changes");
  EXPECT_EQ(find<QLabel>(view.get(), "d-sql-count")->text(), "no changes");
  EXPECT_EQ(find<QLabel>(view.get(), "d-server")->text(), "MariaDB 10.11.6");
  // An empty name is an error: counted, shown at the field, and blocking.
  const uint32_t email = view->edited().columns[1].id;
  view->type_into(ddl::FieldKey::of(FK::ColumnName, email), "");
  QApplication::processEvents();
  ASSERT_NE(find<QLabel>(view.get(), "d-errors"), nullptr);
  EXPECT_EQ(find<QPushButton>(view.get(), "d-apply")->toolTip(), "Fix the errors first");
  EXPECT_FALSE(find<QWidget>(view.get(), QString("r-name-%1").arg(email))->toolTip().isEmpty());
  view->designer_apply();
  ASSERT_EQ(view->status().kind, Kind::Error);
  EXPECT_EQ(view->status().text.rfind("Fix ", 0), 0u) << view->status().text;
  // Typed text is kept: the name comes back, the error goes.
  view->type_into(ddl::FieldKey::of(FK::ColumnName, email), "mail");
  EXPECT_EQ(ddl::error_count(view->issues()), 0u);
  EXPECT_EQ(view->status().kind, Kind::Idle);
  EXPECT_EQ(view->statements().size(), 1u);
  EXPECT_EQ(find<QLabel>(view.get(), "d-sql-count")->text(), "1 statement");
  EXPECT_EQ(find<QPushButton>(view.get(), "d-apply")->toolTip(), "Review and run the SQL");
  // A keystroke that changes nothing the header bar shows leaves the bar as
  // it is; one that does (an error again) brings it in line.
  QPushButton* apply = find<QPushButton>(view.get(), "d-apply");
  view->type_into(ddl::FieldKey::of(FK::ColumnName, email), "mai");
  QApplication::processEvents();
  EXPECT_EQ(find<QPushButton>(view.get(), "d-apply"), apply);
  EXPECT_EQ(view->statements().size(), 1u);
  view->type_into(ddl::FieldKey::of(FK::ColumnName, email), "");
  QApplication::processEvents();
  ASSERT_NE(find<QLabel>(view.get(), "d-errors"), nullptr);
  EXPECT_EQ(find<QPushButton>(view.get(), "d-apply")->toolTip(), "Fix the errors first");
  view->type_into(ddl::FieldKey::of(FK::ColumnName, email), "mail");
  QApplication::processEvents();
  EXPECT_EQ(find<QLabel>(view.get(), "d-errors"), nullptr);
  view->discard();
  EXPECT_TRUE(view->statements().empty());
  EXPECT_EQ(view->edited().columns[1].name, "email");
  EXPECT_EQ(find<QLineEdit>(view.get(), QString("in-name-%1").arg(email))->text(), "email");

  auto ro = make(users(), core::Environment::Local, true);
  ro->add_designer_column();
  ro->designer_apply();
  EXPECT_EQ(ro->status(),
            (designer::DesignerStatus{
                Kind::Error, "This connection is read-only: structure changes can't be applied."}));
  EXPECT_NE(find<QLabel>(ro.get(), "d-readonly"), nullptr);
  EXPECT_EQ(find<QPushButton>(ro.get(), "d-apply")->toolTip(),
            "Read-only connection: changes can't be applied");
}

// Narrow, the tab scrolls sideways and keeps its cells as wide as at its
// narrowest; wide, it does not scroll.
TEST(Designer, ANarrowDesignerScrollsInsteadOfSqueezingItsCells) {
  auto view = make(users());
  const uint32_t email = view->edited().columns[1].id;
  auto width_of_name = [&] {
    QApplication::processEvents();
    return find<QLineEdit>(view.get(), QString("in-name-%1").arg(email))->width();
  };
  auto* scroll = find<QScrollArea>(view.get(), "d-tab-scroll");
  ASSERT_NE(scroll, nullptr);
  // The floor: every fixed cell, and the least of the default and comment.
  view->resize(840, 700);
  const int at_floor = width_of_name();
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
  view->resize(380, 700);
  EXPECT_EQ(width_of_name(), at_floor);
  EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
}

TEST(Designer, ProductionAsksAndTheQuestionFreezesTheEdit) {
  auto view = make(users(), core::Environment::Production);
  view->add_designer_column();
  ASSERT_EQ(view->statements().size(), 1u);
  view->designer_apply();
  ASSERT_EQ(view->status().kind, Kind::Confirm);
  EXPECT_NE(find<QWidget>(view.get(), "d-confirm"), nullptr);
  EXPECT_EQ(find<QLabel>(view.get(), "d-confirm-title")->text(), "Apply structure changes?");
  EXPECT_NE(find<QLabel>(view.get(), "d-confirm-env"), nullptr);
  EXPECT_TRUE(find<QPushButton>(view.get(), "d-run")->property("danger").toBool());
  // Behind the question nothing changes the statements it shows.
  const auto shown = view->statements();
  view->add_designer_column();
  view->type_into(ddl::FieldKey::of(FK::ColumnName, view->edited().columns[0].id), "x");
  EXPECT_EQ(view->statements(), shown);
  // Without a session the run does not start; Cancel keeps the edit.
  view->start_apply();
  EXPECT_EQ(view->status().kind, Kind::Confirm);
  view->close_status();
  EXPECT_EQ(view->status().kind, Kind::Idle);
  EXPECT_EQ(view->statements(), shown);
}

TEST(Designer, ANewTableStartsFromTheTemplateWithItsName) {
  auto view = make(std::nullopt);
  EXPECT_FALSE(view->loaded());
  EXPECT_EQ(view->edited().name, "users");
  ASSERT_EQ(view->statements().size(), 1u);
  EXPECT_EQ(view->statements()[0].rfind("CREATE TABLE", 0), 0u);
  EXPECT_EQ(find<QPushButton>(view.get(), "d-apply")->text(), "Create");
  auto* name = find<QLineEdit>(view.get(), "in-tn");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "users");
  // Typing the name keeps the input (and its focus) in place.
  name->setFocus();
  view->type_into(ddl::FieldKey::table(FK::TableName), "people");
  QApplication::processEvents();
  EXPECT_EQ(find<QLineEdit>(view.get(), "in-tn"), name);
  EXPECT_EQ(view->edited().name, "people");
  view->type_into(ddl::FieldKey::table(FK::TableName), " ");
  EXPECT_NE(find<QWidget>(view.get(), "tbl-name")->toolTip(), "");
  view->discard();
  EXPECT_EQ(view->edited().name, "users");
  const size_t columns = view->edited().columns.size();
  find<QPushButton>(view.get(), "d-add-col")->click();
  EXPECT_EQ(view->edited().columns.size(), columns + 1);
}

TEST(Designer, APostgresNewTableTakesColumnsFromTheFooter) {
  auto view = make(std::nullopt, core::Environment::Local, false, core::Driver::Postgres);
  const size_t columns = view->edited().columns.size();
  find<QPushButton>(view.get(), "d-add-col2")->click();
  ASSERT_EQ(view->edited().columns.size(), columns + 1);
  EXPECT_EQ(view->edited().columns.back().name, "column_1");
  EXPECT_NE(
      find<QLineEdit>(view.get(), QString("in-name-%1").arg(view->edited().columns.back().id)),
      nullptr);
}

TEST(Designer, DroppedColumnsShowTheirTypeAndComeBack) {
  auto view = make(users());
  const uint32_t note = view->edited().columns[2].id;
  view->edit([&](ddl::TableDef& t) { ddl::remove_column(t, note); });
  auto* dropped = find<QLabel>(view.get(), "d-dropnote-note");
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(dropped->text(), QString::fromUtf8("VARCHAR(255) · will be dropped"));
  find<QPushButton>(view.get(), "d-restore-note")->click();
  EXPECT_TRUE(view->statements().empty());
  EXPECT_EQ(view->edited().columns.size(), 3u);
}

}  // namespace

namespace {

// A loaded table of `n` columns c0..c(n-1).
ddl::TableDef wide(int n) {
  const ddl::DdlDialect& d = *ddl::ddl_dialect(core::Driver::MySQL);
  ddl::TableDef t;
  t.schema = "qa";
  t.name = "users";
  t.loaded_name = "users";
  for (int i = 0; i < n; ++i) {
    ddl::ColumnDef c = d.new_column("c" + std::to_string(i));
    c.type = ddl::TypeSpec{"INT", {}, std::nullopt, std::nullopt, false, false};
    c.loaded_name = c.name;
    t.columns.push_back(std::move(c));
  }
  return t;
}

QString editor_text(QWidget* root) {
  auto* e = find<kit::CodeEditor>(root, "d-sql-editor");
  return e ? e->text() : QString("(no editor)");
}

}  // namespace

// A wide table builds the rows in sight only; a row scrolled to is built
// with what was typed into it, and one scrolled away keeps its text.
TEST(Designer, AWideTableBuildsTheRowsInSightAndKeepsWhatWasTyped) {
  auto view = make(wide(400));
  const auto& cols = view->edited().columns;
  const uint32_t first = cols[0].id, far = cols[300].id;
  EXPECT_NE(find<QLineEdit>(view.get(), QString("in-name-%1").arg(first)), nullptr);
  EXPECT_EQ(find<QWidget>(view.get(), QString("d-col-%1").arg(far)), nullptr);
  int rows = 0;
  for (auto* w : view->findChildren<QWidget*>()) {
    if (w->objectName().startsWith("d-col-") && w->objectName() != "d-col-scroll") ++rows;
  }
  EXPECT_LT(rows, 100) << "rows built for 400 columns";
  view->type_into(ddl::FieldKey::of(FK::ColumnName, first), "renamed");
  auto* scroll = find<QScrollArea>(view.get(), "d-col-scroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_GE(scroll->verticalScrollBar()->maximum(), 400 * 36 - 700);
  scroll->verticalScrollBar()->setValue(300 * 36);
  QApplication::processEvents();
  auto* far_name = find<QLineEdit>(view.get(), QString("in-name-%1").arg(far));
  ASSERT_NE(far_name, nullptr);
  EXPECT_TRUE(far_name->isVisible());
  EXPECT_EQ(far_name->text(), "c300");
  // The far row sits where its place in the list puts it.
  EXPECT_EQ(find<QWidget>(view.get(), QString("d-col-%1").arg(far))->y(), 300 * 36);
  EXPECT_EQ(find<QWidget>(view.get(), QString("d-col-%1").arg(first)), nullptr);
  scroll->verticalScrollBar()->setValue(0);
  QApplication::processEvents();
  auto* first_name = find<QLineEdit>(view.get(), QString("in-name-%1").arg(first));
  ASSERT_NE(first_name, nullptr);
  EXPECT_TRUE(first_name->isVisible());
  EXPECT_EQ(first_name->text(), "renamed");
  EXPECT_EQ(view->statements().size(), 1u);
  // A structural edit keeps the list where it was scrolled to.
  scroll->verticalScrollBar()->setValue(300 * 36);
  QApplication::processEvents();
  view->edit([&](ddl::TableDef& t) { ddl::remove_column(t, t.columns[399].id); });
  QApplication::processEvents();
  scroll = find<QScrollArea>(view.get(), "d-col-scroll");
  EXPECT_EQ(scroll->verticalScrollBar()->value(), 300 * 36);
  EXPECT_NE(find<QLineEdit>(view.get(), QString("in-name-%1").arg(far)), nullptr);
}

// After any run of edits the preview reads exactly what Copy gives,
// non-ASCII names and the "no changes" text included.
TEST(Designer, ThePreviewFollowsEveryKeystroke) {
  auto view = make(users());
  const uint32_t email = view->edited().columns[1].id;
  const uint32_t note = view->edited().columns[2].id;
  EXPECT_EQ(editor_text(view.get()), "-- No changes");
  const std::vector<std::pair<uint32_t, QString>> steps = {
      {email, "mail"},   {email, "mailé"}, {email, "mailée"}, {note, "remarque"},
      {email, "mail€x"}, {email, "email"}, {note, "n"},       {note, "note"},
  };
  for (const auto& [id, text] : steps) {
    view->type_into(ddl::FieldKey::of(FK::ColumnName, id), text);
    QApplication::processEvents();
    const QString want = view->statements().empty() ? QString("-- No changes")
                                                    : QString::fromStdString(view->preview_text());
    EXPECT_EQ(editor_text(view.get()), want) << "after typing " << text.toStdString();
  }
  EXPECT_TRUE(view->statements().empty());
}

// A row's controls keep their painted look while it holds, and a row's tint
// changes with most keystrokes: a row typed into back and forth paints as
// one typed into once, in each state and behind the confirmation, and
// Discard dims and lights up with the statements.
TEST(Designer, ARowTypedBackAndForthPaintsAsAFreshOne) {
  // The palette's own colours: without them every token is one grey.
  theme::install_ui(theme::startup_ui(
      {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));
  auto shots = [](designer::Designer* v, uint32_t id) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* row = v->findChild<QWidget*>(QString("d-col-%1").arg(id));
    auto* discard = v->findChild<QWidget*>("d-discard");
    EXPECT_NE(row, nullptr);
    EXPECT_NE(discard, nullptr);
    if (row == nullptr || discard == nullptr) return std::make_pair(QImage(), QImage());
    return std::make_pair(row->grab().toImage(), discard->grab().toImage());
  };
  auto typed = make(users(), core::Environment::Production);
  const uint32_t email = typed->edited().columns[1].id;
  const auto key = ddl::FieldKey::of(FK::ColumnName, email);
  std::pair<QImage, QImage> renamed, kept;
  for (const char* t : {"mail", "email", "mail", "email", "mail", "email"}) {
    typed->type_into(key, t);
    (std::string(t) == "mail" ? renamed : kept) = shots(typed.get(), email);
  }
  EXPECT_NE(renamed.first, kept.first) << "the tint follows the rename";
  EXPECT_NE(renamed.second, kept.second) << "Discard follows the statements";

  auto once = make(users(), core::Environment::Production);
  const uint32_t once_email = once->edited().columns[1].id;
  EXPECT_EQ(shots(once.get(), once_email), kept);
  once->type_into(ddl::FieldKey::of(FK::ColumnName, once_email), "mail");
  EXPECT_EQ(shots(once.get(), once_email), renamed);

  // Behind the question the controls take no input and look so.
  typed->type_into(key, "mail");
  shots(typed.get(), email);
  auto up = [&] { return typed->findChild<QWidget*>(QString("d-up-%1").arg(email)); };
  ASSERT_NE(up(), nullptr);
  const QImage up_on = up()->grab().toImage();
  typed->designer_apply();
  once->designer_apply();
  ASSERT_EQ(typed->status().kind, Kind::Confirm);
  const auto frozen = shots(typed.get(), email);
  EXPECT_NE(frozen.first, renamed.first);
  const auto frozen_once = shots(once.get(), once_email);
  EXPECT_EQ(frozen, frozen_once);
  ASSERT_NE(up(), nullptr);
  EXPECT_NE(up()->grab().toImage(), up_on);
}

// The open row's panel lists its column's issues and follows the keystrokes
// (the list under the tab leaves them out while the panel shows them).
TEST(Designer, TheOpenPanelListsItsColumnsIssuesAsTheyCome) {
  auto view = make(users());
  const uint32_t email = view->edited().columns[1].id;
  view->select_column(email);
  QApplication::processEvents();
  auto* box = find<QWidget>(view.get(), QString("d-cissues-%1").arg(email));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isVisible());
  auto* details = find<QWidget>(view.get(), QString("d-details-%1").arg(email));
  ASSERT_NE(details, nullptr);
  const int closed_height = details->height();
  view->type_into(ddl::FieldKey::of(FK::ColumnName, email), "");
  QApplication::processEvents();
  ASSERT_NE(find<QWidget>(view.get(), QString("d-ci-%1").arg(uint64_t(email) * 100)), nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_GT(details->height(), closed_height);
  // The row after the panel moves down with it.
  const uint32_t note = view->edited().columns[2].id;
  auto* note_row = find<QWidget>(view.get(), QString("d-col-%1").arg(note));
  ASSERT_NE(note_row, nullptr);
  EXPECT_EQ(note_row->y(), details->y() + details->height());
  view->type_into(ddl::FieldKey::of(FK::ColumnName, email), "email");
  QApplication::processEvents();
  EXPECT_EQ(find<QWidget>(view.get(), QString("d-ci-%1").arg(uint64_t(email) * 100)), nullptr);
  EXPECT_EQ(note_row->y(), details->y() + details->height());
}

namespace {

// The default modes a row offers by server and type, and the index kinds that
// take expression parts.
TEST(DesignerChoices, DefaultModesFollowTheTypeAndTheServer) {
  using core::Driver;
  struct Case {
    Driver driver;
    const char* version;
    const char* type;
    bool nullable;
    const char* want;
  };
  const Case cases[] = {
      {Driver::MySQL, "10.11.6-MariaDB", "INT", false, "None,Value,Expression"},
      {Driver::MySQL, "10.11.6-MariaDB", "DATETIME", true,
       "None,NULL,Value,CURRENT_TIMESTAMP,Expression"},
      {Driver::MySQL, "10.11.6-MariaDB", "TEXT", true, "None,NULL,Value,Expression"},
      {Driver::MySQL, "10.2.0-MariaDB", "TEXT", true, "None,NULL"},
      {Driver::MySQL, "10.2.0-MariaDB", "DATE", false, "None,Value"},
      {Driver::MySQL, "8.0.13", "TIMESTAMP", false, "None,Value,CURRENT_TIMESTAMP,Expression"},
      {Driver::MySQL, "8.0.12", "TIMESTAMP", false, "None,Value,CURRENT_TIMESTAMP"},
      {Driver::MySQL, "8.0.36", "JSON", true, "None,NULL,Expression"},
      {Driver::MySQL, "8.0.36", "NOSUCHTYPE", false, "None,Value,Expression"},
      {Driver::Postgres, "PostgreSQL 15.5", "INTEGER", false, "None,Value"},
      {Driver::Postgres, "PostgreSQL 15.5", "TEXT", true, "None,NULL,Value"},
      {Driver::Postgres, "PostgreSQL 15.5", "TIMESTAMPTZ", true,
       "None,NULL,Value,CURRENT_TIMESTAMP"},
      {Driver::Postgres, "PostgreSQL 15.5", "INTERVAL", false, "None,Value"},
      {Driver::SqlServer, "SQL Server 16.0.1000", "DATETIME2", false,
       "None,Value,CURRENT_TIMESTAMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.type);
    const ddl::DdlDialect& d = *ddl::ddl_dialect(c.driver);
    ddl::ColumnDef col = d.new_column("x");
    col.type = ddl::TypeSpec{c.type, {}, std::nullopt, std::nullopt, false, false};
    col.nullable = c.nullable;
    std::string got;
    for (const std::string& m :
         designer::default_modes(d, ddl::parse_server_flavor(c.version), col))
      got += (got.empty() ? "" : ",") + m;
    EXPECT_EQ(got, c.want);
  }
  // A mode the list would not offer stays in it while the column has it.
  const ddl::DdlDialect& pg = *ddl::ddl_dialect(Driver::Postgres);
  ddl::ColumnDef col = pg.new_column("x");
  col.type = ddl::TypeSpec{"INTERVAL", {}, std::nullopt, std::nullopt, false, false};
  col.nullable = false;
  col.default_ = ddl::ColumnDefault::current_timestamp();
  EXPECT_EQ(designer::default_modes(pg, ddl::parse_server_flavor("PostgreSQL 15.5"), col).back(),
            "CURRENT_TIMESTAMP");
}

TEST(DesignerChoices, ExpressionPartsNeedMySql8013AndAnOrderedKey) {
  using IK = ddl::IndexKind;
  struct Case {
    const char* version;
    IK kind;
    bool want;
  };
  const Case cases[] = {
      {"8.0.13", IK::Index, true},
      {"8.1.0", IK::Unique, true},
      {"8.0.12", IK::Index, false},
      {"8.0.36", IK::Primary, false},
      {"8.0.36", IK::Fulltext, false},
      {"8.0.36", IK::Spatial, false},
      {"10.11.6-MariaDB", IK::Index, false},
      {"PostgreSQL 15.5", IK::Index, false},
      {"SQL Server 16.0.1000", IK::Unique, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(designer::offers_expression_parts(ddl::parse_server_flavor(c.version), c.kind),
              c.want);
  }
}

// The length cell asks for what the type takes, also when the type changed
// under an input made for another one.
TEST(DesignerCells, TheLengthCellNamesWhatTheTypeTakes) {
  auto view = make(users());
  const uint32_t note = view->edited().columns[2].id;
  struct Case {
    const char* type;
    const char* length;  // the length input's placeholder; null: no input
    const char* scale;   // the scale input's placeholder; null: no input
  };
  const Case cases[] = {
      {"DECIMAL", "M", "D"},      {"VARCHAR", "length", nullptr}, {"DOUBLE", "M", "D"},
      {"INT", "width", nullptr},  {"TIME", "fsp 0–6", nullptr},   {"DATETIME", "fsp 0–6", nullptr},
      {"ENUM", nullptr, nullptr}, {"DATE", nullptr, nullptr},     {"CHAR", "length", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    view->set_column_type(note, c.type);
    QApplication::processEvents();
    QWidget* row = find<QWidget>(view.get(), QString("d-col-%1").arg(note));
    ASSERT_NE(row, nullptr);
    auto* len = row->findChild<QLineEdit*>(QString("in-len-%1").arg(note));
    auto* sc = row->findChild<QLineEdit*>(QString("in-sc-%1").arg(note));
    ASSERT_EQ(len != nullptr, c.length != nullptr);
    ASSERT_EQ(sc != nullptr, c.scale != nullptr);
    if (len) {
      EXPECT_EQ(len->placeholderText(), QString::fromUtf8(c.length));
    }
    if (sc) {
      EXPECT_EQ(sc->placeholderText(), QString::fromUtf8(c.scale));
    }
    auto* values = row->findChild<QLineEdit*>(QString("in-val-%1").arg(note));
    EXPECT_EQ(values != nullptr, std::string(c.type) == "ENUM");
    if (values) {
      EXPECT_EQ(values->placeholderText(), "a, b, c");
    }
    // Nothing to type: a dash says so.
    bool dash = false;
    for (auto* l : row->findChildren<QLabel*>()) dash = dash || l->text() == QString::fromUtf8("—");
    EXPECT_EQ(dash, std::string(c.type) == "DATE");
  }
}

// A box that takes no click is drawn at 35% opacity; one that does, whole.
TEST(DesignerCells, ADisabledCheckBoxIsDrawnFaint) {
  auto view = make(users());
  const uint32_t id = view->edited().columns[0].id, email = view->edited().columns[1].id;
  QApplication::processEvents();
  auto* on = find<QAbstractButton>(view.get(), QString("d-uns-%1").arg(id));
  auto* off = find<QAbstractButton>(view.get(), QString("d-uns-%1").arg(email));
  ASSERT_NE(on, nullptr);
  ASSERT_NE(off, nullptr);
  ASSERT_TRUE(on->isEnabled());
  ASSERT_FALSE(off->isEnabled());
  auto centre_alpha = [](QWidget* w) {
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w->render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    return qAlpha(img.pixel(w->width() / 2, w->height() / 2));
  };
  const int whole = centre_alpha(on), faint = centre_alpha(off);
  EXPECT_EQ(whole, 255);
  EXPECT_NEAR(faint / 255.0, 0.35, 0.03);
}

// The primary key is named as its server names it.
TEST(DesignerCells, ThePrimaryKeyIsNamedAsTheServerNamesIt) {
  struct Case {
    core::Driver driver;
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {core::Driver::MySQL, "PRIMARY", "PRIMARY"},
      {core::Driver::Postgres, "PRIMARY", "users_pkey"},
      {core::Driver::Postgres, "users_pk", "users_pk"},
      {core::Driver::SqlServer, "PRIMARY", "PK_users"},
      {core::Driver::SqlServer, "pk_users_id", "pk_users_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    ddl::TableDef t = users();
    t.indexes[0].name = c.name;
    t.indexes[0].loaded_name = c.name;
    auto view = make(t, core::Environment::Local, false, c.driver);
    view->set_tab(designer::DesignerTab::Indexes);
    QApplication::processEvents();
    auto* label = find<QLabel>(view.get(), QString("d-ixpk-%1").arg(view->edited().indexes[0].id));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), c.shown);
  }
}

// Typing a prefix into the open index's part: the row's chip and the
// index's issue lines follow each keystroke, and the box typed into stays.
TEST(DesignerCells, TheIndexRowFollowsThePrefixAsItIsTyped) {
  ddl::TableDef t = users();
  t.columns[2].type = ddl::TypeSpec{"TEXT", {}, std::nullopt, std::nullopt, false, false};
  t.columns[2].loaded_name = t.columns[2].name;
  t.indexes.push_back(ddl::new_index_def("ix_note", ddl::IndexKind::Index, {"note"}));
  const uint32_t ix = t.indexes[1].id;
  auto view = make(t);
  view->set_tab(designer::DesignerTab::Indexes);
  view->toggle_index_selection(ix);
  QApplication::processEvents();
  const QString chip_name = QString("d-ixc-%1").arg(uint64_t(ix) * 64);
  const QString issue_name = QString("d-ii-%1").arg(uint64_t(ix) * 100);
  auto* input = find<QLineEdit>(view.get(), QString("in-ipl-%1").arg(uint64_t(ix) * 64));
  ASSERT_NE(input, nullptr);
  ASSERT_NE(find<QLabel>(view.get(), chip_name), nullptr);
  EXPECT_EQ(find<QLabel>(view.get(), chip_name)->text(), "note");
  auto issue_shown = [&] {
    QApplication::processEvents();
    auto* line = find<QWidget>(view.get(), issue_name);
    return line != nullptr && line->isVisibleTo(view.get());
  };
  EXPECT_TRUE(issue_shown());
  QLabel* chip = find<QLabel>(view.get(), chip_name);
  QTest::keyClicks(input, "7");
  EXPECT_EQ(find<QLabel>(view.get(), chip_name), chip);
  EXPECT_EQ(chip->text(), "note(7)");
  EXPECT_FALSE(issue_shown());
  QTest::keyClicks(input, "2");
  EXPECT_EQ(chip->text(), "note(72)");
  QTest::keyClick(input, Qt::Key_Backspace);
  QTest::keyClick(input, Qt::Key_Backspace);
  EXPECT_EQ(chip->text(), "note");
  EXPECT_TRUE(issue_shown());
  // Still the same box, in the same panel.
  EXPECT_EQ(find<QLineEdit>(view.get(), QString("in-ipl-%1").arg(uint64_t(ix) * 64)), input);
  EXPECT_TRUE(input->isVisibleTo(view.get()));
}

// At the width the designer has in the program's default window, the
// default cell keeps a readable width and its value never runs under the
// mode's chevron; the create mode's tab titles stay whole.
TEST(DesignerCells, AtTheDefaultWindowCellsAndTabsStayWhole) {
  ddl::TableDef t = users();
  t.columns[1].default_ = ddl::ColumnDefault{ddl::ColumnDefault::Kind::Literal, "12.5"};
  auto view = make(t);
  const uint32_t email = view->edited().columns[1].id;
  for (int width : {826, 900, 1200}) {
    SCOPED_TRACE(width);
    view->resize(width, 700);
    QApplication::processEvents();
    auto* cell = find<QWidget>(view.get(), QString("r-def-%1").arg(email));
    auto* mode = find<QWidget>(view.get(), QString("d-defm-%1").arg(email));
    auto* value = find<QLineEdit>(view.get(), QString("in-def-%1").arg(email));
    ASSERT_TRUE(cell && mode && value);
    EXPECT_GE(cell->width(), 126);
    EXPECT_LE(cell->width(), 248);
    const int mode_right = mode->mapTo(view.get(), QPoint(mode->width(), 0)).x();
    EXPECT_GE(value->mapTo(view.get(), QPoint(0, 0)).x(), mode_right);
    EXPECT_GE(value->width(), 40);
    // The comment starts after the default cell.
    auto* comment = find<QLineEdit>(view.get(), QString("in-cmt-%1").arg(email));
    ASSERT_NE(comment, nullptr);
    EXPECT_GE(comment->mapTo(view.get(), QPoint(0, 0)).x(),
              cell->mapTo(view.get(), QPoint(cell->width(), 0)).x());
  }
  auto fresh = make(std::nullopt);
  fresh->resize(826, 700);
  fresh->set_tab(designer::DesignerTab::Indexes);
  QApplication::processEvents();
  auto* sql = find<QWidget>(fresh.get(), "d-sql");
  ASSERT_NE(sql, nullptr);
  const int sql_left = sql->mapTo(fresh.get(), QPoint(0, 0)).x();
  for (const char* name : {"d-cols", "d-idx", "d-fks", "d-opt"}) {
    SCOPED_TRACE(name);
    auto* tab = find<QPushButton>(fresh.get(), name);
    ASSERT_NE(tab, nullptr);
    EXPECT_GE(tab->width(), tab->sizeHint().width());
    // Whole in the bar's shown part, before the buttons on the right.
    const QRect shown = tab->visibleRegion().boundingRect();
    EXPECT_EQ(shown.width(), tab->width());
    EXPECT_LE(tab->mapTo(fresh.get(), QPoint(tab->width(), 0)).x(), sql_left);
  }
}

// The engine's description wraps beside its box instead of running past
// the tab's edge.
TEST(DesignerCells, TheEnginesDescriptionWraps) {
  designer::DesignerSetup setup;
  setup.connection.driver = core::Driver::MySQL;
  setup.server_version = "10.11.6-MariaDB";
  setup.table = "users";
  designer::Designer view(setup);
  view.resize(826, 700);
  view.show();
  core::session::LoadedTable loaded;
  loaded.structure.choices.flavor = ddl::parse_server_flavor(setup.server_version);
  const std::string about =
      "Supports transactions, row-level locking, foreign keys and encryption for tables";
  loaded.structure.choices.engines = {{"InnoDB", "DEFAULT", about}};
  ddl::TableDef t = users();
  t.engine = "InnoDB";
  loaded.structure.table = t;
  const designer::Designer::LoadResult r(std::move(loaded));
  view.load_finished(&r);
  view.set_tab(designer::DesignerTab::Options);
  QApplication::processEvents();
  auto* label = find<QLabel>(&view, "d-eng-about");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text().toStdString(), about);
  EXPECT_TRUE(label->wordWrap());
  auto* opts = find<QWidget>(&view, "d-opts-scroll");
  ASSERT_NE(opts, nullptr);
  const int right = label->mapTo(opts, QPoint(label->width(), 0)).x();
  EXPECT_LE(right, opts->width());
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
}

// A type is shown whole where it fits, smaller where that makes it fit, else
// cut in its middle; its tooltip is the whole type.
TEST(DesignerCells, TypesShowWholeOrCutWhereTheyStillReadApart) {
  for (core::Driver driver :
       {core::Driver::MySQL, core::Driver::Postgres, core::Driver::SqlServer}) {
    const ddl::DdlDialect& d = *ddl::ddl_dialect(driver);
    designer::TypeButton button("t", {});
    button.setFixedSize(124, 30);
    for (const ddl::TypeInfo& info : d.types()) {
      const QString name = QString::fromLatin1(info.name.data(), int(info.name.size()));
      SCOPED_TRACE(name.toStdString());
      button.setText(name);
      const auto [font, shown] = button.label_fit();
      EXPECT_LE(QFontMetricsF(font).horizontalAdvance(shown), button.label_box().width());
      if (shown != name) {
        ASSERT_TRUE(shown.contains(QString::fromUtf8("…")));
        EXPECT_EQ(shown.front(), name.front());
        EXPECT_EQ(shown.back(), name.back());
      }
    }
  }
  ddl::TableDef t = users();
  t.columns[1].type = ddl::TypeSpec{"TIMESTAMP", {}, 3, std::nullopt, false, false};
  auto view = make(t);
  QApplication::processEvents();
  auto* type = find<QWidget>(view.get(), QString("d-type-%1").arg(view->edited().columns[1].id));
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->toolTip(), QString::fromStdString(view->dialect().type_sql(t.columns[1].type)));
  // A type with an issue: the box tells both, the issue first.
  ddl::TableDef odd = users();
  odd.columns[1].type = ddl::TypeSpec{"FOO", {}, std::nullopt, std::nullopt, false, false};
  auto other = make(odd);
  QApplication::processEvents();
  auto* odd_type =
      find<QWidget>(other.get(), QString("d-type-%1").arg(other->edited().columns[1].id));
  ASSERT_NE(odd_type, nullptr);
  EXPECT_EQ(odd_type->toolTip(), "Unknown type FOO\nFOO");
}

}  // namespace
