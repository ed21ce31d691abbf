// The dump dialog's texts and option rules, offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <cstdlib>
#include <ctime>

#include "src/dialogs/dump_dialog.h"
#include "src/kit/icons.h"
#include "src/kit/theme.h"
#include "src/theme/apply.h"
#include "src/theme/kit_map.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"

namespace {

using namespace quarn::dump_dialog;
using std::chrono::milliseconds;

// The second argument counts the tables already finished and the third is the total. The line
// shows the table in progress, so one is added to the count, within limits: with 0 of 0 it still
// reads "table 1 of 1".
TEST(DumpDialogText, StatusLines) {
  // Right after the start nothing is listed yet.
  EXPECT_EQ(running_line("", 0, 0, 0, 0, milliseconds(0)), " · table 1 of 1 · 0 rows · 0 B · 0 µs");
  // Two finished tables make this the third; 2048 bytes are 2.0 KB and 1500 ms are 1.50 s.
  EXPECT_EQ(running_line("orders", 2, 5, 1234567, 2048, milliseconds(1500)),
            "orders · table 3 of 5 · 1,234,567 rows · 2.0 KB · 1.50 s");
  // With all five finished, adding one would give 6, so the number is held at the total.
  EXPECT_EQ(running_line("v", 5, 5, 0, 0, milliseconds(10)),
            "v · table 5 of 5 · 0 rows · 0 B · 10 ms");

  // The values after the path are tables, views, rows and bytes. With no views, that part of the
  // line is left out altogether, and a count of one takes the singular.
  quarn::core::dump::DumpSummary one{"/x.sql", 1, 0, 1, 100};
  EXPECT_EQ(done_line(one, milliseconds(250)), "Saved 1 table · 1 row · 100 B in 250 ms");
  // 5 << 20 is 5,242,880 bytes, shown as 5.0 MB. From a minute on, the time changes to minutes and
  // two-digit seconds: 61,000 ms is 1m 01s.
  quarn::core::dump::DumpSummary many{"/x.sql", 3, 1, 1500, 5 << 20};
  EXPECT_EQ(done_line(many, milliseconds(61000)),
            "Saved 3 tables, 1 view · 1,500 rows · 5.0 MB in 1m 01s");
  many.views = 2;
  EXPECT_EQ(done_line(many, milliseconds(2000)),
            "Saved 3 tables, 2 views · 1,500 rows · 5.0 MB in 2.00 s");

  // The message is all that failed_line gets, so its exact wording is what sets a cancelled run
  // apart from a failed one.
  EXPECT_EQ(failed_line("Dump cancelled"), "Stopped. No file was written.");
  EXPECT_EQ(failed_line("Couldn't write the dump file: No space left on device"),
            "Failed: Couldn't write the dump file: No space left on device (no file was written)");
}

TEST(DumpDialogText, SuggestedFile) {
  // The expected names hold a clock time, so the zone is fixed first; tzset makes the C library
  // take up the change.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::time_t at = 1735689600 + 13 * 3600 + 7 * 60;  // 2025-01-01 13:07 UTC
  EXPECT_EQ(suggested_file_name("shop", std::nullopt, at), "shop-20250101-1307.sql");
  EXPECT_EQ(suggested_file_name("shop", std::string("items"), at), "shop.items-20250101-1307.sql");
  // A dot inside the table's name becomes an underscore, while the database's own dot stays.
  EXPECT_EQ(suggested_file_name("my.db", std::string("sales.orders"), at),
            "my.db.sales_orders-20250101-1307.sql");
  const char* home = std::getenv("HOME");
  // Copied before the variable is changed, because setenv may invalidate what getenv returned.
  // Afterwards the pointer only serves to tell whether HOME was set.
  const std::string saved = home ? home : "";
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(suggested_folder(), "/home/someone");
  unsetenv("HOME");
  setenv("USERPROFILE", "/profile", 1);
  EXPECT_EQ(suggested_folder(), "/profile");
  unsetenv("USERPROFILE");
  EXPECT_EQ(suggested_folder(), ".");
  if (home) setenv("HOME", saved.c_str(), 1);
}

TEST(DumpDialogRows, StructureGovernsReplaceExisting) {
  quarn::kit::init_kit();
  quarn::theme::install_ui(quarn::theme::startup_ui(
      {}, nullptr, [] { return true; }, "JetBrains Mono"));
  quarn::theme::sync_component_theme();
  DumpDialog d("shop", std::string("items"), nullptr);
  d.resize(560, 300);
  d.show();
  auto* structure = d.findChild<QAbstractButton*>("dump-structure");
  auto* data = d.findChild<QAbstractButton*>("dump-data");
  auto* drop = d.findChild<QAbstractButton*>("dump-drop");
  auto* save = d.findChild<QAbstractButton*>("dump-save");
  ASSERT_TRUE(structure && data && drop && save);
  QTest::mouseClick(structure, Qt::LeftButton);
  EXPECT_FALSE(d.structure);
  EXPECT_FALSE(drop->isChecked());
  EXPECT_FALSE(drop->isEnabled());
  // The row shows off while structure is off, but the choice behind it is kept. That is how the
  // row comes back checked once structure is on again.
  EXPECT_TRUE(d.replace_existing);
  EXPECT_TRUE(save->isEnabled());
  QTest::mouseClick(data, Qt::LeftButton);
  // With structure and data both off there is nothing to write, so saving is barred.
  EXPECT_FALSE(save->isEnabled());
  d.save_dump();  // both off: nothing opens
  EXPECT_EQ(d.window()->findChild<QWidget*>("dump-file-dialog"), nullptr);
  EXPECT_FALSE(d.run().has_value());
  QTest::mouseClick(structure, Qt::LeftButton);
  EXPECT_TRUE(drop->isChecked());
  EXPECT_TRUE(drop->isEnabled());
  EXPECT_TRUE(save->isEnabled());
}

}  // namespace
