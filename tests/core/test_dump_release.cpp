// A result streamed once lets go of the rows already written: whole chunks
// before the given row give back their texts, the rest stays readable.
#include <gtest/gtest.h>

#include <string>

#include "core/result.h"

namespace {

using namespace quarn::core;

TEST(DumpRelease, WrittenChunksAreGivenBack) {
  ResultColumn c;
  c.name = "t";
  auto o = new_outcome_with_columns("SELECT t FROM big", {c});
  const uint64_t rows = 3 * ColumnStore::kChunkRows + 100;
  const std::string text(200, 'x');
  CellBatch batch(1);
  for (uint64_t r = 0; r < rows; ++r) batch.push(text + std::to_string(r));
  append_outcome_rows(*o, batch);
  const uint64_t before = outcome_held_bytes(*o);

  // Rows up to the middle of the third chunk were written: the first two
  // chunks go.
  release_outcome_rows_before(*o, 2 * ColumnStore::kChunkRows + 10);
  const uint64_t after = outcome_held_bytes(*o);
  EXPECT_LT(after, before - 2 * ColumnStore::kChunkRows * text.size());
  EXPECT_EQ(outcome_row_count(*o), rows);
  EXPECT_EQ(outcome_cell_text(*o, 2 * ColumnStore::kChunkRows + 10, 0),
            text + std::to_string(2 * ColumnStore::kChunkRows + 10));
  EXPECT_EQ(outcome_cell_text(*o, rows - 1, 0), text + std::to_string(rows - 1));

  // The chunk that takes the next rows stays, even when every row before it
  // was written; rows that come later are stored as before.
  release_outcome_rows_before(*o, rows);
  EXPECT_EQ(outcome_cell_text(*o, rows - 1, 0), text + std::to_string(rows - 1));
  for (uint64_t r = rows; r < rows + ColumnStore::kChunkRows; ++r)
    batch.push("n" + std::to_string(r));
  append_outcome_rows(*o, batch);
  EXPECT_EQ(outcome_cell_text(*o, rows + ColumnStore::kChunkRows - 1, 0),
            "n" + std::to_string(rows + ColumnStore::kChunkRows - 1));
  EXPECT_EQ(outcome_cell_text(*o, rows, 0), "n" + std::to_string(rows));
}

// Short cells streamed through: what stays held does not grow with the rows
// already written (the texts go, and so do their ends).
TEST(DumpRelease, StreamedShortCellsHoldAboutTheSameAtTenAndAHundredChunks) {
  ResultColumn c;
  c.name = "n";
  auto o = new_outcome_with_columns("SELECT n FROM big", {c});
  CellBatch batch(1);
  uint64_t rows = 0, held_at_ten = 0;
  for (int chunk = 1; chunk <= 100; ++chunk) {
    for (uint64_t r = 0; r < ColumnStore::kChunkRows; ++r) batch.push(std::to_string(rows++ % 10));
    append_outcome_rows(*o, batch);
    release_outcome_rows_before(*o, rows);
    if (chunk == 10) held_at_ten = outcome_held_bytes(*o);
  }
  const uint64_t held = outcome_held_bytes(*o);
  // 90 more chunks of ends would be about 90 * 4096 * 2 bytes.
  EXPECT_LT(held, held_at_ten + 90 * ColumnStore::kChunkRows / 4) << held_at_ten << " " << held;
  EXPECT_EQ(outcome_cell_text(*o, rows - 1, 0), std::to_string((rows - 1) % 10));
}

}  // namespace
