// A writer that follows a result once and lets go of the rows behind it
// holds the driver back, so that the rows in memory stay about the same
// however many the statement returns; lifting the bound lets the driver run
// on at once, and a row larger than the bound never stalls both sides.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/export/job.h"
#include "core/result.h"

namespace {

using namespace quarn::core;
using namespace std::chrono_literals;

OutcomePtr two_columns() {
  ResultColumn a, b;
  a.name = "id";
  b.name = "text";
  return new_outcome_with_columns("SELECT id, text FROM big", {a, b});
}

// The driver's side: `rows` rows of an id and `text`, then the end; row by
// row as the MySQL and PostgreSQL drivers store them, or in batches as the
// SQL Server driver does.
std::thread produce(const OutcomePtr& o, uint64_t rows, std::string text, std::atomic<bool>& done,
                    bool batches = false) {
  return std::thread([o, rows, text = std::move(text), &done, batches] {
    if (batches) {
      CellBatch batch(2);
      for (uint64_t r = 0; r < rows; ++r) {
        batch.push(std::to_string(r));
        batch.push(text);
        if (batch.row_count() == RowBatcher::kFlushRows) append_outcome_rows(*o, batch);
      }
      append_outcome_rows(*o, batch);
    } else {
      RowBatcher batch(o);
      for (uint64_t r = 0; r < rows; ++r) {
        batch.cell(std::to_string(r));
        batch.cell(text);
        batch.end_row();
      }
      batch.flush();
    }
    outcome_end(*o, OutcomeState::Done);
    done.store(true);
  });
}

std::filesystem::path scratch(const std::string& name) {
  auto dir =
      std::filesystem::temp_directory_path() / ("quarn_stream_window_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return dir / name;
}

uint64_t line_count(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return static_cast<uint64_t>(
      std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

TEST(StreamWindow, FollowingWriterKeepsTheDriverCloseBehindIt) {
  for (const bool batches : {false, true}) {
    SCOPED_TRACE(batches ? "batches" : "rows");
    auto o = two_columns();
    const uint64_t rows = 400000;
    std::atomic<bool> produced{false};
    const auto path = scratch("follow.csv");
    export_::ExportRequest request;
    request.format = ExportFormat::Csv;
    export_::ExportCounters counters;

    // The lead of the driver over the writer, sampled while both run.
    std::atomic<bool> writing_done{false};
    std::atomic<uint64_t> lead{0};
    std::thread watch([&] {
      while (!writing_done.load()) {
        const uint64_t have = outcome_row_count(*o);
        const uint64_t written = counters.rows_written.load();
        if (have > written) lead.store(std::max(lead.load(), have - written));
        std::this_thread::sleep_for(200us);
      }
    });
    // Quotes, each doubled by the writer: it is the slower side.
    std::thread driver = produce(o, rows, std::string(40, '"'), produced, batches);
    auto written = export_::write_export_file(path, *o, request, counters, true);
    writing_done.store(true);
    driver.join();
    watch.join();

    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, rows);
    EXPECT_EQ(line_count(path), rows + 1);
    // A megabyte of rows of about 50 bytes, the rows always let run ahead and
    // a batch each side: far below the 400,000 a driver that never waits
    // reaches against a writer slower than it.
    EXPECT_LT(lead.load(), 40000u) << lead.load();
    std::filesystem::remove_all(path.parent_path());
  }
}

TEST(StreamWindow, LiftingTheBoundLetsAHeldDriverFinish) {
  auto o = two_columns();
  set_outcome_stream_window(*o, 1024);
  std::atomic<bool> produced{false};
  const uint64_t rows = 50000;
  std::thread driver = produce(o, rows, std::string(20, 'y'), produced);
  // Nobody lets go of any row: the driver stops a few batches in.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(produced.load());
  const uint64_t held_at = outcome_row_count(*o);
  EXPECT_LT(held_at, 10000u);

  // The writer moved on: the driver follows to just past it.
  release_outcome_rows_before(*o, held_at);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(produced.load());
  EXPECT_GT(outcome_row_count(*o), held_at);
  EXPECT_LT(outcome_row_count(*o), held_at + 10000);

  // The writer stopped following: the driver runs to the end.
  set_outcome_stream_window(*o, 0);
  driver.join();
  EXPECT_TRUE(produced.load());
  EXPECT_EQ(outcome_row_count(*o), rows);
}

// Rows of 3 MB against the bound of a megabyte: the writer writes a row once
// the next one is there, so the driver always gets a few rows ahead.
TEST(StreamWindow, RowsLargerThanTheBoundStillStreamThrough) {
  auto o = two_columns();
  std::atomic<bool> produced{false};
  const auto path = scratch("wide.csv");
  export_::ExportRequest request;
  request.format = ExportFormat::Csv;
  export_::ExportCounters counters;
  std::thread driver = produce(o, 12, std::string(3 << 20, 'z'), produced);
  auto written = export_::write_export_file(path, *o, request, counters, true);
  driver.join();
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 12u);
  EXPECT_EQ(line_count(path), 13u);
  std::filesystem::remove_all(path.parent_path());
}

}  // namespace
