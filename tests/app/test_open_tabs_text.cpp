// The stored tabs do not keep a large text beside the live tab that holds
// it, yet every write has every tab's text: one another tab's change
// brings about, and one after the tab has gone. A tab that lends its text
// is written from it without a copy, nothing is written when nothing
// changed, and a failed write leaves the old file whole and is told once.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <csignal>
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

// A tab that lends its text, as the query tab does, and counts the copies
// of it that it was asked for.
class LendingTab : public QWidget, public quarn::view_api::TabView {
 public:
  explicit LendingTab(std::string sql) : sql_(std::move(sql)) {}
  ~LendingTab() override { quarn::saved::keep_open_tab_text(this); }
  QWidget* widget() override { return this; }
  quarn::view_api::TabLook look() const override { return {}; }
  std::optional<quarn::core::TabSnapshot> snapshot() const override {
    ++copies;
    auto snap = snapshot_without_sql();
    snap->sql = sql_;
    return snap;
  }
  std::optional<quarn::core::TabSnapshot> snapshot_without_sql() const override {
    quarn::core::TabSnapshot snap;
    snap.title = "Lent";
    snap.cursor = sql_.size();
    snap.database = "db";
    return snap;
  }
  std::optional<std::string_view> lend_sql() const override { return std::string_view(sql_); }
  uint64_t snapshot_revision() const override { return revision_; }
  void set(std::string sql) {
    sql_ = std::move(sql);
    ++revision_;
  }
  // A change that leaves the stored form as it was.
  void touch() { ++revision_; }
  mutable int copies = 0;

 private:
  std::string sql_;
  uint64_t revision_ = 1;
};

const quarn::saved::OpenTabEntry& entry_of(const quarn::view_api::TabView* t) {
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

// The file's identity: each write renames a new file over it.
ino_t inode_of(const std::string& key) {
  struct stat st {};
  if (::stat(quarn::saved::tabs_file_path(key).c_str(), &st) != 0) return 0;
  return st.st_ino;
}

std::string large_text(char last) {
  std::string s;
  for (int i = 0; s.size() < 300 * 1024; ++i) {
    s += "SELECT '\"é\"\\\t日本', " + std::to_string(i) + ";\n";
  }
  return s + last;
}

TEST(OpenTabsText, ALendingTabIsWrittenFromItsOwnTextWithoutACopy) {
  quarn::test::TempDataDir data;
  quarn::saved::reset_open_tabs_store();
  auto tab = std::make_unique<LendingTab>(large_text('a'));
  auto blank = std::make_unique<LendingTab>(" \n\t ");
  quarn::saved::register_open_tab(tab.get(), "lend");
  quarn::saved::register_open_tab(blank.get(), "lend");
  quarn::saved::save_open_tabs("lend");
  EXPECT_EQ(stored("lend"), std::vector<std::string>{large_text('a')});
  const auto tabs = quarn::saved::read_stored_tabs("lend").tabs;
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].title, "Lent");
  EXPECT_EQ(tabs[0].database, "db");
  EXPECT_EQ(tabs[0].cursor, large_text('a').size());
  ASSERT_TRUE(entry_of(tab.get()).last_snapshot);
  EXPECT_TRUE(entry_of(tab.get()).last_snapshot->sql.empty());

  tab->set(large_text('b'));
  quarn::saved::save_open_tabs("lend");
  EXPECT_EQ(stored("lend"), std::vector<std::string>{large_text('b')});
  EXPECT_EQ(tab->copies, 0);

  // Typed on just before its window went: the change is still written.
  tab->set(large_text('c'));
  tab.reset();
  quarn::saved::save_open_tabs("lend");
  EXPECT_EQ(stored("lend"), std::vector<std::string>{large_text('c')});
  quarn::saved::reset_open_tabs_store();
}

TEST(OpenTabsText, NothingIsWrittenWhenTheTextIsAsStored) {
  quarn::test::TempDataDir data;
  quarn::saved::reset_open_tabs_store();
  auto tab = std::make_unique<LendingTab>(large_text('a'));
  quarn::saved::register_open_tab(tab.get(), "same");
  quarn::saved::save_open_tabs("same");
  const ino_t first = inode_of("same");
  ASSERT_NE(first, 0u);

  // A change of the revision alone, and a change undone.
  tab->touch();
  quarn::saved::save_open_tabs("same");
  EXPECT_EQ(inode_of("same"), first);
  tab->set(large_text('b'));
  tab->set(large_text('a'));
  quarn::saved::save_open_tabs("same");
  EXPECT_EQ(inode_of("same"), first);

  // Restored in a new run: the same text is not written again.
  quarn::saved::reset_open_tabs_store();
  ASSERT_EQ(quarn::saved::read_stored_tabs("same").tabs.size(), 1u);
  auto again = std::make_unique<LendingTab>(large_text('a'));
  quarn::saved::register_open_tab(again.get(), "same");
  quarn::saved::save_open_tabs("same");
  EXPECT_EQ(inode_of("same"), first);

  // A file changed behind the store's back, to the same size, is written.
  std::string bytes = quarn::test::read_file(quarn::saved::tabs_file_path("same"));
  bytes[bytes.size() / 2] = bytes[bytes.size() / 2] == 'x' ? 'y' : 'x';
  quarn::test::write_file(quarn::saved::tabs_file_path("same"), bytes);
  again->touch();
  quarn::saved::save_open_tabs("same");
  EXPECT_EQ(stored("same"), std::vector<std::string>{large_text('a')});

  const ino_t before = inode_of("same");
  again->set(large_text('z'));
  quarn::saved::save_open_tabs("same");
  EXPECT_NE(inode_of("same"), before);
  EXPECT_EQ(stored("same"), std::vector<std::string>{large_text('z')});
  quarn::saved::reset_open_tabs_store();
}

TEST(OpenTabsText, AFailedWriteKeepsTheOldFileAndIsToldOnce) {
  quarn::test::TempDataDir data;
  quarn::saved::reset_open_tabs_store();
  std::vector<std::string> notices;
  quarn::saved::set_open_tabs_notice([&](const std::string& n) { notices.push_back(n); });
  auto tab = std::make_unique<LendingTab>("SELECT 1");
  quarn::saved::register_open_tab(tab.get(), "full-disk");
  quarn::saved::save_open_tabs("full-disk");
  const std::string old = quarn::test::read_file(quarn::saved::tabs_file_path("full-disk"));
  ASSERT_FALSE(old.empty());

  // The file size limit stands in for a full disk.
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  auto* const was_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = was;
  small.rlim_cur = 100 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  tab->set(large_text('a'));
  quarn::saved::save_open_tabs("full-disk");
  tab->set(large_text('b'));
  quarn::saved::save_open_tabs("full-disk");
  setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, was_handler);
  EXPECT_EQ(quarn::test::read_file(quarn::saved::tabs_file_path("full-disk")), old);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("Couldn't save ", 0), 0u) << notices[0];
  EXPECT_TRUE(quarn::test::list_dir(quarn::saved::tabs_file_path("full-disk").parent_path(),
                                    "full-disk.tmp")
                  .empty());

  // The next save tries again.
  quarn::saved::save_open_tabs("full-disk");
  EXPECT_EQ(stored("full-disk"), std::vector<std::string>{large_text('b')});

  // A file that could not be read is never written over.
  const auto fifo = quarn::saved::tabs_file_path("unread");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(quarn::saved::read_stored_tabs("unread").notice);
  auto other = std::make_unique<LendingTab>("SELECT 2");
  quarn::saved::register_open_tab(other.get(), "unread");
  quarn::saved::save_open_tabs("unread");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  // And the save that did not happen says so.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].rfind("Couldn't save " + fifo.string(), 0), 0u) << notices[1];
  quarn::saved::set_open_tabs_notice({});
  quarn::saved::reset_open_tabs_store();
}

// What a connect says of a tabs file it could not use names what became of
// the file: kept aside (and where), left as it is because it could not be
// read, or left as it is because no copy could be made. A save refused then
// says so, and the tab's text stays in its entry for the next save.
TEST(OpenTabsText, AStoredTabsNoticeSaysWhatBecameOfTheFile) {
  quarn::test::TempDataDir data;
  quarn::saved::reset_open_tabs_store();
  std::vector<std::string> notices;
  quarn::saved::set_open_tabs_notice([&](const std::string& n) { notices.push_back(n); });
  const auto path = [](const char* key) { return quarn::saved::tabs_file_path(key); };
  std::filesystem::create_directories(path("x").parent_path());
  quarn::test::write_file(path("broken"), "{\"tabs\": [");
  ASSERT_EQ(::mkfifo(path("unreadable").c_str(), 0600), 0);
  // Larger than the file size limit set below: its copy can't be made.
  quarn::test::write_file(path("big"), "{\"tabs\": [" + std::string(200 * 1024, ' '));

  const auto broken = quarn::saved::read_stored_tabs("broken");
  ASSERT_TRUE(broken.notice);
  ASSERT_TRUE(broken.kept_aside);
  EXPECT_FALSE(broken.unreadable);
  EXPECT_EQ(quarn::test::read_file(*broken.kept_aside), "{\"tabs\": [");
  EXPECT_EQ(quarn::saved::stored_tabs_sentence(broken),
            "Stored tabs couldn't be read; the file was kept aside as " +
                broken.kept_aside->filename().string() + ".");

  const auto unreadable = quarn::saved::read_stored_tabs("unreadable");
  ASSERT_TRUE(unreadable.notice);
  EXPECT_FALSE(unreadable.kept_aside);
  EXPECT_TRUE(unreadable.unreadable);
  EXPECT_EQ(quarn::saved::stored_tabs_sentence(unreadable),
            "Stored tabs couldn't be read; the file is left as it is, and the tabs open now "
            "aren't saved over it.");

  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  auto* const was_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = was;
  small.rlim_cur = 100 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto big = quarn::saved::read_stored_tabs("big");
  setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, was_handler);
  ASSERT_TRUE(big.notice);
  EXPECT_FALSE(big.kept_aside);
  EXPECT_FALSE(big.unreadable);
  EXPECT_EQ(quarn::saved::stored_tabs_sentence(big),
            "Stored tabs couldn't be read, and the file couldn't be kept aside; it is left as it "
            "is.");

  // The save over the file that couldn't be read is refused, and says so.
  auto tab = std::make_unique<Tab>("SELECT 'kept'");
  quarn::saved::register_open_tab(tab.get(), "unreadable");
  quarn::saved::save_open_tabs("unreadable");
  EXPECT_TRUE(std::filesystem::is_fifo(path("unreadable")));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("Couldn't save " + path("unreadable").string(), 0), 0u) << notices[0];
  EXPECT_TRUE(notices[0].ends_with(". The tabs keep their text; the next save tries again."))
      << notices[0];
  ASSERT_TRUE(entry_of(tab.get()).last_snapshot);
  EXPECT_EQ(entry_of(tab.get()).last_snapshot->sql, "SELECT 'kept'");
  quarn::saved::set_open_tabs_notice({});
  quarn::saved::reset_open_tabs_store();
}

// A connection id far longer than a file name (an imported file's) still
// stores its tabs, under a name the file system takes, and reads them back.
TEST(OpenTabsText, ATabsKeyLongerThanAFileNameStillStoresItsTabs) {
  quarn::test::TempDataDir data;
  quarn::saved::reset_open_tabs_store();
  std::vector<std::string> notices;
  quarn::saved::set_open_tabs_notice([&](const std::string& n) { notices.push_back(n); });
  const std::string key(5000, 'c');
  auto tab = std::make_unique<Tab>("SELECT 'typed'");
  quarn::saved::register_open_tab(tab.get(), key);
  EXPECT_FALSE(quarn::saved::read_stored_tabs(key).notice);
  quarn::saved::save_open_tabs(key);
  EXPECT_TRUE(notices.empty()) << notices.front();
  EXPECT_TRUE(std::filesystem::is_regular_file(quarn::saved::tabs_file_path(key)));
  EXPECT_EQ(stored(key), std::vector<std::string>{"SELECT 'typed'"});
  EXPECT_FALSE(quarn::saved::read_stored_tabs(key).notice);
  quarn::saved::set_open_tabs_notice({});
  quarn::saved::reset_open_tabs_store();
}

// The autosave does not wait for the disk: its write lands by itself, the
// next pass takes the outcome, a save asked for at once (a tab that goes,
// the quit) waits for the write in flight, and a rename that fails on the
// write's own thread is told once and leaves no temporary.
TEST(OpenTabsText, TheAutosaveLandsWithoutWaitingAndTellsAFailureOnce) {
  quarn::test::TempDataDir data;
  quarn::saved::reset_open_tabs_store();
  std::vector<std::string> notices;
  quarn::saved::set_open_tabs_notice([&](const std::string& n) { notices.push_back(n); });
  auto tab = std::make_unique<LendingTab>("SELECT 1");
  quarn::saved::register_open_tab(tab.get(), "later");
  quarn::saved::autosave_open_tabs();
  QTRY_VERIFY_WITH_TIMEOUT(stored("later") == std::vector<std::string>{"SELECT 1"}, 20000);

  tab->set(large_text('c'));
  quarn::saved::autosave_open_tabs();
  quarn::saved::save_all_open_tabs();
  EXPECT_EQ(stored("later"), std::vector<std::string>{large_text('c')});
  // Nothing changed since: nothing is written.
  const auto path = quarn::saved::tabs_file_path("later");
  const auto written_at = std::filesystem::last_write_time(path);
  tab->touch();
  quarn::saved::autosave_open_tabs();
  quarn::saved::save_all_open_tabs();
  EXPECT_EQ(std::filesystem::last_write_time(path), written_at);

  // The file turned into a folder: the fill succeeds beside it, the rename
  // fails on the write's thread.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  tab->set("SELECT 3");
  quarn::saved::autosave_open_tabs();
  quarn::saved::save_all_open_tabs();
  quarn::saved::autosave_open_tabs();
  quarn::saved::save_all_open_tabs();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("Couldn't save " + path.string() + ": ", 0), 0u) << notices[0];
  EXPECT_TRUE(quarn::test::list_dir(path.parent_path(), "later.tmp").empty());

  // Once it can be written again, it is.
  std::filesystem::remove(path);
  quarn::saved::autosave_open_tabs();
  QTRY_VERIFY_WITH_TIMEOUT(stored("later") == std::vector<std::string>{"SELECT 3"}, 20000);
  quarn::saved::set_open_tabs_notice({});
  quarn::saved::reset_open_tabs_store();
}

}  // namespace
