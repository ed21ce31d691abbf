// Toasts and the completion popup on the offscreen platform: where a toast
// stacks, which presses it takes, how a long text fits, and what a
// completion row says of its kind.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QKeySequence>
#include <QListWidgetItem>
#include <QMenu>
#include <QWidget>
#include <memory>

#include "src/kit/menu.h"
#include "src/kit/overlay.h"
#include "src/kit/theme.h"
#include "src/query/completion.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "support/program_theme.h"

namespace {

using namespace quarn;

class KitPopups : public testing::Test {
 protected:
  void SetUp() override {
    quarn::test::install_program_theme("light");
    host = std::make_unique<QWidget>();
    host->resize(900, 600);
    host->show();
  }
  std::unique_ptr<QWidget> host;
};

// An "&" in a menu's texts (a heading, an item, a submenu, a table named
// "a&b") is shown as it stands, never turned into a shortcut marker.
TEST_F(KitPopups, MenuTextsShowTheirAmpersands) {
  kit::PopupMenu menu(host.get());
  kit::MenuEntry heading;
  heading.label = "Free & private (runs on this machine)";
  heading.disabled = true;
  kit::MenuEntry item;
  item.label = "Open a&b";
  item.shortcut = "Ctrl+O";
  kit::MenuEntry sub;
  sub.kind = kit::MenuEntry::Kind::Submenu;
  sub.label = "Copy & Paste";
  sub.submenu = {item};
  menu.add_entries({heading, item, sub});
  const auto actions = menu.actions();
  ASSERT_EQ(actions.size(), 3);
  const QString want[] = {"Free & private (runs on this machine)", "Open a&b", "Copy & Paste"};
  for (int i = 0; i < 3; ++i) {
    const QString text = actions[i]->text().section('\t', 0, 0);
    SCOPED_TRACE(text.toStdString());
    EXPECT_TRUE(QKeySequence::mnemonic(text).isEmpty());
    // What a menu draws: "&&" as one "&", a lone "&" dropped.
    QString drawn;
    for (int k = 0; k < text.size(); ++k) {
      if (text[k] == '&' && k + 1 < text.size()) ++k;
      drawn += text[k];
    }
    EXPECT_EQ(drawn, want[i]);
  }
}

// A menu that belongs to a row whose sheet makes everything see-through, and
// that was polished with that row while closed, opens opaque and in the size
// its own rules give it.
TEST_F(KitPopups, AMenuPolishedClosedOpensOpaqueAtItsStyledSize) {
  auto* row = new QWidget(host.get());
  row->setStyleSheet("* { background: transparent; }");
  row->setGeometry(0, 0, 900, 40);
  auto* menu = new kit::PopupMenu(row);
  kit::MenuEntry item;
  item.label = "Copy Row as INSERT";
  item.shortcut = "Ctrl+Shift+C";
  menu->add_entries({item, item, item});
  row->show();
  ASSERT_TRUE(menu->testAttribute(Qt::WA_WState_Polished));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    menu->popup(host->mapToGlobal(QPoint(20, 20)));
    QApplication::processEvents();
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->size(), menu->sizeHint());
    const QImage shot = menu->grab().toImage();
    EXPECT_EQ(qAlpha(shot.pixel(shot.width() / 2, shot.height() / 2)), 255);
    menu->hide();
  }
}

// Below a caption bar the window marks as its own, at the top otherwise.
TEST_F(KitPopups, ToastsStackBelowTheCaptionBar) {
  kit::Toast* plain = kit::show_toast(host.get(), "First", 60000);
  EXPECT_EQ(plain->y(), 12);
  plain->close();
  auto* caption = new QWidget(host.get());
  caption->setGeometry(0, 0, 900, 38);
  caption->show();
  kit::stack_toasts_below(caption);
  kit::Toast* a = kit::show_toast(host.get(), "Copied 3 values", 60000);
  kit::Toast* b = kit::show_toast(host.get(), "CREATE statement copied", 60000);
  EXPECT_GE(a->y(), caption->geometry().bottom() + 1);
  EXPECT_GE(b->y(), a->geometry().bottom() + 1);
  EXPECT_EQ(a->geometry().right(), b->geometry().right());
}

// A press on a corner outside the rounded box reaches what is under it; one
// inside closes the toast.
TEST_F(KitPopups, OnlyTheToastsOwnBoxTakesPresses) {
  auto* under = new QWidget(host.get());
  under->setGeometry(host->rect());
  under->show();
  kit::Toast* t = kit::show_toast(host.get(), "No SLEEP() query to kill", 60000);
  QApplication::processEvents();
  const QRect r = t->geometry();
  for (const QPoint corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
    EXPECT_EQ(host->childAt(corner), under) << corner.x() << "," << corner.y();
  }
  EXPECT_EQ(host->childAt(r.center()), t);
  EXPECT_EQ(host->childAt(QPoint(r.left() + 10, r.center().y())), t);
}

// A text longer than a toast is wide wraps onto more lines; a short one
// keeps one line.
TEST_F(KitPopups, ALongToastTextWrapsInsteadOfBeingCut) {
  kit::Toast shorter(host.get(), "Saved");
  kit::Toast longer(host.get(),
                    "Backup & restore run through MySQL Shell: MySQL only for now (PostgreSQL "
                    "isn't supported yet).");
  EXPECT_LE(longer.sizeHint().width(), 420);
  EXPECT_GT(longer.sizeHint().height(), shorter.sizeHint().height() + 10);
  EXPECT_LT(shorter.sizeHint().width(), 200);
}

// Each row tells its kind: painted at its right, and in what a reader hears.
// A detail that only repeats the kind is not said twice.
TEST_F(KitPopups, CompletionRowsTellTheirKind) {
  query::CompletionPopup popup(host.get());
  auto item = [](const char* label, int kind, std::optional<std::string> detail = {}) {
    query::CompletionItem i;
    i.label = label;
    i.kind = kind;
    i.detail = std::move(detail);
    return i;
  };
  popup.show_items({item("orders", 22), item("total", 5, "integer"), item("SELECT", 14),
                    item("shop", 9, "database"), item("o", 6, "orders"), item("count(*)", 3),
                    item("o ON o.id = l.order_id", 15)},
                   QPoint(10, 10));
  const std::pair<const char*, const char*> want[] = {
      {"orders", "orders, table"},
      {"total   integer", "total   integer, column"},
      {"SELECT", "SELECT, keyword"},
      {"shop", "shop, database"},
      {"o   orders", "o   orders, qualifier"},
      {"count(*)", "count(*), function"},
      {"o ON o.id = l.order_id", "o ON o.id = l.order_id, join"}};
  ASSERT_EQ(popup.count(), static_cast<int>(std::size(want)));
  for (int i = 0; i < popup.count(); ++i) {
    EXPECT_EQ(popup.item(i)->text(), want[i].first);
    EXPECT_EQ(popup.item(i)->data(Qt::AccessibleTextRole).toString(), want[i].second);
  }
  // Wide enough for the longest row and its kind.
  const QFontMetrics fm(popup.font());
  EXPECT_GT(popup.width(),
            fm.horizontalAdvance("o ON o.id = l.order_id") + fm.horizontalAdvance("join"));
}

}  // namespace
