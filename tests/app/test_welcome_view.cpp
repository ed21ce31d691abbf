// The connection manager's view on the offscreen platform: what its buttons
// do to the store, the credential store and the form.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <filesystem>

#include "core/platform/platform.h"
#include "core/store.h"
#include "src/kit/theme.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/welcome/welcome.h"
#include "tests/support/test_support.h"

namespace quarn::welcome {
namespace {

class WelcomeView : public testing::Test {
 protected:
  void SetUp() override {
    if (!theme::ui_installed()) {
      kit::init_kit();
      theme::install_ui(theme::startup_ui(
          {}, "dark", [] { return true; }, "monospace"));
      theme::sync_component_theme();
    }
    store = core::load_connection_store();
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

}  // namespace
}  // namespace quarn::welcome
