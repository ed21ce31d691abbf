// The backup view's decisions, without a window: start conditions, scope and
// option texts, typed passwords by connection, the restore request and its
// start button, history lines and "backup-ui.json".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "src/backup/view_state.h"

namespace {

using namespace quarn;
using backup::BackupViewState;
namespace fs = std::filesystem;

// Builds a preflight item with an empty second text and no fix, so that a test names only the
// status and, where it counts, the title.
core::PreflightItem item(core::PreflightStatus s, std::string title = "x") {
  return {std::move(title), "", s, core::PreflightFix::none};
}

TEST(BackupViewState, BlockersComeInOrderAndTheOverrideLiftsOnlyThePreflight) {
  BackupViewState v;
  // A default state lacks a connection and a scope, and both are reported, the connection first.
  // The missing preflight isn't mentioned yet: "Waiting for the preflight checks" appears below,
  // once a connection and a scope are set.
  EXPECT_EQ(backup::backup_start_blockers(v),
            (std::vector<std::string>{"Pick a connection", "Pick at least one database"}));
  v.scope_kind = backup::ScopeKind::Tables;
  EXPECT_EQ(backup::backup_start_blockers(v)[1], "Pick a database and at least one table");
  v.scope_kind = backup::ScopeKind::Everything;
  v.source_connection_id = "c1";
  v.mysqlsh.state = backup::MysqlShellLookup::State::NotFound;
  v.mysqlsh.message = "MySQL Shell (mysqlsh) was not found.";
  EXPECT_EQ(backup::backup_start_blockers(v),
            (std::vector<std::string>{"MySQL Shell (mysqlsh) was not found.",
                                      "Waiting for the preflight checks"}));
  v.mysqlsh.state = backup::MysqlShellLookup::State::Found;
  // Three items, two of them blocking: the message says 2, so the warning isn't counted.
  v.source_preflight = {item(core::PreflightStatus::blocking), item(core::PreflightStatus::warning),
                        item(core::PreflightStatus::blocking)};
  EXPECT_EQ(backup::backup_start_blockers(v),
            std::vector<std::string>{"Preflight found 2 blocking problems"});
  v.backup_override = true;
  EXPECT_TRUE(backup::backup_start_blockers(v).empty());
}

TEST(BackupViewState, ScopeSummaryAndEstimate) {
  BackupViewState v;
  // The fourth value is the size in bytes and the last one marks a system database. The sizes are
  // chosen so that a sum shows which entries went into it.
  v.source_databases = {{"shop", 3, 10, 1023, false},
                        {"mysql", 30, 10, 1 << 20, true},
                        {"crm", 1, 0, 150ull << 20, false}};
  v.scope_kind = backup::ScopeKind::Everything;
  auto s = backup::scope_summary(v);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->label, "Everything");
  // 1023 B of shop plus 150 MiB of crm. The 1 MiB of mysql is left out, since "Everything" doesn't
  // cover system databases.
  EXPECT_EQ(s->bytes, 1023u + (150ull << 20));
  v.scope_kind = backup::ScopeKind::Databases;
  EXPECT_FALSE(backup::scope_summary(v));
  EXPECT_EQ(backup::estimate_line(std::nullopt, core::DumpCompression::Zstd), "Nothing selected");
  v.selected_databases = {"shop"};
  // Zstd is estimated at a fifth of the size: 1023 / 5 = 204.6, shown as 204 B. Gzip below is
  // estimated at a quarter: 150 / 4 = 37.5 MB. The time reads 3.00 s in both cases, although the
  // sizes are far apart.
  EXPECT_EQ(backup::estimate_line(backup::scope_summary(v), core::DumpCompression::Zstd),
            "shop · 1023 B → ~204 B · ~3.00 s");
  // "gone" isn't among the source databases but still counts in the label, which follows the
  // selection and not the listing.
  v.selected_databases = {"crm", "gone", "shop"};
  EXPECT_EQ(backup::scope_summary(v)->label, "3 databases");
  v.selected_databases = {"crm"};
  EXPECT_EQ(backup::estimate_line(backup::scope_summary(v), core::DumpCompression::Gzip),
            "crm · 150 MB → ~37.5 MB · ~3.00 s");
  v.scope_kind = backup::ScopeKind::Tables;
  v.table_database = "shop";
  // A database without a chosen table is no scope yet, so there is no summary.
  EXPECT_FALSE(backup::scope_summary(v));
  v.selected_tables = {"orders"};
  EXPECT_EQ(backup::scope_summary(v)->label, "shop · 1 table");
}

TEST(BackupViewState, OptionsTextsClaimOnlyWhatRuns) {
  core::DumpOptions o;
  // No thread count is set in the options, so the 8 passed in is shown. Further down o.threads is
  // 4, and that value wins over the 8.
  EXPECT_EQ(backup::options_summary(o, 8), "zstd · 8 threads · consistent snapshot · checksums");
  // One processor still gives 2 threads. Zero isn't raised to that same minimum but gives 4.
  EXPECT_EQ(backup::auto_threads(1), 2u);
  EXPECT_EQ(backup::auto_threads(0), 4u);
  o.compression = core::DumpCompression::Gzip;
  o.consistent = false;
  o.checksum = false;
  o.content = core::DumpContent::DdlOnly;
  o.threads = 4;
  EXPECT_EQ(backup::options_summary(o, 8), "gzip · 4 threads · not consistent · schema only");
  EXPECT_EQ(backup::backup_promise(o), "Verification and a SHA-256 seal are included.");
  o.checksum = true;
  EXPECT_EQ(backup::backup_promise(o), "Checksums, verification and a SHA-256 seal are included.");

  BackupViewState v;
  core::DumpInfo d;
  d.has_checksums = true;
  d.databases.push_back({"shop"});
  v.restore_dump = d;
  // The sentence is put together from the steps that will run: "with checksums" depends on the
  // dump, the row comparison on the restore options. The two expectations below take these parts
  // away one after the other.
  EXPECT_EQ(backup::restore_ready_line(v, false),
            "Ready. The dump is re-verified, loaded with checksums, then row counts are "
            "compared.");
  v.restore_options.verify_row_counts = false;
  EXPECT_EQ(backup::restore_ready_line(v, false),
            "Ready. The dump is re-verified, loaded with checksums.");
  v.restore_dump->has_checksums = false;
  EXPECT_EQ(backup::restore_ready_line(v, false), "Ready. The dump is re-verified, loaded.");
  EXPECT_EQ(backup::restore_options_summary(v.restore_options, false),
            "no row check · indexes deferred: fulltext · binlog off");
}

TEST(BackupViewState, FolderNoteAndDestinationRule) {
  EXPECT_EQ(backup::folder_note(std::nullopt),
            "A new folder per run; it's named “.partial” until the dump is verified.");
  std::vector<core::PreflightItem> items{
      item(core::PreflightStatus::passed, "a"),
      item(core::PreflightStatus::blocking, "300 MB free on the destination disk"),
      item(core::PreflightStatus::passed, "9 GB free on the destination disk")};
  // Two items speak of the destination disk. The note takes the 300 MB one, which is the blocking
  // one and comes first, and puts its title before the fixed sentence.
  EXPECT_EQ(backup::folder_note(items),
            "300 MB free on the destination disk. A new folder per run; it's named “.partial” "
            "until the dump is verified.");
  EXPECT_TRUE(backup::destination_problem("dumps"));
  EXPECT_TRUE(backup::destination_problem(""));
  // The directory has a fixed name and is removed at the end, so "not-yet" is really absent when
  // it is checked. A missing folder under an existing one is accepted.
  const fs::path dir = fs::temp_directory_path() / "quarn-backup-state-test";
  fs::create_directories(dir);
  EXPECT_FALSE(backup::destination_problem(dir));
  EXPECT_FALSE(backup::destination_problem(dir / "not-yet"));
  // The temporary stream is closed at the end of this statement, so the file exists for the check
  // below. A path to a plain file gets the same title as a relative path.
  std::ofstream(dir / "file") << "x";
  auto p = backup::destination_problem(dir / "file");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "Choose an absolute folder for the backups");
  EXPECT_EQ(p->status, core::PreflightStatus::blocking);
  fs::remove_all(dir);
}

TEST(BackupViewState, TypedPasswordsBelongToTheirConnection) {
  BackupViewState v;
  // The last value is the stored password; here there is none, so the typed one can be used.
  // "stored" below differs only in that value and wins over the typed one.
  backup::PasswordFacts known{true, false, true, std::nullopt};
  v.typed_passwords["source"] = "s3cret";
  EXPECT_EQ(backup::form_password(v, "source", known), "s3cret");
  // Typed for the source: another connection has none.
  EXPECT_EQ(backup::form_password(v, "target", known), std::nullopt);
  EXPECT_TRUE(backup::password_field_shown(v, std::string("target"), known));
  // A stored one wins, and the field goes.
  backup::PasswordFacts stored{true, false, true, std::string("kept")};
  EXPECT_EQ(backup::form_password(v, "source", stored), "kept");
  EXPECT_FALSE(backup::password_field_shown(v, std::string("source"), stored));
  // The session's own password is for its own connection only.
  v.session_connection_id = "own";
  v.session_password = "session";
  EXPECT_EQ(backup::form_password(v, "own", known), "session");
  EXPECT_EQ(backup::form_password(v, "target", known), std::nullopt);
  backup::PasswordFacts saves{true, true, true, std::nullopt};
  // An empty string is a password to try, while nullopt means that none is known. The facts differ
  // from "known" only in the second value, and that turns the missing password into an empty one.
  EXPECT_EQ(backup::form_password(v, "target", saves), "");
  // Without a chosen connection there is nothing to type a password for, so the field stays away.
  EXPECT_FALSE(backup::password_field_shown(v, std::nullopt, known));
}

TEST(BackupViewState, RestoreRequestAndStartButton) {
  BackupViewState v;
  core::DumpInfo d;
  d.databases = {{"shop"}};
  d.complete = true;
  v.restore_dump = d;
  // The blanks around the name have to be cut off, and those inside "shop_2" would be the user's
  // own.
  v.rename_text = "  shop_2  ";
  auto o = backup::current_restore_options(v);
  EXPECT_EQ(o.rename_to, "shop_2");
  EXPECT_TRUE(o.schemas.empty());
  v.restore_dump->databases = {{"a"}, {"b"}, {"c"}};
  v.restore_selection = {"a", "b", "c"};
  // Selecting all three databases leaves the list empty, so an empty list stands for the whole
  // dump and not for nothing.
  EXPECT_TRUE(backup::current_restore_options(v).schemas.empty());
  v.restore_selection = {"c", "a"};
  // The names come out in the dump's order, a before c, and not in the order in which they were
  // written into the selection.
  EXPECT_EQ(backup::current_restore_options(v).schemas, (std::vector<std::string>{"a", "c"}));

  // A Production target under a new name: locked, but it overwrites nothing.
  core::RestoreReadiness r;
  r.unlock_expected = "Prod";
  // An empty result stands for a finished check, so the badge isn't decided by a missing one.
  v.target_preflight = backup::RestoreCheckResult{};
  auto look = backup::restore_start_look(v, r);
  EXPECT_EQ(look.label, "Restore");
  EXPECT_FALSE(look.danger);
  EXPECT_EQ(backup::target_badge(v, r).text, "LOCKED");
  r.unlocked = true;
  r.existing = {"shop"};
  v.restore_options.mode = core::RestoreMode::replace;
  // Replace mode with an existing database gives the dangerous look. The label changes to "Dry
  // Run" below even though mode and existing databases stay the same, so the dry run is decided
  // first.
  look = backup::restore_start_look(v, r);
  EXPECT_EQ(look.label, "Restore Over Existing");
  EXPECT_TRUE(look.danger);
  EXPECT_EQ(backup::target_badge(v, r).text, "EXISTS");
  v.restore_options.dry_run = true;
  EXPECT_EQ(backup::restore_start_look(v, r).label, "Dry Run");
  // A running check comes before every other badge tested here: "shop" still exists, yet the badge
  // no longer says so.
  v.target_check_running = true;
  EXPECT_EQ(backup::target_badge(v, r).text, "CHECKING");
}

TEST(BackupViewState, HistoryLines) {
  core::RunRecord r;
  r.kind = core::RunKind::Restore;
  r.status = core::RunStatus::Failed;
  r.scope = "shop";
  r.connection_name = "Local";
  r.target_schemas = {"a", "b"};
  r.started_at = "2024-05-01T12:34:56+02:00";
  r.path = "/d";
  EXPECT_EQ(backup::history_first_line(r), "shop → Local / a, b");
  // The time is taken as written: 12:34:56+02:00 becomes 12:34, without a change of time zone.
  // Without a message, the path ends the line although the run failed.
  EXPECT_EQ(backup::history_second_line(r), "2024-05-01 12:34  ·  /d");
  r.message = "boom";
  r.duration_ms = 1500;
  r.rows = 1234567;
  // 1500 ms reads 1.50 s and 1234567 rows read 1.2M. A failed run ends with its message in place
  // of the path; the same record as a success, below, shows the path again.
  EXPECT_EQ(backup::history_second_line(r), "2024-05-01 12:34 · 1.50 s · 1.2M rows  ·  boom");
  r.status = core::RunStatus::Succeeded;
  EXPECT_EQ(backup::history_second_line(r), "2024-05-01 12:34 · 1.50 s · 1.2M rows  ·  /d");
  EXPECT_EQ(backup::history_status_word(core::RunStatus::Cancelled), "Stopped");
  EXPECT_EQ(backup::short_timestamp("2024-05-01"), "2024-05-01");
  EXPECT_EQ(backup::short_timestamp("2024-05-01T12:34"), "2024-05-01 12:34");
  EXPECT_EQ(backup::short_timestamp(""), "");
  // The text is padded to seven characters so that the times line up: three blanks before "1.0s",
  // one before "125.0s". Seconds aren't turned into minutes.
  EXPECT_EQ(backup::log_time_text(std::chrono::milliseconds(1040)), "   1.0s");
  EXPECT_EQ(backup::log_time_text(std::chrono::seconds(125)), " 125.0s");
}

TEST(BackupViewState, BackupUiFile) {
  EXPECT_EQ(backup::backup_ui_text(fs::path("/t/dumps")), "{\n  \"folder\": \"/t/dumps\"\n}");
  EXPECT_EQ(backup::backup_ui_text(std::nullopt), "{\n  \"folder\": null\n}");
  EXPECT_EQ(backup::backup_ui_text(fs::path("/a\"b")), "{\n  \"folder\": \"/a\\\"b\"\n}");
  // The byte 0xff can't occur in UTF-8, so no JSON text can hold this path, and the result is
  // nullopt instead of an altered name.
  EXPECT_EQ(backup::backup_ui_text(fs::path(std::string("/a\xff"))), std::nullopt);
  // Each case is a file text and the folder expected from it. A "folder" nested in another value
  // is ignored, an array gives its first element, and a repeated key, a wrong type or text after
  // the object gives no folder at all.
  struct Case {
    const char* text;
    std::optional<std::string> folder;
  } cases[] = {
      {R"({"folder": "/x"})", "/x"},
      {R"(  {"other": [1, {"folder": 2}], "folder": "/x"})", "/x"},
      {R"(["/y"])", "/y"},
      {R"({"folder": null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"folder": 3})", std::nullopt},
      {R"({"folder": "/x", "folder": "/z"})", std::nullopt},
      {R"({"folder": "/x"} trailing)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = backup::parse_backup_ui(c.text);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.folder) << c.text;
  }
}

}  // namespace

namespace {

TEST(BackupViewState, PickerFilterHidesSystemDatabases) {
  quarn::backup::BackupViewState v;
  v.source_databases = {{"sales", 1, 0, 0, false},  {"Salaries", 1, 0, 0, false},
                        {"orders", 1, 0, 0, false}, {"mysql", 1, 0, 0, true},
                        {"sys", 1, 0, 0, true},     {"information_schema", 0, 0, 0, true}};
  // Runs visible_databases afresh at each call, so the result follows the filter text set just
  // before.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto* d : quarn::backup::visible_databases(v)) out.push_back(d->name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"sales", "Salaries", "orders"}));
  // Case doesn't matter: "SAL" finds "sales" and "Salaries", while "orders" drops out.
  v.filter_text = "SAL";
  EXPECT_EQ(names(), (std::vector<std::string>{"sales", "Salaries"}));
  // A system database stays hidden even when the filter spells its name in full.
  v.filter_text = "sys";
  EXPECT_TRUE(names().empty());
}

}  // namespace

namespace {

// The checks header speaks in sentences, one table or many, in the
// wording of the finished backup and restore.
TEST(BackupViewState, ChecksSummaryCountsTablesAndRows) {
  // The noun and the verb follow the total and not the failures: 1 failure of 3 reads "tables
  // differ", 1 of 1 reads "table differs". The row count is left out as soon as a table fails.
  const struct {
    bool restore;
    size_t total, failures;
    uint64_t rows;
    const char* text;
  } cases[] = {
      {false, 2, 0, 5, "2 tables · 5 rows recorded"},
      {false, 1, 0, 1, "1 table · 1 row recorded"},
      {true, 3, 0, 1230, "✓ 3 / 3 tables match the dump · 1,230 rows"},
      {true, 1, 0, 1, "✓ 1 / 1 table matches the dump · 1 row"},
      {true, 3, 1, 40, "1 of 3 tables differ from the dump"},
      {true, 1, 1, 40, "1 of 1 table differs from the dump"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quarn::backup::checks_summary(c.restore, c.total, c.failures, c.rows), c.text);
  }
}

}  // namespace
