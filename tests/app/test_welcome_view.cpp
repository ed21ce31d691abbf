// The connection manager's view on the offscreen platform: what its buttons
// do to the store, the credential store and the form.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "core/platform/platform.h"
#include "core/store.h"
#include "src/kit/controls.h"
#include "src/kit/element.h"
#include "src/kit/theme.h"
#include "src/theme/apply.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/welcome/welcome.h"
#include "src/welcome/welcome_list.h"
#include "support/program_theme.h"
#include "tests/support/test_support.h"

namespace quarn::welcome {
namespace {

class WelcomeView : public testing::Test {
 protected:
  void SetUp() override {
    quarn::test::install_program_theme();
    store = core::load_connection_store();
    core::wait_until_read(*store);
    ConnectionConfig c = core::new_connection_config();
    c.name = "Prod DB";
    c.host = "prod.internal";
    id = c.id;
    ASSERT_TRUE(core::save_connection(*store, c, std::string("hunter2")));
    view = std::make_unique<Welcome>(store);
    view->resize(1280, 820);
    view->show();
  }
  template <class T = QWidget>
  T* child(const char* name) {
    return view->findChild<T*>(name);
  }
  // The import page's report once the file was read and checked (the page
  // counts the entries meanwhile).
  bool import_report_ready() {
    return QTest::qWaitFor(
        [&] {
          const QString t = child<QLabel>("im-report")->text();
          return !t.isEmpty() && !t.startsWith("Reading ") && !t.startsWith("Checking entry ");
        },
        30000);
  }
  void click(const char* name) {
    auto* b = child<QAbstractButton>(name);
    ASSERT_NE(b, nullptr) << name;
    b->click();
    QApplication::processEvents();
  }

  test::TempDataDir data;
  core::platform::MemoryCredentialStore credentials;
  std::shared_ptr<ConnectionStore> store;
  std::string id;
  std::unique_ptr<Welcome> view;
};

TEST_F(WelcomeView, DuplicateCopiesThePasswordIntoTheCredentialStoreOnly) {
  view->open_connection_form(core::find_connection(*store, id));
  click("h-dup");
  const auto all = core::list_connections(*store);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].name, "Prod DB (copy)");
  EXPECT_EQ(view->form().base.id, all[1].id);
  EXPECT_EQ(core::load_connection_password(*store, all[1].id), "hunter2");
  EXPECT_TRUE(credentials.contains(core::kConnectionPasswordService, all[1].id));
  EXPECT_EQ(test::read_file(store->path()).find("hunter2"), std::string::npos);
}

TEST_F(WelcomeView, DeleteAsksThenRemovesTheConnectionAndItsCredential) {
  view->open_connection_form(core::find_connection(*store, id));
  click("h-del");
  auto* label = child<QLabel>("del-label");
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->isVisible());
  EXPECT_EQ(core::list_connections(*store).size(), 1u);  // nothing before the confirmation
  click("del-confirm");
  EXPECT_TRUE(core::list_connections(*store).empty());
  EXPECT_FALSE(credentials.contains(core::kConnectionPasswordService, id));
  EXPECT_FALSE(core::load_connection_password(*store, id).has_value());
}

TEST_F(WelcomeView, AFailedSaveShowsTheErrorAndKeepsWhatWasTyped) {
  view->open_connection_form(std::nullopt);
  auto* host = child<QLineEdit>("f-host");
  ASSERT_NE(host, nullptr);
  host->setFocus();
  host->selectAll();
  QTest::keyClicks(host, "typed.example");
  // The document's place is taken by a folder: the rename over it fails.
  const auto before = test::read_file(store->path());
  std::filesystem::remove(store->path());
  std::filesystem::create_directory(store->path());
  click("f-save");
  auto* notice = child<QLabel>("f-notice");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->text().startsWith("Couldn't save the connection: "))
      << notice->text().toStdString();
  EXPECT_EQ(child<QLineEdit>("f-host")->text(), "typed.example");
  EXPECT_TRUE(child<QWidget>("form")->isVisible());
  std::filesystem::remove(store->path());
}

TEST_F(WelcomeView, ValidationShowsTheMessageNextToTheField) {
  view->open_connection_form(std::nullopt);
  auto* port = child<QLineEdit>("f-port");
  port->selectAll();
  QTest::keyClicks(port, "70000");
  click("f-save");
  auto* err = child<QLabel>("f-err-port");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->text(), "Port must be a number from 1 to 65535");
  EXPECT_EQ(core::list_connections(*store).size(), 1u);
}

TEST_F(WelcomeView, ToggleActiveNoticeAndCloseIt) {
  auto r = toggle_connection_active(*store, id);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Deactivated · 1 connection");
  view->open_overview();
  ConnectRequest got;
  QObject::connect(view.get(), &Welcome::connect_requested,
                   [&got](const ConnectRequest& req) { got = req; });
  view->connect_or_ask_password(*core::find_connection(*store, id));
  EXPECT_EQ(got.config.id, id);
  EXPECT_EQ(got.password, "hunter2");
  view->mark_failed(id, "The server is not reachable.");
  auto* text = child<QLabel>("notice-text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "Prod DB: The server is not reachable.");
  click("notice-x");
  EXPECT_FALSE(child<QWidget>("notice")->isVisible());
}

TEST_F(WelcomeView, ArrowsMoveEnterOpensDeleteAsks) {
  ConnectionConfig b = core::new_connection_config();
  b.name = "Another";
  ASSERT_TRUE(core::save_connection(*store, b, std::string("pw")));
  view->render();
  QApplication::setActiveWindow(view.get());
  view->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == view.get(); }));
  std::vector<std::string> opened;
  QObject::connect(view.get(), &Welcome::connect_requested,
                   [&opened](const ConnectRequest& req) { opened.push_back(req.config.name); });
  // Before any row is chosen Delete has nothing to ask about.
  QTest::keyClick(view.get(), Qt::Key_Delete);
  // The question is made when first asked.
  const QLabel* unasked = child<QLabel>("del-label");
  EXPECT_TRUE(unasked == nullptr || !unasked->isVisible());
  QTest::keyClick(view.get(), Qt::Key_Down);  // the first row, by name: "Another"
  EXPECT_EQ(view->selection().ids, std::vector<std::string>{b.id});
  QTest::keyClick(view.get(), Qt::Key_Down);
  EXPECT_EQ(view->selection().ids, std::vector<std::string>{id});
  QTest::keyClick(view.get(), Qt::Key_Return);
  EXPECT_EQ(opened, std::vector<std::string>{"Prod DB"});
  QTest::keyClick(view.get(), Qt::Key_Delete);
  EXPECT_TRUE(child<QLabel>("del-label")->isVisible());
  EXPECT_EQ(core::list_connections(*store).size(), 2u);
}

// A range selection of many rows shows on each of them, and a Ctrl click
// that takes one out of it or puts it back shows at once: the rows follow
// every change of the selection, however large.
TEST_F(WelcomeView, ARangeSelectionShowsOnEveryRowItHolds) {
  ASSERT_TRUE(core::update_connections(*store, [](std::vector<ConnectionConfig>& cs) {
    for (int i = 0; i < 11; ++i) {
      ConnectionConfig c = core::new_connection_config();
      c.name = "C" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      cs.push_back(c);
    }
  }));
  view->render();
  // Rows are named by their place in the store: conn-1 to conn-11 are C00
  // to C10, shown in that order above "Prod DB" (conn-0).
  auto row = [&](int n) { return child(("conn-" + std::to_string(n)).c_str()); };
  auto shade = [&](int n) {
    QWidget* w = row(n);
    return w == nullptr ? QColor() : w->grab().toImage().pixelColor(w->width() - 12, 5);
  };
  auto click_row = [&](int n, Qt::KeyboardModifiers mods) {
    ASSERT_NE(row(n), nullptr) << n;
    QTest::mouseClick(row(n), Qt::LeftButton, mods, QPoint(40, 20));
    QApplication::processEvents();
  };
  click_row(1, Qt::ShiftModifier);  // no anchor yet: C00 alone
  click_row(11, Qt::ShiftModifier);
  ASSERT_EQ(view->selection().ids.size(), 11u);
  const QColor plain = shade(0);
  const QColor chosen = shade(1);
  EXPECT_NE(chosen, plain);
  for (int n = 1; n <= 11; ++n) EXPECT_EQ(shade(n), chosen) << "C" << n - 1;

  struct Step {
    int row;
    size_t count;
    bool selected;
  };
  for (const Step& step : {Step{6, 10, false}, Step{6, 11, true}, Step{0, 12, true}}) {
    SCOPED_TRACE(step.row);
    click_row(step.row, Qt::ControlModifier);
    EXPECT_EQ(view->selection().ids.size(), step.count);
    EXPECT_EQ(shade(step.row), step.selected ? chosen : plain);
    EXPECT_EQ(shade(5), chosen);
  }
}

TEST_F(WelcomeView, AClickWhoseRowWasRebuiltBeforeTheReleaseStillCounts) {
  view->render();
  QWidget* row = child("conn-0");
  ASSERT_NE(row, nullptr);
  QTest::mousePress(row, Qt::LeftButton, {}, QPoint(40, 20));
  // Work queued before the release changes the list (here a connection
  // saved meanwhile): its rows are built anew.
  ConnectionConfig later = core::new_connection_config();
  later.name = "Zed";
  ASSERT_TRUE(core::save_connection(*store, later));
  view->render();
  QWidget* again = child("conn-0");
  ASSERT_NE(again, row);
  QTest::mouseRelease(again, Qt::LeftButton, {}, QPoint(40, 20));
  QApplication::processEvents();
  EXPECT_EQ(view->selection().ids, std::vector<std::string>{id});
  EXPECT_TRUE(child("form")->isVisible());
  EXPECT_EQ(view->form().base.id, id);
}

TEST_F(WelcomeView, AClickKeepsTheRowsSoADoubleClickLandsOnTheSameRow) {
  view->render();
  QWidget* row = child("conn-0");
  ASSERT_NE(row, nullptr);
  std::vector<std::string> opened;
  QObject::connect(view.get(), &Welcome::connect_requested,
                   [&opened](const ConnectRequest& r) { opened.push_back(r.config.name); });
  // A mouse's events with their own times: QTest spaces its clicks apart.
  auto send = [](QWidget* w, QEvent::Type type, quint64 at) {
    const QPointF pos(40, 20);
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
    e.setTimestamp(at);
    QApplication::sendEvent(w, &e);
  };
  send(row, QEvent::MouseButtonPress, 1000);
  send(row, QEvent::MouseButtonRelease, 1060);
  QApplication::processEvents();
  EXPECT_TRUE(child("form")->isVisible());
  // Selecting and opening the form changed no row: the widget stays, and
  // the second click of the double click reaches it.
  ASSERT_EQ(child("conn-0"), row);
  send(row, QEvent::MouseButtonDblClick, 1150);
  send(row, QEvent::MouseButtonRelease, 1210);
  QApplication::processEvents();
  EXPECT_EQ(opened, std::vector<std::string>{"Prod DB"});
}

TEST_F(WelcomeView, SavingWithAnEmptyPasswordFieldStoresNoPasswordSoOpeningStillAsks) {
  ConnectionConfig b = core::new_connection_config();
  b.name = "Imported";
  b.host = "imported.internal";
  ASSERT_TRUE(core::save_connection(*store, b));  // as an import leaves it: no password
  view->open_connection_form(core::find_connection(*store, b.id));
  click("sw-3");
  std::vector<ConnectRequest> asked;
  QObject::connect(view.get(), &Welcome::connect_requested,
                   [&asked](const ConnectRequest& r) { asked.push_back(r); });
  click("f-save-connect");
  EXPECT_EQ(core::find_connection(*store, b.id)->color, kSwatches[3]);
  EXPECT_FALSE(core::load_connection_password(*store, b.id).has_value());
  EXPECT_FALSE(credentials.contains(core::kConnectionPasswordService, b.id));
  // Nothing was sent with an empty password: the prompt asks for it.
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(child<QWidget>("pw-prompt")->isVisible());

  // A password the form was opened with may be cleared on purpose.
  view->open_connection_form(core::find_connection(*store, id));
  child<QLineEdit>("f-password")->clear();
  click("f-save");
  EXPECT_EQ(core::load_connection_password(*store, id), "");
}

TEST_F(WelcomeView, EnterOpensTheClickedRowAlsoWhenTheFormHadTheFocus) {
  QApplication::setActiveWindow(view.get());
  view->open_connection_form(std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == child("f-url"); }));
  std::vector<std::string> opened;
  QObject::connect(view.get(), &Welcome::connect_requested,
                   [&opened](const ConnectRequest& r) { opened.push_back(r.config.name); });
  QTest::mouseClick(child("conn-0"), Qt::LeftButton, {}, QPoint(40, 20));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->form().base.id == id; }));
  QTest::qWait(50);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(opened, std::vector<std::string>{"Prod DB"});
}

TEST_F(WelcomeView, ATestLineGoesOnceTheServerSettingsChangeAndStaysForTheRest) {
  view->open_connection_form(std::nullopt);
  auto* host = child<QLineEdit>("f-host");
  host->setText("127.0.0.1");
  auto* port = child<QLineEdit>("f-port");
  port->setText("1");  // nothing listens there: the test fails at once
  QTest::keyClick(port, Qt::Key_End);
  click("f-test");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto* l = child<QLabel>("f-test-result");
        return l && l->isVisible() && l->text() != "Testing…";
      },
      30000));
  const QString line = child<QLabel>("f-test-result")->text();
  // Fields a test does not depend on leave the line.
  QTest::keyClicks(child<QLineEdit>("f-name"), "Renamed");
  click("sw-2");
  click("t-fav");
  ASSERT_NE(child<QLabel>("f-test-result"), nullptr);
  EXPECT_EQ(child<QLabel>("f-test-result")->text(), line);
  EXPECT_TRUE(child<QLabel>("f-test-result")->isVisible());
  // A changed port makes it stale.
  QTest::keyClicks(child<QLineEdit>("f-port"), "2");
  auto* stale = child<QLabel>("f-test-result");
  EXPECT_TRUE(stale == nullptr || !stale->isVisible());
  click("t-safe");
  auto* gone = child<QLabel>("f-test-result");
  EXPECT_TRUE(gone == nullptr || !gone->isVisible());
}

// Typing, picks and the renders they cause set the form's widgets: none is
// made anew, the URL field keeps its caret as keys go into its middle, and
// a field being edited keeps its focus and caret through a render.
TEST_F(WelcomeView, TheFormKeepsItsWidgetsAndTheirCaretsAcrossChanges) {
  view->open_connection_form(std::nullopt);
  view->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
  const char* const names[] = {"f-url",  "f-name",     "f-group",    "f-host",  "f-port",
                               "f-user", "f-password", "f-database", "f-limit", "f-title",
                               "f-save", "f-test",     "t-savepw",   "env-Dev"};
  std::vector<QPointer<QWidget>> before;
  for (const char* n : names) {
    before.emplace_back(child(n));
    ASSERT_NE(before.back(), nullptr) << n;
  }
  auto* url = child<QLineEdit>("f-url");
  url->setFocus();
  QTest::keyClicks(url, "postgres://app@db.example/shop");
  EXPECT_EQ(child<QLineEdit>("f-host")->text(), "db.example");
  const int at = static_cast<int>(url->text().indexOf("/shop"));
  url->setCursorPosition(at);
  QTest::keyClicks(url, ":6543");
  EXPECT_EQ(url->text(), "postgres://app@db.example:6543/shop");
  EXPECT_EQ(url->cursorPosition(), at + 5);
  EXPECT_EQ(QApplication::focusWidget(), url);
  EXPECT_EQ(child<QLineEdit>("f-port")->text(), "6543");
  EXPECT_TRUE(child("ssl-prefer")->isVisible());
  EXPECT_FALSE(child("f-instance")->isVisible());
  // Another driver shows its fields and hides the others'.
  url->selectAll();
  QTest::keyClicks(url, "sqlserver://sa@db.example\\SQLEXPRESS:1444/warehouse");
  EXPECT_EQ(child<QLineEdit>("f-instance")->text(), "SQLEXPRESS");
  EXPECT_TRUE(child("f-instance")->isVisible());
  EXPECT_TRUE(child("t-trust")->isVisible());
  EXPECT_FALSE(child("ssl-prefer")->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), url);
  // A field being edited, then a render: it keeps its focus and caret.
  auto* host = child<QLineEdit>("f-host");
  host->setFocus();
  host->setCursorPosition(3);
  QTest::keyClicks(host, "x");
  for (const char* b : {"sw-3", "t-safe", "env-Production", "t-fav", "f-pw-show"}) click(b);
  EXPECT_EQ(QApplication::focusWidget(), host);
  EXPECT_EQ(host->text(), "db.xexample");
  EXPECT_EQ(host->cursorPosition(), 4);
  EXPECT_TRUE(view->form().safe_mode);
  EXPECT_TRUE(child<kit::Switch>("t-safe")->isChecked());
  EXPECT_EQ(child<QLineEdit>("f-password")->echoMode(), QLineEdit::Normal);
  // A group made meanwhile is offered by the Group field it has.
  ASSERT_TRUE(core::save_group(*store, Group{"Billing", "#64748B", false}));
  view->render();
  const QAbstractItemModel* groups = child<QLineEdit>("f-group")->completer()->model();
  ASSERT_EQ(groups->rowCount(), 1);
  EXPECT_EQ(groups->index(0, 0).data().toString(), "Billing");
  EXPECT_EQ(QApplication::focusWidget(), host);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].data(), child(names[i])) << names[i];
  }
}

// The overview follows the store and the connections open now on the
// widgets it has: a count, a renamed entry and one connected more change in
// place, keys typed into the form change none of it, and an entry opens the
// connection it names at the time of the click.
TEST_F(WelcomeView, TheOverviewUpdatesTheWidgetsItHas) {
  core::touch_last_used(*store, id);
  view->render();
  const auto settled = [] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  };
  const char* const names[] = {"ov-total", "ov-driver-0", "ov-env-local", "ov-recent-0"};
  std::vector<QPointer<QWidget>> before;
  for (const char* n : names) {
    before.emplace_back(child(n));
    ASSERT_NE(before.back(), nullptr) << n;
  }
  const auto same_widgets = [&](const char* when) {
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(before[i].data(), child(names[i])) << names[i] << " " << when;
    }
  };
  auto* recent = child<kit::Element>("ov-recent-0");
  EXPECT_TRUE(recent->label().startsWith("Prod DB")) << recent->label().toStdString();
  EXPECT_EQ(child<QLabel>("ov-total")->text(), "1 saved connection");
  const QWidget* none_yet = child("ov-connected-0");
  EXPECT_FALSE(none_yet != nullptr && none_yet->isVisibleTo(view.get()));

  view->mark_connected(id);
  settled();
  same_widgets("after a connect");
  auto* connected = child<kit::Element>("ov-connected-0");
  ASSERT_NE(connected, nullptr);
  EXPECT_TRUE(connected->isVisibleTo(view.get()));
  EXPECT_TRUE(connected->label().startsWith("Prod DB"));

  ConnectionConfig other = core::new_connection_config();
  other.name = "Staging DB";
  ASSERT_TRUE(core::save_connection(*store, other, std::nullopt));
  ASSERT_TRUE(core::update_connections(*store, [&](std::vector<ConnectionConfig>& cs) {
    for (auto& c : cs) {
      if (c.id == id) c.name = "Prod DB renamed";
    }
  }));
  view->render();
  settled();
  same_widgets("after a change of the store");
  EXPECT_EQ(child<QLabel>("ov-total")->text(), "2 saved connections");
  EXPECT_TRUE(recent->label().startsWith("Prod DB renamed")) << recent->label().toStdString();

  // The form is typed into: nothing the overview shows changes.
  view->open_connection_form(std::nullopt);
  auto* url = child<QLineEdit>("f-url");
  url->setFocus();
  QTest::keyClicks(url, "mysql://app@db.example/shop");
  settled();
  same_widgets("after keys in the form");
  EXPECT_EQ(child<QLineEdit>("f-host")->text(), "db.example");

  view->mark_disconnected(id);
  view->open_overview();
  settled();
  same_widgets("after the disconnect");
  EXPECT_FALSE(connected->isVisibleTo(view.get()));
  std::optional<ConnectRequest> asked;
  QObject::connect(view.get(), &Welcome::connect_requested,
                   [&](const ConnectRequest& r) { asked = r; });
  recent->click();
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->config.name, "Prod DB renamed");
  EXPECT_EQ(asked->password, "hunter2");
}

// The use of a connection opened is written off the view's thread; once it
// is, the overview names that connection first among the recent ones, and
// the file says so.
TEST_F(WelcomeView, AConnectionOpenedLeadsTheRecentOnesOnceItsUseIsWritten) {
  core::touch_last_used(*store, id);
  ConnectionConfig other = core::new_connection_config();
  other.name = "Staging DB";
  ASSERT_TRUE(core::save_connection(*store, other, std::nullopt));
  view->render();
  auto* recent = child<kit::Element>("ov-recent-0");
  ASSERT_NE(recent, nullptr);
  EXPECT_TRUE(recent->label().startsWith("Prod DB")) << recent->label().toStdString();
  view->mark_connected(other.id);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        auto* first = child<kit::Element>("ov-recent-0");
        return first != nullptr && first->label().startsWith("Staging DB");
      },
      30000));
  auto again = core::load_store_file(store->path());
  const auto& cs = *again->connections();
  ASSERT_EQ(cs.size(), 2u);
  ASSERT_TRUE(cs[0].last_used && cs[1].last_used);
  EXPECT_GT(*cs[1].last_used, *cs[0].last_used);
  EXPECT_EQ(*store->connections(), cs);
}

// A new theme recolours what the form set in style sheets, on the widgets
// it has.
TEST_F(WelcomeView, ANewThemeRecoloursTheFormInPlace) {
  view->open_connection_form(std::nullopt);
  auto* section = child<QLabel>("form-section-label");
  auto* notes = child<QPlainTextEdit>("f-notes");
  QWidget* name = child("f-name");
  ASSERT_TRUE(section && notes && name);
  auto colour = [](theme::PaletteToken t) {
    return theme::ui_global().qcolor(t).name(QColor::HexArgb);
  };
  const QString dark_dim = colour(theme::PaletteToken::TextDim);
  const QString dark_input = colour(theme::PaletteToken::BgInput);
  EXPECT_TRUE(section->styleSheet().contains(dark_dim));
  theme::apply_theme_mode(1, false);
  ASSERT_FALSE(theme::ui_global().is_dark);
  const QString light_dim = colour(theme::PaletteToken::TextDim);
  const QString light_input = colour(theme::PaletteToken::BgInput);
  EXPECT_NE(light_dim, dark_dim);
  EXPECT_TRUE(section->styleSheet().contains(light_dim)) << section->styleSheet().toStdString();
  EXPECT_TRUE(notes->styleSheet().contains(light_input)) << notes->styleSheet().toStdString();
  EXPECT_EQ(child("f-name"), name);
  theme::apply_theme_mode(0, false);
  ASSERT_TRUE(theme::ui_global().is_dark);
  EXPECT_TRUE(notes->styleSheet().contains(dark_input));
}

TEST_F(WelcomeView, TheRowMenuTogglesActiveAndFavouriteAndReloadsTheForm) {
  view->open_connection_form(core::find_connection(*store, id));
  auto run = [&](const char* name) {
    for (const auto& e : view->row_menu(id)) {
      if (e.name == name) {
        e.on_trigger();
        QApplication::processEvents();
        return e.label;
      }
    }
    return QString("<no %1>").arg(name);
  };
  EXPECT_EQ(run("row-active"), "Deactivate");
  EXPECT_FALSE(core::find_connection(*store, id)->active);
  EXPECT_EQ(child<QLabel>("notice-text")->text(), "Deactivated · 1 connection");
  // The form shows the connection: it is read again from the store.
  EXPECT_FALSE(view->form().active);
  EXPECT_EQ(child<QAbstractButton>("t-active")->isChecked(), false);
  EXPECT_EQ(run("row-active"), "Activate");
  EXPECT_EQ(child<QLabel>("notice-text")->text(), "Activated · 1 connection");
  EXPECT_EQ(run("row-fav"), "Add to Favourites");
  EXPECT_TRUE(core::find_connection(*store, id)->favorite);
  EXPECT_TRUE(view->form().favorite);
  EXPECT_EQ(run("row-fav"), "Remove from Favourites");
  EXPECT_FALSE(core::find_connection(*store, id)->favorite);
  EXPECT_EQ(run("row-delete"), "Delete…");
  EXPECT_TRUE(child<QLabel>("del-label")->isVisible());
  EXPECT_EQ(core::list_connections(*store).size(), 1u);
}

TEST_F(WelcomeView, TheGroupPageRenamesRecoloursAndRemovesAGroup) {
  ConnectionConfig b = core::new_connection_config();
  b.name = "Other";
  ASSERT_TRUE(core::save_connection(*store, b));
  ASSERT_TRUE(move_connections_to_group(*store, {id, b.id}, "Team"));
  ASSERT_TRUE(core::save_group(*store, {"Ops", "#64748B", false}));
  view->render();
  // The pencil of the group's header opens the page.
  auto* pencil = child<QAbstractButton>("grp-0-edit");
  ASSERT_NE(pencil, nullptr);
  pencil->click();
  QApplication::processEvents();
  ASSERT_TRUE(child<QWidget>("group-page")->isVisible());
  auto* name = child<QLineEdit>("g-name");
  EXPECT_EQ(name->text(), "Team");
  EXPECT_EQ(child<QLabel>("g-count")->text(), "2 connections in this group");

  // A name taken by another group is refused next to the field; nothing changes.
  name->setText("Ops");
  click("g-save");
  EXPECT_EQ(child<QLabel>("g-issue")->text(), "A group named \"Ops\" already exists");
  EXPECT_TRUE(child<QWidget>("group-page")->isVisible());
  EXPECT_EQ(core::find_connection(*store, id)->group, "Team");

  name->setText("Core");
  click("g-sw-4");
  click("g-save");
  EXPECT_EQ(core::find_connection(*store, id)->group, "Core");
  EXPECT_EQ(core::find_connection(*store, b.id)->group, "Core");
  {
    ASSERT_EQ(store->groups()->size(), 2u);
    EXPECT_EQ((*store->groups())[0], (Group{"Core", kSwatches[4], false}));
  }
  EXPECT_EQ(child<QLabel>("notice-text")->text(), "Renamed the group “Team” to “Core”");

  // Removing asks first; the connections stay, in no group.
  view->open_group_editor("Core");
  click("g-remove");
  EXPECT_EQ(child<QLabel>("g-remove-label")->text(),
            "Remove the group “Core”? 2 connections stay, in no group.");
  { EXPECT_EQ(store->groups()->size(), 2u); }
  click("g-remove-confirm");
  EXPECT_EQ(core::list_connections(*store).size(), 2u);
  EXPECT_EQ(core::find_connection(*store, id)->group, "");
  ASSERT_EQ(store->groups()->size(), 1u);
  EXPECT_EQ((*store->groups())[0].name, "Ops");
}

TEST_F(WelcomeView, ExportAndImportGoThroughTheFileDialog) {
  test::TempDir files;
  const QString path = QString::fromStdString((files.path() / "out.json").string());
  view->open_export();
  click("ex-save");
  QFileDialog* d = view->file_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->objectName(), "ex-file-dialog");
  EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_TRUE(d->selectedFiles().value(0).endsWith("/connections.json"));
  // Nothing is written before a file is chosen.
  EXPECT_TRUE(test::list_dir(files.path()).empty());
  // As a person would: the path typed into the dialog's name field.
  d->findChild<QLineEdit*>("fileNameEdit")->setText(path);
  ASSERT_TRUE(QMetaObject::invokeMethod(d, "accept"));
  QApplication::processEvents();
  const std::string text = test::read_file(path.toStdString());
  EXPECT_NE(text.find("\"Prod DB\""), std::string::npos)
      << child<QLabel>("notice-text")->text().toStdString();
  EXPECT_EQ(text.find("hunter2"), std::string::npos);

  // The import button opens the dialog at once; the chosen file is read and
  // its report shown, and nothing is added before Import.
  click("conn-import");
  d = view->file_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->objectName(), "im-file-dialog");
  EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
  // As a person would: the path typed into the dialog's name field.
  d->findChild<QLineEdit*>("fileNameEdit")->setText(path);
  ASSERT_TRUE(QMetaObject::invokeMethod(d, "accept"));
  ASSERT_TRUE(import_report_ready());
  EXPECT_EQ(child<QLabel>("im-file")->text(), path);
  EXPECT_TRUE(
      child<QLabel>("im-report")->text().startsWith("0 added · 1 skipped as duplicate · 0 refused"))
      << child<QLabel>("im-report")->text().toStdString();
  EXPECT_FALSE(child<QAbstractButton>("im-confirm")->isEnabled());
  EXPECT_EQ(core::list_connections(*store).size(), 1u);
}

// A file dialog opened again comes as a new one: in the home folder, with no
// name typed, and its choice goes to the page that opened it this time only.
TEST_F(WelcomeView, AFileDialogOpenedAgainStartsAfreshAndAnswersOnlyItsNewCaller) {
  test::TempDir files;
  // The files lie in the home folder, where the dialog opens: what was
  // chosen there last time is in its list again.
  const QByteArray home = qgetenv("HOME");
  qputenv("HOME", QByteArray::fromStdString(files.path().string()));
  struct HomeBack {
    QByteArray home;
    ~HomeBack() { qputenv("HOME", home); }
  } home_back{home};
  const QString out = QString::fromStdString((files.path() / "out.json").string());
  const QString again = QString::fromStdString((files.path() / "again.json").string());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    view->open_export();
    click("ex-save");
    QFileDialog* d = view->file_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->objectName(), "ex-file-dialog");
    d->findChild<QLineEdit*>("fileNameEdit")->setText(round == 0 ? out : again);
    ASSERT_TRUE(QMetaObject::invokeMethod(d, "accept"));
    QApplication::processEvents();
    EXPECT_EQ(view->file_dialog(), nullptr);

    click("conn-import");
    d = view->file_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->objectName(), "im-file-dialog");
    EXPECT_EQ(d->directory().absolutePath(), QDir::home().absolutePath());
    EXPECT_EQ(d->findChild<QLineEdit*>("fileNameEdit")->text(), "");
    // Nothing left chosen from the last time: Open waits for a name.
    EXPECT_EQ(d->selectedFiles(), QStringList{}) << "round " << round;
    auto* open = d->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(open->isEnabled());
    // Chosen in the list, as a click does, once the folder is read.
    auto* list = d->findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    QModelIndex row;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          const auto found = list->model()->match(list->model()->index(0, 0, list->rootIndex()),
                                                  Qt::DisplayRole, "out.json", 1, Qt::MatchExactly);
          if (!found.isEmpty()) row = found.front();
          return row.isValid();
        },
        30000));
    list->setCurrentIndex(row);
    EXPECT_EQ(d->selectedFiles(), QStringList{out});
    EXPECT_TRUE(open->isEnabled());
    ASSERT_TRUE(QMetaObject::invokeMethod(d, "accept"));
    ASSERT_TRUE(import_report_ready());
    EXPECT_EQ(child<QLabel>("im-file")->text(), out);
  }
  // Each export wrote its own file once; the imports wrote nothing.
  EXPECT_EQ(test::list_dir(files.path()).size(), 2u);
  EXPECT_NE(test::read_file(again.toStdString()).find("\"Prod DB\""), std::string::npos);
  EXPECT_EQ(core::list_connections(*store).size(), 1u);
}

// What the import page says of a file: one larger than a connections file
// can hold is refused before it is read, with nothing changed; a file of
// many bad entries lists the first fifty reasons and counts the rest.
TEST_F(WelcomeView, TheImportPageRefusesAHugeFileAndCountsTheReasonsPastAPage) {
  test::TempDir files;
  std::string bad = "[";
  for (int i = 0; i < 60; ++i) bad += std::string(i ? "," : "") + "{\"port\": 70000}";
  bad += "]";
  const std::string padded = "[" + std::string(4096, ' ') + "]";
  struct Case {
    const char* what;
    std::string text;
    std::vector<QString> lines;  // the report's lines that must be there
    int line_count;
  } cases[] = {
      {"past the limit",
       padded,
       {"Couldn't import " +
        QString::fromStdString((files.path() / "past the limit.json").string()) +
        ": the file takes 4.0 KB, more than the 1.0 KB a connections file can hold; nothing was "
        "changed."},
       1},
      {"many bad entries",
       bad,
       {"0 added · 0 skipped as duplicates · 60 refused",
        "entry 50: refused, invalid value: integer `70000`, expected u16 at line 1 column 795",
        "… and 10 more skipped or refused.", "Nothing to import."},
       53},
  };
  store->file.set_limit(1024);
  for (const auto& c : cases) {
    const auto path = files.path() / (std::string(c.what) + ".json");
    {
      std::ofstream f(path, std::ios::binary);
      f << c.text;
    }
    view->open_import(QString::fromStdString(path.string()));
    ASSERT_TRUE(import_report_ready()) << c.what;
    const QString report = child<QLabel>("im-report")->text();
    const QStringList lines = report.split('\n');
    EXPECT_EQ(lines.size(), c.line_count) << c.what << ": " << report.toStdString();
    for (const QString& line : c.lines) {
      EXPECT_TRUE(lines.contains(line)) << c.what << ": " << report.toStdString();
    }
    EXPECT_FALSE(child<QAbstractButton>("im-confirm")->isEnabled()) << c.what;
  }
  EXPECT_EQ(core::list_connections(*store).size(), 1u);
}

// While the store still reads its document the manager says so, in the list
// and in the overview, and shows no count; the rows come once it is read.
TEST_F(WelcomeView, TheListSaysItLoadsUntilTheStoreHasReadItsDocument) {
  store->reading.store(true);
  view = std::make_unique<Welcome>(store);
  view->resize(1280, 820);
  view->show();
  QApplication::processEvents();
  ASSERT_NE(child<QLabel>("conn-loading"), nullptr);
  EXPECT_EQ(child<QLabel>("conn-loading")->text(), "Loading connections…");
  EXPECT_EQ(child<QLabel>("ov-total")->text(), "Loading connections…");
  EXPECT_EQ(child("conn-0"), nullptr);
  EXPECT_EQ(child("conn-empty"), nullptr);
  store->reading.store(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return child("conn-0") != nullptr; }, 10000));
  EXPECT_EQ(child("conn-loading"), nullptr);
  EXPECT_EQ(child<QLabel>("ov-total")->text(), "1 saved connection");
}

TEST_F(WelcomeView, ALongListMakesOnlyTheRowsInViewInTheirPlaces) {
  for (int i = 0; i < 150; ++i) {
    ConnectionConfig c = core::new_connection_config();
    c.name = "Bulk " + std::to_string(1000 + i);
    ASSERT_TRUE(core::save_connection(*store, c, std::nullopt));
  }
  view = std::make_unique<Welcome>(store);
  view->resize(1280, 820);
  auto* list = child<QScrollArea>("conn-list");
  ASSERT_NE(list, nullptr);
  const QRegularExpression row_name("^(conn-\\d+|grp-.*)$");
  const auto rows = [&] {
    auto made = view->findChildren<QWidget*>(row_name);
    std::sort(made.begin(), made.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return made;
  };
  // Only what a screen can show is made, yet the list is as tall as all the
  // rows, so the scroll bar of the first frame is the right one.
  EXPECT_LT(rows().size(), 151);
  const int tall = list->widget()->sizeHint().height();
  EXPECT_EQ(tall, 151 * 48);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  QApplication::processEvents();
  // Rows one under the other from the top, covering the view.
  const auto check_run = [&](int from, int to) {
    auto made = rows();
    ASSERT_FALSE(made.empty());
    EXPECT_LT(made.size(), 151);
    EXPECT_LE(made.front()->y(), from);
    int y = made.front()->y();
    for (QWidget* w : made) {
      EXPECT_EQ(w->y(), y) << w->objectName().toStdString();
      EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
      EXPECT_EQ(w->width(), list->widget()->width()) << w->objectName().toStdString();
      y = w->y() + w->height();
    }
    EXPECT_GE(y, to);
  };
  const int view_h = list->viewport()->height();
  check_run(0, view_h);
  // Scrolled to the end: the last rows are made where they belong, and the
  // connection the keys reach last is the last row.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  QApplication::processEvents();
  const int top = list->verticalScrollBar()->value();
  check_run(top, top + view_h);
  auto made = rows();
  EXPECT_EQ(made.back()->y() + made.back()->height(), tall);
  EXPECT_EQ(made.back()->accessibleName(), "Prod DB");
  // Back at the top, the first rows are there again.
  list->verticalScrollBar()->setValue(0);
  QApplication::processEvents();
  check_run(0, view_h);
}

// The list is settled before its window is shown: the scroll bar is there
// and the rows have the width they keep, so the first frame paints each row
// once, and the rows half a view beyond the view are made while the list is
// hidden, since a row shown in a shown window asks the display server where
// the pointer is. None is made or dropped once the list is on screen.
TEST_F(WelcomeView, ALongListIsSettledBeforeItIsShown) {
  for (int i = 0; i < 150; ++i) {
    ConnectionConfig c = core::new_connection_config();
    c.name = "Bulk " + std::to_string(1000 + i);
    ASSERT_TRUE(core::save_connection(*store, c, std::nullopt));
  }
  view = std::make_unique<Welcome>(store);
  view->resize(1280, 820);
  auto* list = child<QScrollArea>("conn-list");
  ASSERT_NE(list, nullptr);
  const auto made = [&] {
    std::set<QWidget*> rows;
    for (QWidget* w : view->findChildren<QWidget*>(QRegularExpression("^conn-\\d+$"))) {
      if (!w->isHidden()) rows.insert(w);
    }
    return rows;
  };
  const auto reach = [&] {
    int bottom = 0;
    for (QWidget* w : made()) bottom = std::max(bottom, w->y() + w->height());
    return bottom;
  };
  EXPECT_GE(reach(), 820 + 820 / 2);
  view->show();
  // Nothing has been delivered since: the bar and the widths are those the
  // list had when it was laid out for the window.
  EXPECT_TRUE(list->verticalScrollBar()->isVisible());
  const int view_h = list->viewport()->height();
  ASSERT_GT(view_h, 200);
  const auto shown = made();
  ASSERT_FALSE(shown.empty());
  for (QWidget* w : shown) {
    EXPECT_EQ(w->width(), list->viewport()->width()) << w->objectName().toStdString();
  }
  EXPECT_GE(reach(), view_h + view_h / 2);
  EXPECT_LT(reach(), view_h + view_h / 2 + 48);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  QTest::qWait(50);
  EXPECT_EQ(made(), shown);
  for (QWidget* w : shown) {
    EXPECT_EQ(w->width(), list->viewport()->width()) << w->objectName().toStdString();
  }
  // A scroll still brings the rows it reaches and lets the far ones go.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  QApplication::processEvents();
  EXPECT_EQ(reach(), 151 * 48);
}

// The rows of the first view are drawn ahead on the pool's thread while the
// manager is made, and its first frame copies them: that frame is exactly
// the one the rows paint for themselves, for every kind of row. A read-only
// row (its lock comes from the window thread's icons) draws itself: the
// other five are copied.
TEST_F(WelcomeView, RowsDrawnAheadLandExactlyAsTheRowsPaintThemselves) {
  struct Case {
    const char* name;
    const char* host;
    Driver driver;
    Environment environment;
    bool favorite;
    bool active;
    bool read_only;
  };
  const Case cases[] = {
      {"A connection whose name is long enough to be cut short at its end", "db.internal",
       Driver::Postgres, Environment::Development, false, true, false},
      {"Orders", "orders.internal", Driver::MySQL, Environment::Production, true, true, false},
      {"Ledger", "ledger.internal", Driver::SqlServer, Environment::Staging, false, false, false},
      {"Locked", "locked.internal", Driver::Postgres, Environment::Local, false, true, true},
      {"\u00dcn\u00efc\u00f8d\u00e9 \u6570\u636e\u5e93",
       "a-long-host-name-for-the-address.example.internal", Driver::MySQL, Environment::Local, true,
       true, false},
  };
  for (const Case& k : cases) {
    ConnectionConfig c = core::new_connection_config();
    c.name = k.name;
    c.host = k.host;
    c.driver = k.driver;
    c.environment = k.environment;
    c.favorite = k.favorite;
    c.active = k.active;
    c.read_only = k.read_only;
    ASSERT_TRUE(core::save_connection(*store, c, std::nullopt));
  }
  view = std::make_unique<Welcome>(store);
  view->resize(1280, 820);
  // Drawn before the window is shown, as on a start whose window takes
  // longer to make than the rows take to draw.
  QThreadPool::globalInstance()->waitForDone();
  const int copied_before = ListPanel::rows_copied_ahead();
  view->show();
  // The rows' first paint, in the panel they lie on, then a second one,
  // before the window paints.
  auto* panel = child("conn-panel");
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(view->findChildren<QWidget*>(QRegularExpression("^conn-\\d+$")).size(), 6);
  const QImage first = panel->grab().toImage();
  const QImage again = panel->grab().toImage();
  ASSERT_FALSE(first.isNull());
  ASSERT_EQ(first.size(), again.size());
  int differ = 0;
  for (int y = 0; y < first.height(); ++y) {
    for (int x = 0; x < first.width(); ++x) differ += first.pixel(x, y) != again.pixel(x, y);
  }
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(ListPanel::rows_copied_ahead() - copied_before, 5);
  // On screen each row draws itself.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  QApplication::processEvents();
  EXPECT_EQ(ListPanel::rows_copied_ahead() - copied_before, 5);
}

// An import that adds many rows lands in one step: the list keeps its scroll
// place, the selection and the focus, shows the new rows under the search in
// force, and is as tall as the rows and group headers it now has.
TEST_F(WelcomeView, ALongListKeepsItsPlaceSelectionAndFocusAcrossAnImport) {
  struct Case {
    const char* search;
    int scrolled;
  } cases[] = {{"", 2000}, {"7", 400}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.search);
    ASSERT_TRUE(core::update_connections(*store, [](std::vector<ConnectionConfig>& cs) {
      std::erase_if(cs, [](const ConnectionConfig& c) { return c.name != "Prod DB"; });
      for (int i = 0; i < 150; ++i) {
        ConnectionConfig c = core::new_connection_config();
        c.name = "Bulk " + std::to_string(1000 + i);
        c.host = "b" + std::to_string(1000 + i) + ".example";
        c.group = "Group " + std::to_string(i % 3);
        cs.push_back(std::move(c));
      }
    }));
    test::TempDir files;
    const auto path = files.path() / "more.json";
    {
      std::ofstream f(path, std::ios::binary);
      f << "[";
      for (int i = 0; i < 300; ++i) {
        f << (i ? "," : "") << R"({"name": "Imported )" << i << R"(", "host": "h)" << i
          << R"(.example", "group": "Group )" << i % 3 << "\"}";
      }
      f << "]";
    }
    view = std::make_unique<Welcome>(store);
    view->resize(1280, 820);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QApplication::setActiveWindow(view.get());
    auto* search = child<QLineEdit>("conn-search");
    ASSERT_NE(search, nullptr);
    search->setText(k.search);
    QApplication::processEvents();
    auto* list = child<QScrollArea>("conn-list");
    list->verticalScrollBar()->setValue(k.scrolled);
    QApplication::processEvents();
    ASSERT_EQ(list->verticalScrollBar()->value(), k.scrolled);
    // A row in view, chosen with Ctrl so that no form opens.
    QWidget* picked = nullptr;
    for (QWidget* w : view->findChildren<QWidget*>(QRegularExpression("^conn-\\d+$"))) {
      if (w->isVisible() && w->y() >= k.scrolled + 100 &&
          (picked == nullptr || w->y() < picked->y())) {
        picked = w;
      }
    }
    ASSERT_NE(picked, nullptr);
    QTest::mouseClick(picked, Qt::LeftButton, Qt::ControlModifier, QPoint(40, 20));
    QApplication::processEvents();
    ASSERT_EQ(view->selection().ids.size(), 1u);
    const std::string selected = view->selection().ids[0];

    view->open_import(QString::fromStdString(path.string()));
    ASSERT_TRUE(import_report_ready());
    ASSERT_TRUE(child<QLabel>("im-report")->text().startsWith("300 added"))
        << child<QLabel>("im-report")->text().toStdString();
    view->setFocus();
    QApplication::processEvents();
    QWidget* focus = QApplication::focusWidget();
    click("im-confirm");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          // The notice bar is made with its first notice.
          auto* notice = child<QLabel>("notice-text");
          return notice != nullptr && notice->text().startsWith("Imported");
        },
        30000));
    QApplication::processEvents();
    EXPECT_TRUE(child<QLabel>("notice-text")->text().startsWith("Imported · 300 added"))
        << child<QLabel>("notice-text")->text().toStdString();

    EXPECT_EQ(list->verticalScrollBar()->value(), k.scrolled);
    EXPECT_EQ(view->selection().ids, std::vector<std::string>{selected});
    EXPECT_EQ(QApplication::focusWidget(), focus);
    EXPECT_EQ(search->text(), k.search);
    // What the rows must be, counted from the names (each host carries its
    // name's number): per group the matches, then "Prod DB" under the header
    // of no group.
    std::vector<std::string> names{"Prod DB"};
    std::vector<int> groups_of{-1};
    for (int i = 0; i < 150; ++i) {
      names.push_back("Bulk " + std::to_string(1000 + i));
      groups_of.push_back(i % 3);
    }
    for (int i = 0; i < 300; ++i) {
      names.push_back("Imported " + std::to_string(i));
      groups_of.push_back(i % 3);
    }
    int matches = 0;
    std::set<int> groups_shown;
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i].find(k.search) == std::string::npos) continue;
      ++matches;
      groups_shown.insert(groups_of[i]);
    }
    // Without a search every group shows, and the header of no group too.
    const int headers = *k.search ? static_cast<int>(groups_shown.size()) : 4;
    EXPECT_EQ(list->widget()->sizeHint().height(), headers * 28 + matches * 48);
    // Only the rows near the view are made, in their places; the picked
    // connection's row shows it selected where it is.
    const auto made = view->findChildren<QWidget*>(QRegularExpression("^(conn-\\d+|grp-.*)$"));
    EXPECT_LT(made.size(), 60);
    int seen = 0;
    for (QWidget* w : made) {
      if (!w->isVisible()) continue;
      ++seen;
      EXPECT_LT(w->y(), k.scrolled + 2 * list->viewport()->height() + 48);
      EXPECT_GT(w->y() + w->height(), k.scrolled - list->viewport()->height() - 48);
    }
    EXPECT_GT(seen, list->viewport()->height() / 48);
    view.reset();
  }
}

}  // namespace
}  // namespace quarn::welcome
