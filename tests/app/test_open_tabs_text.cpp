// The stored tabs do not keep a large text beside the live tab that holds
// it, yet every write has every tab's text: one another tab's change
// brings about, and one after the tab has gone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <memory>
#include <string>

#include "core/records/tabs.h"
#include "src/view_api/open_tabs.h"
#include "src/view_api/tab_view.h"
#include "support/test_support.h"

namespace {

// A tab that is only its stored form; it gives its text as it goes, as the
// query tab does.
class Tab : public QWidget, public quarn::view_api::TabView {
 public:
  explicit Tab(std::string sql) {
    snap_.sql = std::move(sql);
    snap_.title = "Query";
  }
  ~Tab() override { quarn::saved::keep_open_tab_text(this); }
  QWidget* widget() override { return this; }
  quarn::view_api::TabLook look() const override { return {}; }
  std::optional<quarn::core::TabSnapshot> snapshot() const override { return snap_; }
  uint64_t snapshot_revision() const override { return revision_; }
  void type(char c) {
    snap_.sql += c;
    ++revision_;
  }

 private:
  quarn::core::TabSnapshot snap_;
  uint64_t revision_ = 1;
};

const quarn::saved::OpenTabEntry& entry_of(const Tab* t) {
  for (const auto& e : quarn::saved::open_tabs_registry()) {
    if (e.tab_id == t) return e;
  }
  static const quarn::saved::OpenTabEntry none;
  return none;
}

// The stored sql texts of the key, in order.
std::vector<std::string> stored(const std::string& key) {
  std::vector<std::string> out;
  for (const auto& t : quarn::saved::read_stored_tabs(key).tabs) out.push_back(t.sql);
  return out;
}

TEST(OpenTabsText, ALargeWrittenTextIsHeldByItsTabAloneAndStillWritten) {
  quarn::test::TempDataDir data;
  quarn::saved::reset_open_tabs_store();
  const std::string large(300 * 1024, 'x');
  auto big = std::make_unique<Tab>("SELECT '" + large + "'");
  auto small = std::make_unique<Tab>("SELECT 1");
  quarn::saved::register_open_tab(big.get(), "k");
  quarn::saved::register_open_tab(small.get(), "k");
  quarn::saved::save_open_tabs("k");
  EXPECT_EQ(stored("k"), (std::vector<std::string>{"SELECT '" + large + "'", "SELECT 1"}));
  // Written: the large text is the tab's alone now; the small one is kept.
  ASSERT_TRUE(entry_of(big.get()).last_snapshot);
  EXPECT_TRUE(entry_of(big.get()).last_snapshot->sql.empty());
  EXPECT_EQ(entry_of(small.get()).last_snapshot->sql, "SELECT 1");

  // Another tab's change writes the large text again, taken from its tab.
  small->type('2');
  quarn::saved::save_open_tabs("k");
  EXPECT_EQ(stored("k"), (std::vector<std::string>{"SELECT '" + large + "'", "SELECT 12"}));

  // The tab gone (its window closed, not the tab), its text stays stored.
  big.reset();
  small->type('3');
  quarn::saved::save_open_tabs("k");
  EXPECT_EQ(stored("k"), (std::vector<std::string>{"SELECT '" + large + "'", "SELECT 123"}));
  quarn::saved::reset_open_tabs_store();
}

}  // namespace
