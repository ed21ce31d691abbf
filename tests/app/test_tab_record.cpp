// A tab's record of its runs made off the UI thread for a long script: the
// statements, the texts as run and the latest run come out exactly as when
// the whole script is recorded at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sql/statement_list.h"
#include "src/view_api/open_tabs.h"

namespace {

using quarn::saved::OpenTabEntry;
using Lines = std::vector<std::string>;

// Only their addresses are used: they stand for two tabs.
const char kFirst = 0, kSecond = 0;
// kWhole is the tab recorded in one call and kMade the one whose record is built first and stored
// after. Neither address holds a TabView, so these pointers may be compared but must not be
// dereferenced.
const auto* const kWhole = reinterpret_cast<const quarn::view_api::TabView*>(&kFirst);
const auto* const kMade = reinterpret_cast<const quarn::view_api::TabView*>(&kSecond);

// Finds the entry by tab pointer and returns a reference into the registry, so it must not be kept
// across a change to the registry. A tab that isn't there yields one shared empty entry.
const OpenTabEntry& entry(const quarn::view_api::TabView* tab) {
  for (const auto& e : quarn::saved::open_tabs_registry()) {
    if (e.tab_id == tab) return e;
  }
  static const OpenTabEntry none;
  return none;
}

// The range is half open: "SELECT " from 0 to 3 gives "SELECT 0", "SELECT 1" and "SELECT 2".
Lines numbered(const std::string& prefix, int from, int to, const std::string& suffix = "") {
  Lines out;
  for (int i = from; i < to; ++i) out.push_back(prefix + std::to_string(i) + suffix);
  return out;
}

Lines joined(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TabRecord, AMadeRecordKeepsWhatRecordingTheWholeRunKeeps) {
  struct Run {
    Lines statements, as_run;
  };
  // The runs of a case go in order onto the same two entries, so a second run meets the list the
  // first one left.
  struct Case {
    const char* what;
    std::vector<Run> runs;
  } cases[] = {
      {"repeats, blanks and semicolons",
       {{{"  SELECT 1; ", "SELECT 1", " ; ", "DELETE FROM t;;", "a; ;"}, {"SELECT 1 LIMIT 5"}},
        {{"SELECT 2", "a; ;", "a;"}, {}}}},
      {"a long script after a list that holds some of it",
       {{numbered("SELECT ", 0, 400), {}},
        {joined(numbered("SELECT ", 200, 3000, ";"), numbered("SELECT ", 0, 100)),
         numbered("SELECT ", 0, 2000, " LIMIT 1000")}}},
      {"a script of 100,000 with every statement twice",
       {{numbered("INSERT INTO t VALUES (", 0, 500, ")"), {}},
        {joined(numbered("INSERT INTO t VALUES (", 0, 50000, ")"),
                numbered("INSERT INTO t VALUES (", 0, 50000, ");")),
         {}}}},
      {"the newest statements were held before",
       {{numbered("SELECT ", 1500, 2000), {}}, {numbered("SELECT ", 0, 2000), {}}}},
  };
  for (const auto& c : cases) {
    auto& registry = quarn::saved::open_tabs_registry();
    registry.clear();
    registry.push_back(OpenTabEntry{kWhole, "k", {}, {}, {}, std::nullopt, 0, nullptr});
    registry.push_back(OpenTabEntry{kMade, "k", {}, {}, {}, std::nullopt, 0, nullptr});
    for (const auto& run : c.runs) {
      quarn::saved::record_tab_statements(kWhole, run.statements, run.as_run);
      // The record is built from the texts alone, without naming a tab; only the second call
      // touches the registry.
      quarn::saved::record_tab_run(kMade, quarn::saved::tab_run_record(run.statements, run.as_run));
      EXPECT_EQ(entry(kMade).statements, entry(kWhole).statements) << c.what;
      EXPECT_EQ(entry(kMade).run_texts, entry(kWhole).run_texts) << c.what;
      ASSERT_TRUE(entry(kMade).last_run) << c.what;
      // The latest run keeps its statements exactly as given, blanks and repeats included.
      EXPECT_EQ(entry(kMade).last_run->strings(), run.statements) << c.what;
    }
    // The 100,000 statements of the third case must still leave at most 500 in the list.
    EXPECT_LE(entry(kMade).statements.size(), 500u) << c.what;
    EXPECT_FALSE(entry(kMade).statements.empty()) << c.what;
  }
  // The entries carry made-up tab pointers, so none may stay behind for another test in this
  // process.
  quarn::saved::open_tabs_registry().clear();
}

}  // namespace
