// The backup view offscreen against the MariaDB test server: a burst of
// edits runs one preflight, a password typed for one connection is offered
// to no other, the password inputs are masked, and the Back Up form's start
// follows its blockers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "core/store.h"
#include "core/url.h"
#include "src/backup/backup_view.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"

namespace {

using namespace quarn;

// Gives each test a fresh view over a store with two connections, "source" and "target", that
// share one server and differ in id and name. Neither saves its password, so a test has to type
// password_ before the form can use the server.
class BackupViewLive : public testing::Test {
 protected:
  // The environment variables are set before the view is built, so that it works with the history,
  // config folder and mysqlsh of this test. A fatal failure here makes GoogleTest skip the test
  // body, which is why the tests use view_ without a null check.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    theme::install_ui(theme::startup_ui(
        {}, nullptr, [] { return true; }, "DejaVu Sans Mono"));
    ::setenv("QUARN_BACKUP_HISTORY", (dir_.path() + "/h.json").toUtf8().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", dir_.path().toUtf8().constData(), 1);
    const char* fixtures = std::getenv("QUARN_FIXTURES");
    ASSERT_NE(fixtures, nullptr);
    ::setenv("QUARN_MYSQLSH", (std::string(fixtures) + "/mysqlsh/mysqlsh").c_str(), 1);
    const char* url = std::getenv("QUARN_TEST_MYSQL_URL");
    ASSERT_NE(url, nullptr) << "QUARN_TEST_MYSQL_URL is not set";
    auto parsed = core::parse_connection_url(url);
    ASSERT_TRUE(parsed);
    store_ = std::make_shared<core::ConnectionStore>((dir_.path() + "/c.json").toStdString());
    auto source = parsed->config;
    source.id = "source";
    source.name = "Source";
    // Set before the copy below, so the target inherits it. With no saved password, both sides
    // have to ask for one.
    source.save_password = false;
    auto target = source;
    target.id = "target";
    target.name = "Target";
    store_->set_connections({source, target});
    password_ = parsed->password;
    view_api::ViewContext cx;
    cx.store = store_;
    view_ = std::make_unique<backup::BackupView>(cx);
    view_->resize(1000, 800);
    view_->show();
    // qWaitFor keeps the event loop running while the lookup goes on. Waiting for its end here
    // keeps the lookup out of the start blockers that the tests compare.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view_->state().mysqlsh.state != backup::MysqlShellLookup::State::Looking; },
        20000));
    ASSERT_EQ(view_->state().mysqlsh.state, backup::MysqlShellLookup::State::Found);
  }
  // Null when the view has no line edit of that name at the moment, so a caller that dereferences
  // the result at once relies on the field being there.
  QLineEdit* input(const char* name) { return view_->findChild<QLineEdit*>(name); }

  // Members are destroyed in reverse order: the view goes first, then the store, and the directory
  // that holds their files last.
  QTemporaryDir dir_;
  std::shared_ptr<core::ConnectionStore> store_;
  std::string password_;
  std::unique_ptr<backup::BackupView> view_;
};

TEST_F(BackupViewLive, TypedPasswordsStayWithTheirConnectionAndEditsRunOnePreflight) {
  auto& v = *view_;
  // The second argument picks the side: false sets the backup's source, true the restore's target.
  v.choose_connection("source", false);
  v.choose_connection("target", true);
  QApplication::processEvents();
  // No password yet: the field shows, masked.
  QLineEdit* source_pw = input("b-password");
  ASSERT_NE(source_pw, nullptr);
  EXPECT_EQ(source_pw->echoMode(), QLineEdit::Password);
  EXPECT_EQ(input("r-password")->echoMode(), QLineEdit::Password);
  auto* hint = v.findChild<QLabel*>("b-password-hint");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text(), "Password, kept in memory only");
  EXPECT_FALSE(v.read_backup_form(std::string("source")));
  QTest::keyClicks(source_pw, QString::fromStdString(password_));
  ASSERT_TRUE(v.read_backup_form(std::string("source")));
  EXPECT_EQ(v.read_backup_form(std::string("source"))->second, password_);
  // Typed for the source: the target has none, and its input stays empty.
  EXPECT_FALSE(v.read_backup_form(std::string("target")));
  EXPECT_TRUE(input("r-password")->text().isEmpty());
  // The same connection on both sides shares its password.
  v.choose_connection("source", true);
  QApplication::processEvents();
  EXPECT_EQ(input("r-password")->text().toStdString(), password_);

  v.choose_connection("source", false);
  v.choose_scope(backup::ScopeKind::Everything);
  ASSERT_TRUE(QTest::qWaitFor([&] { return v.state().source_preflight.has_value(); }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !v.state().source_check_running; }, 20000));
  // The counter is read only once a result exists and no check is running, so that a run started
  // by the steps above isn't counted among those of the burst below.
  const uint64_t before = v.state().source_check_runs;
  // Five flips of one flag, 100 ms apart. An odd number leaves the flag at the opposite of its
  // start, here from true to false, so the last expectation also shows that the edits were applied
  // and not merged away.
  for (int i = 0; i < 5; ++i) {
    v.edit_dump_options([](core::DumpOptions& o) { o.checksum = !o.checksum; }, true);
    QTest::qWait(100);
  }
  // source_check_running may still be false right after the last edit, and the wait below would
  // then pass before a delayed check had begun.
  QTest::qWait(800);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !v.state().source_check_running; }, 20000));
  EXPECT_EQ(v.state().source_check_runs, before + 1);
  EXPECT_FALSE(v.state().dump_options.checksum);
}

TEST_F(BackupViewLive, ARelativeDestinationBlocksTheStart) {
  auto& v = *view_;
  v.choose_connection("source", false);
  QTest::keyClicks(input("b-password"), QString::fromStdString(password_));
  v.choose_scope(backup::ScopeKind::Everything);
  v.apply_backup_folder("dumps");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return v.state().source_preflight && !v.state().source_check_running &&
               !v.state().source_preflight->empty();
      },
      20000));
  // One item means that the destination problem stands alone, without the results of other checks
  // beside it. Once the folder is absolute, the last wait of this test expects more than one.
  ASSERT_EQ(v.state().source_preflight->size(), 1u);
  EXPECT_EQ(v.state().source_preflight->front().title, "Choose an absolute folder for the backups");
  EXPECT_EQ(backup::backup_start_blockers(v.state()),
            std::vector<std::string>{"Preflight found 1 blocking problem"});
  QApplication::processEvents();
  auto* start = v.findChild<QAbstractButton*>("b-start");
  ASSERT_NE(start, nullptr);
  EXPECT_FALSE(start->isEnabled());
  // "dumps" would resolve against the working directory of the test program, so this shows that
  // neither the check nor the form created the folder there.
  EXPECT_FALSE(std::filesystem::exists("dumps"));
  v.apply_backup_folder((dir_.path() + "/dumps").toStdString());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return v.state().source_preflight && !v.state().source_check_running &&
               v.state().source_preflight->size() > 1;
      },
      20000));
}

// A check still running when another connection is chosen is of the one
// before: its answer is dropped, on either side, and never shows as the new
// connection's.
TEST_F(BackupViewLive, AChecksAnswerForThePreviousConnectionIsDropped) {
  auto& v = *view_;
  v.choose_connection("source", false);
  QTest::keyClicks(input("b-password"), QString::fromStdString(password_));
  v.choose_scope(backup::ScopeKind::Everything);
  // The case has a meaning only if the connection changes while a check runs, so the test waits
  // for the running flag and not for a result.
  ASSERT_TRUE(QTest::qWaitFor([&] { return v.state().source_check_running; }, 20000));
  v.choose_connection("target", false);  // no password typed: no check of its own
  // No events are processed between the change and these two lines, so choose_connection itself
  // has to clear the running flag and the old result.
  EXPECT_FALSE(v.state().source_check_running);
  EXPECT_FALSE(v.state().source_preflight);
  // Time for the dropped check to end; the wait only bounds what is caught.
  QTest::qWait(2000);
  EXPECT_FALSE(v.state().source_check_running);
  EXPECT_FALSE(v.state().source_preflight) << "the previous connection's checks landed";
}

// A table listing that fails says why under the database's button, instead
// of showing the database as one without tables; choosing the database
// again lists them once the server answers.
TEST_F(BackupViewLive, AFailedTableListingSaysWhy) {
  auto& v = *view_;
  v.choose_connection("source", false);
  QTest::keyClicks(input("b-password"), QString::fromStdString(password_));
  // Choosing the same connection again reads its databases, this time with the typed password.
  v.choose_connection("source", false);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !v.state().databases_loading && !v.state().source_databases.empty(); }, 20000));
  // The streamed message is evaluated only when the assertion fails, that is, when source_error
  // holds a value, so the dereference is valid there.
  ASSERT_FALSE(v.state().source_error) << *v.state().source_error;
  v.choose_scope(backup::ScopeKind::Tables);
  // Gives the error as it can be seen: an empty string when the box is missing, hidden or has no
  // text label. Pending events run first, so that the widgets match the state.
  const auto shown_error = [&]() -> QString {
    QApplication::processEvents();
    auto* box = v.findChild<QWidget*>("t-error");
    if (!box || !box->isVisible()) return {};
    auto* text = box->findChild<QLabel*>("notice-text");
    return text ? text->text() : QString();
  };

  // The server stops answering between the two listings.
  auto connections = *store_->connections();
  const uint16_t port = connections[0].port;
  // Port 1 is expected to refuse the connection. The old port was kept above, because the same
  // copied list is written back with it later.
  connections[0].port = 1;
  store_->set_connections(connections);
  v.load_database_tables("mysql");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !v.state().tables_loading; }, 20000));
  ASSERT_TRUE(v.state().tables_error.has_value());
  // A reference into the view's state. It may be used only up to the next load_database_tables,
  // which replaces the error it refers to.
  const std::string& failed = *v.state().tables_error;
  const std::string head = "Couldn't list the tables of mysql: ";
  EXPECT_TRUE(failed.starts_with(head)) << failed;
  // More than five characters must follow the fixed head, so a message that gives no reason fails.
  EXPECT_GT(failed.size(), head.size() + 5) << failed;
  EXPECT_TRUE(v.state().source_tables.empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown_error().isEmpty(); }, 5000));
  EXPECT_EQ(shown_error().toStdString(), failed);
  auto* box = v.findChild<QWidget*>("t-error");
  // A box can be visible and still be squeezed to an unreadable strip, so its size is checked too.
  EXPECT_GT(box->height(), 20);
  EXPECT_GT(box->width(), 200);
  if (const char* dir = std::getenv("QUARN_ARTEFACTS")) {
    std::filesystem::create_directories(dir);
    v.grab().save(QString::fromUtf8(dir) + "/backup_tables_error.png");
  }

  connections[0].port = port;
  store_->set_connections(connections);
  v.load_database_tables("mysql");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !v.state().tables_loading; }, 20000));
  EXPECT_FALSE(v.state().tables_error) << v.state().tables_error.value_or("");
  EXPECT_FALSE(v.state().source_tables.empty());
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown_error().isEmpty(); }, 5000));
}

}  // namespace

namespace {

TEST_F(BackupViewLive, TheTabStripSwitchesTabs) {
  // The order matters: "t-b" comes last, so the loop ends on tab 0. The button is looked up by
  // name in each pass and again after its click, because a switch may rebuild the strip and leave
  // an old pointer dangling.
  for (const char* id : {"t-r", "t-h", "t-s", "t-b"}) {
    QApplication::processEvents();
    auto* b = view_->findChild<QAbstractButton*>(id);
    ASSERT_NE(b, nullptr) << id;
    QTest::mouseClick(b, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(view_->findChild<QAbstractButton*>(id) != nullptr, true);
  }
  EXPECT_EQ(view_->tab(), 0);
  auto* r = view_->findChild<QAbstractButton*>("t-r");
  QTest::mouseClick(r, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(view_->tab(), 1);
}

}  // namespace
