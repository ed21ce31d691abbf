// The server tab's rules without a window: two readings become one point,
// the history keeps 60, the charts scale their bars, the cards' texts per
// dialect, and the kill's prompt and process id.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/backup/dashboard_series.h"
#include "src/server/server_logic.h"

namespace {

using namespace quarn::server;
using quarn::core::Driver;
using quarn::core::session::add_reading;
using quarn::core::session::DashboardHistory;
using quarn::core::session::sample_between;
using quarn::core::session::SampleRing;

// A reading of which just the time matters; the other fields keep RawSample's defaults.
RawSample at(uint64_t ms) {
  RawSample r;
  r.at_ms = ms;
  return r;
}

TEST(ServerLogic, SamplingChartsAndTexts) {
  // Two readings into one point.
  struct PointCase {
    const char* name;
    RawSample older, newer;
    double qps, hit, in_rate;
  };
  RawSample base = at(10'000);
  base.queries = 1000;
  base.read_requests = 5000;
  base.reads = 50;
  base.bytes_in = 100;
  // Copies the base reading and replaces the counters a case is about, so a difference between the
  // two readings is one the case spells out.
  auto later = [&](uint64_t ms, uint64_t queries, uint64_t requests, uint64_t reads,
                   uint64_t bytes_in) {
    RawSample r = base;
    r.at_ms = ms;
    r.queries = queries;
    r.read_requests = requests;
    r.reads = reads;
    r.bytes_in = bytes_in;
    return r;
  };
  // Worked out by hand: 500 queries over 2 s are 250 a second; 10 reads in 1000 requests are 1%
  // missed, so 99. A counter that fell gives a rate of 0 and not a negative one. The hit ratio has
  // no such floor: 20 reads in 10 requests give 100 * (1 - 2) = -100. With equal times the span is
  // taken as 0.001 s, so 1 query becomes 1000 a second and 2 bytes become 2000.
  const PointCase points[] = {
      {"2.000 s and +500 give 250", base, later(12'000, 1500, 5000, 50, 100), 250, 100, 0},
      {"+1000 requests, +10 reads give 99", base, later(12'000, 1000, 6000, 60, 100), 0, 99, 0},
      {"a falling counter gives 0", base, later(12'000, 10, 5000, 50, 40), 0, 100, 0},
      {"reads without requests stay 100", base, later(12'000, 1000, 5000, 90, 100), 0, 100, 0},
      {"more reads than requests go below 0", base, later(12'000, 1000, 5010, 70, 100), 0, -100, 0},
      {"equal times count as 0.001 s", base, later(10'000, 1001, 5000, 50, 102), 1000, 100, 2000},
  };
  for (const auto& c : points) {
    const Sample s = sample_between(c.older, c.newer);
    EXPECT_DOUBLE_EQ(s.qps, c.qps) << c.name;
    EXPECT_DOUBLE_EQ(s.hit_pct, c.hit) << c.name;
    EXPECT_DOUBLE_EQ(s.bytes_in_rate, c.in_rate) << c.name;
  }

  // The history: the first reading adds no point, one 0.3 s later none
  // either (the baseline stays), the 61st point leaves 60.
  DashboardHistory h;
  EXPECT_FALSE(add_reading(h, at(1000)));
  EXPECT_TRUE(h.samples.empty());
  ASSERT_TRUE(h.latest);
  // The odd query count marks this reading, so the checks below can tell that latest was replaced
  // although no point was added.
  RawSample soon = at(1300);
  soon.queries = 999;
  EXPECT_FALSE(add_reading(h, soon));
  EXPECT_TRUE(h.samples.empty());
  EXPECT_EQ(h.latest->queries, 999u);
  // The baseline still being at 1000 lets the next interval run from there, so readings that come
  // too soon do not keep pushing the next point away.
  EXPECT_EQ(h.prev->at_ms, 1000u);
  // Times are unsigned: 900 - 1000 would wrap to a huge span, so a reading older than the baseline
  // must be refused before any subtraction counts.
  EXPECT_FALSE(add_reading(h, at(900)));  // a clock that went back
  // Times run from 3000 to 123,000 ms in steps of 2 s, each far enough from the last to add a
  // point. The loop number goes into connections, so a surviving point tells which reading made
  // it: after 61 points the first has gone and 2 to 61 remain.
  for (uint64_t i = 1; i <= 61; ++i) {
    RawSample r = at(1000 + i * 2000);
    r.connections = i;
    EXPECT_TRUE(add_reading(h, r));
  }
  EXPECT_EQ(h.samples.size(), 60u);
  EXPECT_DOUBLE_EQ(h.samples.front().connections, 2);
  EXPECT_DOUBLE_EQ(h.samples.back().connections, 61);
  // The series lists the ring's two parts oldest first.
  const auto [first, wrapped] = h.samples.parts();
  EXPECT_EQ(first.size() + wrapped.size(), 60u);
  const auto series = quarn::backup::dashboard_series(
      first, wrapped, [](const Sample& s) { return s.connections; });
  ASSERT_EQ(series.size(), 60u);
  for (size_t i = 0; i < series.size(); ++i) EXPECT_DOUBLE_EQ(series[i], 2.0 + i);
  EXPECT_TRUE(
      quarn::backup::dashboard_series({}, {}, [](const Sample& s) { return s.qps; }).empty());

  // Bars.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct BarCase {
    const char* name;
    std::vector<double> series;
    size_t placeholders;
    std::vector<float> heights;
  };
  // Bars and placeholders add up to 60. The largest value is 42 px high and the others are in
  // proportion, so 1 of 4 is 42 / 4 = 10.5; the floor is 1 px. A NaN must not become the maximum,
  // or it would spoil the height of the 2 beside it.
  const BarCase bars[] = {
      {"an empty series draws 60 placeholders", {}, 60, {}},
      {"all zeros draw 1 px bars", {0, 0, 0}, 57, {1, 1, 1}},
      {"a quarter of the maximum is 10.5 px", {1, 4}, 58, {10.5f, 42}},
      {"NaN and negatives are 1 px", {nan, -5, 2}, 57, {1, 1, 42}},
      {"only negatives keep the floor scale", {-1, -2}, 58, {1, 1}},
      {"one value sits at the right end", {3}, 59, {42}},
  };
  for (const auto& c : bars) {
    const ChartBars b = chart_bars(c.series);
    EXPECT_EQ(b.placeholders, c.placeholders) << c.name;
    // Exact comparison of floats works here because 1, 10.5 and 42 have exact binary forms; a new
    // case with, say, a third would need a tolerance.
    EXPECT_EQ(b.heights, c.heights) << c.name;
  }
  EXPECT_EQ(chart_bars(std::vector<double>(60, 1.0)).placeholders, 0u);

  // Texts.
  EXPECT_EQ(uptime_text(86400 + 3600 + 61), "1d 1h 1m");
  EXPECT_EQ(uptime_text(0), "0d 0h 0m");
  EXPECT_EQ(processes_status(1), "1 process");
  struct RateCase {
    double rate;
    uint64_t whole;
  };
  // Fractions are cut off, not rounded. NaN, negative and too large rates need their own answers
  // because casting such a double to an unsigned integer is undefined in C++. The first element
  // names its type so that the list's type can be deduced.
  for (const RateCase c : {RateCase{99.9, 99}, {-3, 0}, {nan, 0}, {1e30, UINT64_MAX}}) {
    EXPECT_EQ(rate_to_u64(c.rate), c.whole) << c.rate;
  }
  SampleRing ring;
  Sample s;
  s.bytes_in_rate = 99.9;
  s.hit_pct = 100;
  ring.push_back(s);
  // No raw reading, just one point: the rate and the hit ratio come from the ring's last sample.
  const auto cards = dashboard_cards(Driver::MySQL, std::nullopt, ring);
  ASSERT_EQ(cards.size(), 6u);
  EXPECT_EQ(cards[3].value, "99 B/s");
  EXPECT_EQ(cards[5].value, "100.00%");
}

TEST(ServerLogic, CardsPerDialect) {
  // The reverse of the case above: a reading but no point yet. Totals, counts and uptime can be
  // shown from it, while rates and the hit ratio stay at zero. max_used and slow_queries are set
  // for all three dialects, so the empty captions show that the dialect decides and not the data.
  RawSample c;
  c.queries = 12345;
  c.connections = 4;
  c.max_used = 9;
  c.slow_queries = 2;
  c.bytes_in = 2048;
  c.uptime = 90061;
  struct Case {
    Driver dialect;
    std::vector<std::string> titles;
    std::string connections_caption, running_caption;
  };
  const Case cases[] = {
      {Driver::MySQL,
       {"Queries / s", "Threads connected", "Threads running", "Network in", "Network out",
        "Buffer pool hit"},
       "max used 9",
       "2 slow queries"},
      {Driver::Postgres,
       {"Transactions / s", "Sessions connected", "Active requests", "Buffer cache hit"},
       "",
       ""},
      {Driver::SqlServer,
       {"Batches / s", "Sessions connected", "Active requests", "Buffer cache hit"},
       "",
       ""},
  };
  for (const auto& k : cases) {
    const auto cards = dashboard_cards(k.dialect, c, SampleRing{});
    // Fatal, because the loop below indexes titles by card.
    ASSERT_EQ(cards.size(), k.titles.size());
    for (size_t i = 0; i < cards.size(); ++i) EXPECT_EQ(cards[i].title, k.titles[i]);
    EXPECT_EQ(cards[0].value, "0");
    EXPECT_EQ(cards[0].caption, "12.3K total");
    EXPECT_EQ(cards[1].value, "4");
    EXPECT_EQ(cards[1].caption, k.connections_caption);
    EXPECT_EQ(cards[2].caption, k.running_caption);
    // The hit ratio is the last card in each dialect, at index 5 for MySQL and 3 for the others,
    // hence back().
    EXPECT_EQ(cards.back().value, "0.00%");
    EXPECT_EQ(cards.back().caption, "uptime 1d 1h 1m");
    for (const auto& card : cards) EXPECT_TRUE(card.series.empty());
  }
  const auto mysql = dashboard_cards(Driver::MySQL, c, SampleRing{});
  EXPECT_EQ(mysql[3].caption, "2.0 KB total");
  EXPECT_EQ(mysql[4].value, "0 B/s");
}

TEST(ServerLogic, KillPromptAndProcessId) {
  const std::vector<ProcessRow> rows = {
      {7, "quarn", "127.0.0.1:5000", "", "Query", 3, "User sleep", "SELECT SLEEP(60)"},
      {8, "app", "h", "d", "Sleep", 1, "", "select sleep(30)"}};
  // The last argument chooses between stopping the statement (false) and the whole connection
  // (true).
  const KillPrompt q = kill_prompt(rows, 7, false);
  EXPECT_EQ(q.title, "Kill query on connection 7?");
  EXPECT_EQ(q.message, "quarn@127.0.0.1:5000 \u00b7 Query \u00b7 SELECT SLEEP(60)");
  EXPECT_EQ(q.ok_label, "Kill Query");
  // No row has id 57: the title can still be built from the id, but the message has nothing to
  // describe.
  const KillPrompt c = kill_prompt(rows, 57, true);
  EXPECT_EQ(c.title, "Kill connection 57?");
  EXPECT_EQ(c.message, "");
  EXPECT_EQ(c.ok_label, "Kill Connection");
  // A PostgreSQL backend waiting on nothing: no empty word between the dots,
  // and no empty text under "wait".
  const std::vector<ProcessRow> idle = {{9, "u", "h", "d", "", 0, "active", "SELECT 1"}};
  EXPECT_EQ(kill_prompt(idle, 9, true).message, "u@h \u00b7 SELECT 1");
  EXPECT_EQ(process_grid_rows(idle)[0][4], std::nullopt);

  struct IdCase {
    const char* text;
    std::optional<uint64_t> id;
  };
  // Digits with at most one leading plus, and the text must be used up to its end. The largest
  // 64-bit value is accepted and the next one refused, not wrapped to 0, which would name another
  // process.
  const IdCase ids[] = {{"42", 42},
                        {"+42", 42},
                        {"18446744073709551615", UINT64_MAX},
                        {"18446744073709551616", std::nullopt},
                        {"-1", std::nullopt},
                        {" 4", std::nullopt},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"4a", std::nullopt}};
  for (const auto& c : ids) EXPECT_EQ(parse_process_id(c.text), c.id) << c.text;

  // The probe compares upper-cased text and needs "SLEEP(" without a space.
  const std::vector<ProcessRow> lower = {{1, "", "", "", "", 0, "", "SELECT SLEEP (5)"},
                                         {2, "", "", "", "", 0, "", "select sleep(30)"}};
  ASSERT_NE(first_sleep_query(lower), nullptr);
  EXPECT_EQ(first_sleep_query(lower)->id, 2u);
  EXPECT_EQ(first_sleep_query({}), nullptr);

  const auto cells = process_grid_rows(rows);
  ASSERT_EQ(cells.size(), 2u);
  // The empty database becomes a missing value, not an empty string.
  const std::vector<std::optional<std::string>> first = {
      "7", "quarn", "127.0.0.1:5000", std::nullopt, "Query", "3", "User sleep", "SELECT SLEEP(60)"};
  EXPECT_EQ(cells[0], first);
  EXPECT_EQ(cells[1][6], std::nullopt);
}

}  // namespace
