// Restore planning and the small dump helpers: names, readiness, versions,
// server identity and the temporary database of a Replace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/backup/preflight.h"
#include "core/backup/restore_plan.h"
#include "core/backup/shell.h"
#include "core/backup/verify.h"

namespace {

using namespace quarn::core;

// Pins the planning rules behind a restore by handing plain values to one function at a time and
// comparing the exact name, list or message that comes back, so a reworded message fails here too.
// The readiness cases start from ordinary(), an input with nothing to complain about, and change a
// few fields, so that the blockers and warnings that appear come from those fields. Blockers
// decide whether a restore is ready; warnings leave it ready. Fields set in one step stay set for
// the next until the input is made anew, so the order of steps inside a test matters.
TEST(BackupPlan, DatabaseNames) {
  std::string multi;
  // This makes 64 characters in 128 bytes. It has to be valid, which shows that the limit of 64
  // counts characters; one more x makes 65 and is refused.
  for (int i = 0; i < 64; ++i) multi += "\xC3\xA9";  // é, two bytes each
  struct Case {
    std::string name;
    bool valid;
  };
  // The NUL case passes its length of 3, since a plain literal would end at the NUL and test just
  // "a". The bytes C2 A0 are a no-break space, so blanks at the ends are refused beyond ASCII too,
  // while a blank inside a name is fine.
  for (const auto& c : std::vector<Case>{{"", false},
                                         {std::string(65, 'a'), false},
                                         {std::string(64, 'a'), true},
                                         {multi, true},
                                         {multi + "x", false},
                                         {"a.b", false},
                                         {"a/b", false},
                                         {"a\\b", false},
                                         {std::string("a\0b", 3), false},
                                         {" lead", false},
                                         {"trail\xC2\xA0", false},
                                         {"my db", true}}) {
    EXPECT_EQ(is_valid_database_name(c.name), c.valid) << c.name;
  }
}

TEST(BackupPlan, RestoredNames) {
  EXPECT_EQ(restored_schema_name("orders", "20250101", {}), "orders_restored_20250101");
  // Taken names are compared without regard to case, so the upper-case entry blocks the lower-case
  // candidate and the counter starts at 2.
  EXPECT_EQ(restored_schema_name("orders", "20250101", {"ORDERS_RESTORED_20250101"}),
            "orders_restored_20250101_2");
  EXPECT_EQ(restored_schema_name("orders", "20250101",
                                 {"ORDERS_RESTORED_20250101", "orders_restored_20250101_2"}),
            "orders_restored_20250101_3");
  // The ending _restored_20250101 takes 18 characters, and 43 kept from the name make 61. That
  // leaves three below the limit of 64, room for a counter such as _2 or _12.
  const std::string fifty(50, 'n');
  EXPECT_EQ(restored_schema_name(fifty, "20250101", {}),
            std::string(43, 'n') + "_restored_20250101");
  // With a stamp of 51 characters the ending alone fills the 61, so no character of "orders" is
  // kept and the result begins with the underscore.
  EXPECT_EQ(restored_schema_name("orders", std::string(51, 's'), {}),
            "_restored_" + std::string(51, 's'));
  // Characters, not bytes, are kept; none is cut in half.
  std::string multi;
  for (int i = 0; i < 50; ++i) multi += "\xC3\xA9";
  const std::string r = restored_schema_name(multi, "20250101", {});
  // 43 two-byte characters and 18 ASCII ones give 104 bytes but 61 characters, so the name still
  // passes the check below.
  EXPECT_EQ(r.size(), 43u * 2 + 18);
  EXPECT_TRUE(is_valid_database_name(r));
}

// Builds the input that gives neither blockers nor warnings: preflight is done with nothing
// blocking, and the target shop_copy is not among the server's databases. Call it again for a new
// situation; fields changed earlier would otherwise carry over.
RestoreReadinessInput ordinary() {
  RestoreReadinessInput in;
  in.preflight = PreflightProgress::done(0);
  in.connection_name = "Target";
  in.dump_databases = {"shop"};
  in.targets = {"shop_copy"};
  in.server_databases = {"other"};
  return in;
}

TEST(BackupPlan, ReadinessOfAnOrdinaryRestore) {
  auto r = restore_readiness(ordinary());
  EXPECT_TRUE(r.ready);
  EXPECT_TRUE(r.blockers.empty());
  EXPECT_TRUE(r.warnings.empty());

  // An input left at its defaults trips two checks at once. The comparison covers their order as
  // well: the empty selection comes before the preflight that was not run.
  RestoreReadinessInput in;
  r = restore_readiness(in);
  EXPECT_EQ(r.blockers,
            (std::vector<std::string>{"Nothing to restore: the dump has no databases selected.",
                                      "Run the preflight checks first."}));
  EXPECT_FALSE(r.ready);

  in = ordinary();
  in.preflight = PreflightProgress::done(1);
  EXPECT_EQ(restore_readiness(in).blockers,
            (std::vector<std::string>{"Preflight found 1 blocking problem. Fix it or override."}));
  in.preflight = PreflightProgress::done(2);
  // The override moves the problems from the blockers to the warnings and keeps their count, so
  // the user still sees what was passed over.
  in.preflight_override = true;
  r = restore_readiness(in);
  EXPECT_TRUE(r.ready);
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{"Preflight overridden with 2 blocking problems."}));
  // The override from the step above is still set, so this shows that it does not reach checks
  // that are still running: there is no result yet to override.
  in.preflight = {PreflightProgress::State::running, 0};
  EXPECT_EQ(restore_readiness(in).blockers,
            (std::vector<std::string>{"Preflight checks are running…"}));

  in = ordinary();
  // Just the bad name is reported; "ok" beside it adds no message. The incomplete dump is a
  // separate blocker and comes second.
  in.targets = {"bad.name", "ok"};
  in.dump_complete = false;
  EXPECT_EQ(restore_readiness(in).blockers,
            (std::vector<std::string>{
                "“bad.name” is not a valid database name (1–64 characters, no / \\ or .).",
                "The dump is incomplete (unfinished or failed verification). Restoring it needs "
                "the explicit override."}));
  in.targets = {"ok"};
  in.allow_incomplete = true;
  r = restore_readiness(in);
  EXPECT_TRUE(r.ready);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "Restoring an incomplete dump: some tables or rows may be missing."}));
}

// A dump that lost its seal needs the same override as an incomplete one;
// the override answers both. MySQL Shell's own dump, which never had one,
// restores with a notice.
TEST(BackupPlan, AnUnsealedDumpNeedsTheOverride) {
  const std::string unsealed(kUnsealedDump), lost(kSealLost), missing(kSealMissing);
  const std::string warning =
      "Restoring an unsealed dump: its files can't be checked against the backup's SHA-256 "
      "record.";
  const std::string notice =
      "Written outside Quarn: this dump's files can't be checked against a seal. MySQL Shell "
      "checks its checksums while loading.";
  const std::string incomplete =
      "The dump is incomplete (unfinished or failed verification). Restoring it needs the "
      "explicit override.";
  // One row holds the reason why the dump has no seal (nullopt for a sealed one), whether it is
  // complete, whether the override is given, and the two lists expected from that.
  struct Case {
    std::optional<std::string> unsealed;
    bool complete;
    bool allow;
    std::vector<std::string> blockers;
    std::vector<std::string> warnings;
  };
  // A lost or missing seal blocks without the override and becomes a warning with it. The unsealed
  // dump keeps the same notice either way. When a dump is incomplete too, the message about that
  // comes first in both lists.
  const Case cases[] = {
      {std::nullopt, true, false, {}, {}},
      {unsealed, true, false, {}, {notice}},
      {unsealed, true, true, {}, {notice}},
      {lost,
       true,
       false,
       {"The dump failed verification (@.quarn-manifest.json is missing: the backup history "
        "records this dump as sealed). Restoring it needs the explicit override."},
       {}},
      {missing,
       true,
       false,
       {"The dump failed verification (@.quarn-manifest.json is missing: Quarn wrote this dump "
        "and seals every dump it finishes). Restoring it needs the explicit override."},
       {}},
      {lost, true, true, {}, {warning}},
      {missing, true, true, {}, {warning}},
      {unsealed, false, false, {incomplete}, {notice}},
      {unsealed,
       false,
       true,
       {},
       {"Restoring an incomplete dump: some tables or rows may be missing.", notice}},
      {lost,
       false,
       false,
       {incomplete,
        "The dump failed verification (@.quarn-manifest.json is missing: the backup history "
        "records this dump as sealed). Restoring it needs the explicit override."},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unsealed.value_or("sealed") + (c.complete ? ", complete" : ", incomplete") +
                 (c.allow ? ", overridden" : ""));
    auto in = ordinary();
    in.unsealed = c.unsealed;
    in.dump_complete = c.complete;
    in.allow_incomplete = c.allow;
    const auto r = restore_readiness(in);
    EXPECT_EQ(r.blockers, c.blockers);
    EXPECT_EQ(r.warnings, c.warnings);
    // Ready has to mean exactly that no blocker is left; the rows with a notice or warning alone
    // must still be ready.
    EXPECT_EQ(r.ready, c.blockers.empty());
  }
  auto in = ordinary();
  in.unsealed = unsealed;
  // Without checksums in the dump the second sentence of the notice changes, since MySQL Shell
  // then has nothing to compare while loading.
  in.dump_checksums = false;
  EXPECT_EQ(restore_readiness(in).warnings,
            (std::vector<std::string>{
                "Written outside Quarn: this dump's files can't be checked against a seal. It "
                "holds no checksums either."}));
}

// The DEFINER clauses of definition files, with what each one defines;
// quoted text and CURRENT_USER define nothing to check.
TEST(BackupPlan, DefinersInDefinitionFiles) {
  struct Case {
    const char* sql;
    std::vector<DefinedObject> want;
  };
  // Names come back unquoted and without their schema: `shop`.`p``q` gives p`q, as a doubled
  // backtick stands for one. The DEFINER inside the string literal must add no entry, nor may it
  // hide the EVENT after it. Keywords match in lower case, and an account without quotes is read
  // as well.
  const Case cases[] = {
      {"CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW "
       "`customer_totals` AS select 1;\n",
       {{"view", "customer_totals", "root", "localhost"}}},
      {"CREATE DEFINER = 'app'@'10.0.%' PROCEDURE `shop`.`p``q`() BEGIN SELECT 'DEFINER=`x`@`y` "
       "VIEW v'; END;;\nCREATE DEFINER=`b`@`%` EVENT IF NOT EXISTS `e1` ON SCHEDULE EVERY 1 DAY "
       "DO SELECT 1;",
       {{"procedure", "p`q", "app", "10.0.%"}, {"event", "e1", "b", "%"}}},
      {"CREATE DEFINER=CURRENT_USER VIEW v AS SELECT 1; CREATE definer=sample@localhost "
       "trigger t_ins BEFORE INSERT ON t FOR EACH ROW SET @a = 1;",
       {{"trigger", "t_ins", "sample", "localhost"}}},
      {"CREATE TABLE `definer` (`definer` INT);", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(definers_in_sql(c.sql), c.want);
  }
  // The host of v2 is written in capitals on purpose: hosts are compared without regard to case,
  // so v2 counts as sample's own.
  DumpSummary dump;
  dump.databases.push_back({.name = "shop",
                            .defined = {{"view", "v1", "root", "localhost"},
                                        {"view", "v2", "sample", "LOCALHOST"},
                                        {"procedure", "p", "root", "localhost"}}});
  EXPECT_EQ(foreign_definer_objects(dump, "sample", "localhost"),
            (std::vector<std::string>{"`shop`.`v1`", "`shop`.`p`"}));
  // The same dump seen by the other account: v1 and p are now its own and v2 is left as the
  // foreign one.
  EXPECT_EQ(foreign_definer_objects(dump, "root", "localhost"),
            std::vector<std::string>{"`shop`.`v2`"});
}

TEST(BackupPlan, ProtectedTargets) {
  auto in = ordinary();
  in.environment = Environment::Production;
  // The name and the typed text carry different blanks, and both are trimmed before they are
  // compared. Case still counts, as "prod db" shows further down.
  in.connection_name = " Prod DB ";
  in.typed_unlock = "  Prod DB ";
  auto r = restore_readiness(in);
  EXPECT_TRUE(r.unlocked);
  EXPECT_EQ(r.unlock_expected, "Prod DB");
  EXPECT_TRUE(r.ready);
  in.typed_unlock = "prod db";
  r = restore_readiness(in);
  EXPECT_FALSE(r.unlocked);
  EXPECT_EQ(r.blockers, (std::vector<std::string>{
                            "The target is a Production connection. Type its name to unlock "
                            "restoring into it."}));
  // A name of blanks alone trims to the empty text, which would equal the empty typed text. It
  // must not unlock, or a nameless Production connection would open without any typing.
  in.connection_name = "  ";
  in.typed_unlock = "";
  EXPECT_FALSE(restore_readiness(in).ready);
  // A dry run asks for nothing.
  in.dry_run = true;
  EXPECT_TRUE(restore_readiness(in).ready);

  // Read-only: never unlocked by typing, Production or not.
  for (auto env : {Environment::Local, Environment::Production}) {
    in = ordinary();
    in.read_only = true;
    in.environment = env;
    // The right name is typed here, so a refusal can't come from the text. In Production too the
    // read-only message is the one blocker, with no request to type a name beside it.
    in.typed_unlock = in.connection_name;
    r = restore_readiness(in);
    EXPECT_FALSE(r.ready);
    EXPECT_FALSE(r.unlocked);
    EXPECT_EQ(r.blockers, (std::vector<std::string>{
                              "The target is a read-only connection. Clear “Read-only” in its "
                              "settings to restore into it."}));
  }
}

TEST(BackupPlan, ExistingDatabases) {
  auto in = ordinary();
  in.targets = {"a", "b"};
  // The server spells and orders the names differently. They match without regard to case, and the
  // result keeps the order and spelling of the targets: a, b.
  in.server_databases = {"B", "A", "c"};
  auto r = restore_readiness(in);
  EXPECT_EQ(r.existing, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.blockers, (std::vector<std::string>{
                            "a, b already exist on the target. Pick a new name, or choose Merge "
                            "or Replace and confirm."}));
  in.mode = RestoreMode::replace;
  r = restore_readiness(in);
  // The text to type is the list of existing names joined with a comma and a blank, so the user
  // confirms all the databases that are dropped.
  EXPECT_EQ(r.confirm_expected, "a, b");
  EXPECT_EQ(
      r.blockers,
      (std::vector<std::string>{"Type “a, b” to confirm restoring over the existing databases."}));
  EXPECT_EQ(
      r.warnings,
      (std::vector<std::string>{"Replace DROPS a, b before loading. Everything in them is lost."}));
  in.typed_confirmation = " a, b ";
  r = restore_readiness(in);
  EXPECT_TRUE(r.confirmed);
  EXPECT_TRUE(r.ready);
  // With one target left the wording turns singular, and the confirmation typed for "a, b" is
  // cleared so that the request shows again.
  in.targets = {"a"};
  in.mode = RestoreMode::merge;
  in.typed_confirmation = "";
  r = restore_readiness(in);
  EXPECT_EQ(
      r.blockers,
      (std::vector<std::string>{"Type “a” to confirm restoring over the existing database."}));
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "Merge loads into a; tables that already exist are skipped, not "
                            "updated."}));
  in.mode = RestoreMode::keep;
  EXPECT_EQ(restore_readiness(in).blockers.at(0),
            "a already exists on the target. Pick a new name, or choose Merge or Replace and "
            "confirm.");
  // A dry run into Production still tells about the resume.
  in.dry_run = true;
  // The mode is still keep and a still exists, yet neither that nor Production blocks the dry run.
  // The resume warning is then the whole list.
  in.resume = true;
  in.environment = Environment::Production;
  r = restore_readiness(in);
  EXPECT_TRUE(r.ready);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "Resuming the interrupted restore into a: chunks already loaded are "
                            "kept, the rest is loaded."}));
}

TEST(BackupPlan, SameServer) {
  auto in = ordinary();
  in.same_server = true;
  EXPECT_EQ(restore_readiness(in).warnings,
            (std::vector<std::string>{
                "The dump came from this same server. Restoring under a new name is safe."}));
  // SHOP differs from the dump's shop in case alone, so it counts as the original database on its
  // own server.
  in.targets = {"SHOP"};
  in.server_databases = {"shop"};
  in.mode = RestoreMode::merge;
  in.typed_confirmation = "SHOP";
  auto r = restore_readiness(in);
  EXPECT_TRUE(r.overwrites_source);
  // This stops the test before the index below is used if the list is empty. The size also shows
  // that the overwrite message adds to another warning and comes first.
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_EQ(r.warnings[0],
            "This is the server the dump was taken from, and SHOP is the original database. "
            "Restoring overwrites live data with the backup's older copy.");
}

TEST(BackupPlan, TargetSchemas) {
  DumpSummary one;
  one.databases = {{"shop"}};
  DumpSummary two;
  two.databases = {{"a"}, {"b"}};
  RestoreOptions o;
  // A rename is trimmed and applies to a dump of one database. With two it is ignored, as both
  // can't take the same name.
  o.rename_to = "  new db ";
  EXPECT_EQ(restore_target_schemas(one, o), (std::vector<std::string>{"new db"}));
  EXPECT_EQ(restore_target_schemas(two, o), (std::vector<std::string>{"a", "b"}));
  // The rename is still set and the selection is down to one, yet the result is b: what counts is
  // how many databases the dump holds.
  o.schemas = {"b"};
  EXPECT_EQ(restore_target_schemas(two, o), (std::vector<std::string>{"b"}));
}

TEST(BackupPlan, VersionsAndIdentity) {
  EXPECT_EQ(parse_server_version("8.0.36"), (std::pair<uint32_t, uint32_t>{8, 0}));
  EXPECT_EQ(parse_server_version("10.11.6-log"), (std::pair<uint32_t, uint32_t>{10, 11}));
  EXPECT_EQ(parse_server_version("8"), (std::pair<uint32_t, uint32_t>{8, 0}));
  EXPECT_EQ(parse_server_version(""), (std::pair<uint32_t, uint32_t>{0, 0}));
  // 99999999999 does not fit 32 bits, so the major part becomes 0 rather than a wrapped number,
  // while the minor part after the dot is still read as 2.
  EXPECT_EQ(parse_server_version("99999999999.2"), (std::pair<uint32_t, uint32_t>{0, 2}));

  DumpSummary d;
  TargetServerInfo t;
  // Two unknown identities are not the same server; empty fields must not match each other.
  EXPECT_FALSE(is_same_server(d, t));
  d.server_uuid = "ABC-1";
  t.server_uuid = "abc-1";
  EXPECT_TRUE(is_same_server(d, t));
  // The new UUID merely begins like the old one, and the host and port set below agree, so a match
  // could come from falling back to them.
  t.server_uuid = "abc-12";
  d.hostname = "h";
  d.port = 1;
  t.hostname = "h";
  t.port = 1;
  EXPECT_FALSE(is_same_server(d, t));  // the UUIDs decide
  // With one UUID gone, host and port decide, the host without regard to case. Once a port is
  // missing as well, nothing proves the match and the answer is no.
  t.server_uuid.clear();
  t.hostname = "H";
  EXPECT_TRUE(is_same_server(d, t));
  d.port.reset();
  EXPECT_FALSE(is_same_server(d, t));

  const std::string long_name(60, 'x');
  const std::string n = temp_schema_name("/nonexistent/dump", long_name);
  // 52 characters of the name and the 6 of __tmp_ make 58, which leaves 6 for an ending that fills
  // the limit of 64.
  EXPECT_EQ(n.size(), 64u);
  EXPECT_EQ(n.substr(0, 58), std::string(52, 'x') + "__tmp_");
  // The ending depends on the dump's path, so two dumps of the same database get temporary names
  // of their own. The same path and name give the same result again, so the name can be worked out
  // a second time.
  EXPECT_NE(temp_schema_name("/nonexistent/dump", "a"),
            temp_schema_name("/nonexistent/other", "a"));
  EXPECT_EQ(temp_schema_name("/nonexistent/dump", "a"), temp_schema_name("/nonexistent/dump", "a"));
}

TEST(BackupPlan, ScopeConditions) {
  EXPECT_EQ(scope_condition(scope::Instance{}),
            "TABLE_SCHEMA NOT IN ('mysql','sys','information_schema','performance_schema')");
  // A quote inside a name is doubled, which keeps it from ending the literal.
  EXPECT_EQ(scope_condition(scope::Schemas{{"a", "b'c"}}), "TABLE_SCHEMA IN ('a','b''c')");
  EXPECT_EQ(scope_condition(scope::Schemas{{}}), "TABLE_SCHEMA IN ()");
  // The C++ text "u\\" is a u and one backslash; the condition holds two, because MySQL reads a
  // backslash in a literal as an escape by default.
  EXPECT_EQ(scope_condition(scope::Tables{"s", {"t", "u\\"}}),
            "TABLE_SCHEMA = 's' AND TABLE_NAME IN ('t','u\\\\')");
}

TEST(BackupPlan, FreeSpaceOfAFolderNotMadeYet) {
  // None of these folders exist, so the answer has to come from the nearest parent that does, here
  // the root.
  EXPECT_TRUE(free_disk_space("/nonexistent/new/deeper"));
  EXPECT_TRUE(free_disk_space("/"));
  // A relative path whose first part doesn't exist has no such parent in its own text, and the
  // result tests false.
  EXPECT_FALSE(free_disk_space("nonexistent-relative/deeper"));
}

TEST(BackupPlan, SortAndFixes) {
  std::vector<PreflightItem> items = {{"a", "", PreflightStatus::passed},
                                      {"b", "", PreflightStatus::blocking},
                                      {"c", "", PreflightStatus::info},
                                      {"d", "", PreflightStatus::blocking}};
  sort_preflight(items);
  std::string order;
  for (const auto& i : items) order += i.title;
  // Blocking items come first, then info, then passed. b and d rank the same and keep the order
  // they had, which gives b, d, c, a.
  EXPECT_EQ(order, "bdca");
  EXPECT_EQ(count_blocking(items), 2u);
  EXPECT_EQ(preflight_fix_label(PreflightFix::keep_binlog_on), "Keep binlog on");
  EXPECT_EQ(preflight_fix_label(PreflightFix::none), "");
}

}  // namespace
