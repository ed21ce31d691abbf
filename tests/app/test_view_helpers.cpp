// Small helpers other views call: the editor's comment toggle per line, the
// connection form's environment options, the dragged connections' card.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QTest>

#include "core/platform/platform.h"
#include "core/store.h"
#include "src/kit/element.h"
#include "src/kit/masked_input.h"
#include "src/kit/theme.h"
#include "src/query/query_logic.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/welcome/model.h"
#include "src/welcome/welcome.h"
#include "src/welcome/welcome_list.h"
#include "tests/support/program_theme.h"
#include "tests/support/test_support.h"

namespace {

using namespace quarn;

void install_theme() { quarn::test::install_program_theme(); }

TEST(ViewHelpers, ToggleCommentLine) {
  struct Case {
    const char* line;
    bool uncomment;
    const char* out;
  };
  const Case cases[] = {
      {"  -- SELECT 1", true, "  SELECT 1"},
      {"--SELECT 1", true, "SELECT 1"},
      {"a -- b -- c", true, "a b -- c"},
      {"SELECT 1", true, "SELECT 1"},
      {"  SELECT 1", false, "--   SELECT 1"},
      {"   ", false, "   "},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query::toggle_comment_line(c.line, c.uncomment), c.out) << c.line;
  }
  // A block whose middle line is blank keeps it blank.
  const auto e = query::toggle_line_comments("a\n\nb", 0, 4, 0);
  EXPECT_EQ(e.text, "-- a\n\n-- b");
}

TEST(ViewHelpers, AMaskedInputHidesItsValue) {
  QWidget parent;
  auto* key = kit::new_input_entity_with_text("key", "sk-secret", "", true, &parent);
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  EXPECT_EQ(key->text(), "sk-secret");
  auto* model = kit::new_input_entity_with_text("model", "", "model id", false, &parent);
  EXPECT_EQ(model->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(model->placeholderText(), "model id");
  EXPECT_EQ(model->objectName(), "model");
}

TEST(ViewHelpers, DraggedRowsCardWidensWithItsLabel) {
  install_theme();
  std::vector<welcome::ConnectionConfig> cs(3);
  for (size_t i = 0; i < cs.size(); ++i) cs[i].id = "c" + std::to_string(i), cs[i].name = "n";
  const auto p = welcome::drag_payload(cs[1], {"c0", "c1", "c2"}, cs);
  EXPECT_EQ(p.label, "3 connections");
  const QPixmap short_card = welcome::drag_preview_render(welcome::DragPreview("a"));
  const QPixmap long_card = welcome::drag_preview_render(
      welcome::DragPreview(QString("A connection with a very long name, never cut short")));
  EXPECT_EQ(short_card.height(), long_card.height());
  EXPECT_GT(long_card.width(), short_card.width() + 200);
}

class EnvironmentOptions : public testing::Test {
 protected:
  void SetUp() override {
    install_theme();
    store = core::load_connection_store();
    core::wait_until_read(*store);
    view = std::make_unique<welcome::Welcome>(store);
    view->resize(1280, 820);
    view->show();
  }
  test::TempDataDir data;
  core::platform::MemoryCredentialStore credentials;
  std::shared_ptr<core::ConnectionStore> store;
  std::unique_ptr<welcome::Welcome> view;
};

TEST_F(EnvironmentOptions, ProductionIsDangerAndTurnsSafeModeOn) {
  view->open_connection_form(std::nullopt);
  for (const char* id : {"env-Local", "env-Dev", "env-Staging", "env-Production"}) {
    EXPECT_NE(view->findChild<QWidget*>(id), nullptr) << id;
  }
  auto* safe = view->findChild<QAbstractButton*>("t-safe");
  ASSERT_NE(safe, nullptr);
  if (safe->isChecked()) {
    safe->click();
    QApplication::processEvents();
  }
  ASSERT_FALSE(view->findChild<QAbstractButton*>("t-safe")->isChecked());
  const QColor plain = view->findChild<kit::Element*>("env-Production")->current_background();
  view->findChild<QAbstractButton*>("env-Production")->click();
  QApplication::processEvents();
  EXPECT_TRUE(view->findChild<QAbstractButton*>("t-safe")->isChecked());
  QColor danger = theme::ui_global().qcolor(theme::PaletteToken::Danger);
  danger.setAlphaF(0.22f);
  const QColor chosen = view->findChild<kit::Element*>("env-Production")->current_background();
  EXPECT_NE(chosen, plain);
  EXPECT_EQ(chosen.rgb(), danger.rgb());
  EXPECT_NEAR(chosen.alphaF(), 0.22, 0.01);
  // Another environment chosen: Production loses the colour.
  view->findChild<QAbstractButton*>("env-Staging")->click();
  QApplication::processEvents();
  EXPECT_NE(view->findChild<kit::Element*>("env-Production")->current_background().rgb(),
            danger.rgb());
}

}  // namespace
