#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <random>
#include <thread>

#include "core/json.h"
#include "core/result.h"

using namespace quarn::core;

namespace {

// A column's cells by the length of each row's text.
struct SizeCase {
  const char* name;
  size_t (*size)(uint64_t row);  // SIZE_MAX: NULL
};

ResultColumn col(std::string name, ColumnKind kind = ColumnKind::Text) {
  ResultColumn c;
  c.name = std::move(name);
  c.kind = kind;
  return c;
}

void append(Outcome& o, const std::vector<std::optional<std::string>>& cells) {
  CellBatch b(o.columns.size());
  for (const auto& c : cells) {
    if (c) {
      b.push(*c);
    } else {
      b.push_null();
    }
  }
  append_outcome_rows(o, b);
}

}  // namespace

TEST(Outcome, StoresCellsColumnByColumn) {
  auto o = new_outcome_with_columns("select", {col("a"), col("b")});
  append(*o, {"x", std::nullopt, "", "yy", std::nullopt, "zzz"});
  EXPECT_EQ(outcome_row_count(*o), 3u);
  const ColumnStore& a = OutcomeReadLock(*o).stores()[0];
  const ColumnStore& b = OutcomeReadLock(*o).stores()[1];
  // A NULL repeats the previous end; an empty text is a non-NULL cell with
  // equal start and end.
  auto layout = [](const ColumnStore& s) {
    std::vector<uint64_t> ends, words;
    for (uint64_t r = 0; r < s.row_count(); ++r) ends.push_back(s.end_offset(r));
    for (uint64_t w = 0; w < s.null_word_count(); ++w) words.push_back(s.null_word(w));
    return std::make_pair(ends, words);
  };
  EXPECT_EQ(a.row_count(), 3u);
  EXPECT_EQ(layout(a),
            std::make_pair(std::vector<uint64_t>{1, 1, 1}, std::vector<uint64_t>{0b100}));
  EXPECT_EQ(layout(b),
            std::make_pair(std::vector<uint64_t>{0, 2, 5}, std::vector<uint64_t>{0b001}));
  EXPECT_EQ(a.bytes(0), "x");
  EXPECT_EQ(b.bytes(2), "zzz");
  EXPECT_EQ(a.cell(1), std::optional<std::string_view>(""));
  EXPECT_EQ(a.cell(2), std::nullopt);

  struct Case {
    uint64_t row;
    size_t column;
    std::optional<std::string> text;
  };
  for (const Case& c : {Case{0, 0, "x"}, Case{0, 1, std::nullopt}, Case{1, 0, ""}, Case{1, 1, "yy"},
                        Case{2, 0, std::nullopt}, Case{2, 1, "zzz"}, Case{3, 0, std::nullopt},
                        Case{0, 2, std::nullopt}}) {
    EXPECT_EQ(outcome_cell_text(*o, c.row, c.column), c.text) << c.row << "," << c.column;
  }
}

TEST(Outcome, NullWordsWidestAndPartialBatches) {
  auto o = new_outcome_with_columns("s", {col("a"), col("b")});
  // 65 whole rows and one stray cell: the stray cell is dropped.
  CellBatch batch(2);
  for (int r = 0; r < 65; ++r) {
    batch.push(std::to_string(r));
    if (r == 64) {
      batch.push_null();
    } else {
      batch.push(std::string(r == 10 ? 10000 : 3, 'w'));
    }
  }
  batch.push("stray");
  append_outcome_rows(*o, batch);
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(outcome_row_count(*o), 65u);
  for (const auto& s : OutcomeReadLock(*o).stores()) EXPECT_EQ(s.row_count(), 65u);
  // Row 64 opens the second NULL word, with or without a NULL in it.
  const ColumnStore& first = OutcomeReadLock(*o).stores()[0];
  const ColumnStore& second = OutcomeReadLock(*o).stores()[1];
  ASSERT_EQ(first.null_word_count(), 2u);
  ASSERT_EQ(second.null_word_count(), 2u);
  EXPECT_EQ(first.null_word(0), 0u);
  EXPECT_EQ(first.null_word(1), 0u);
  EXPECT_EQ(second.null_word(0), 0u);
  EXPECT_EQ(second.null_word(1), 1u);
  EXPECT_EQ(first.widest(), 2u);
  EXPECT_EQ(second.widest(), 400u);  // a 10,000-byte cell counts as 400
  EXPECT_EQ(second.bytes(10).size(), 10000u);
  EXPECT_EQ(outcome_cell_text(*o, 64, 1), std::nullopt);
  EXPECT_EQ(outcome_cell_text(*o, 64, 0), "64");
}

// Every cell reads back as it was stored across chunk boundaries, whether a
// chunk keeps short ends or has to widen them for long cells, mid-chunk too.
TEST(ColumnStore, CellsReadBackAcrossChunksAndWideEnds) {
  const SizeCase cases[] = {
      {"short", [](uint64_t r) -> size_t { return r % 13 == 0 ? SIZE_MAX : r % 11; }},
      // 64 cells of 1500 bytes outgrow 16-bit offsets from the first group on.
      {"long", [](uint64_t r) -> size_t { return r % 9 == 0 ? SIZE_MAX : 1500; }},
      // Short rows, then one 200,000-byte cell in the middle of the second chunk.
      {"one huge", [](uint64_t r) -> size_t { return r == 6000 ? 200000 : r % 5; }},
      {"empty", [](uint64_t r) -> size_t { return r % 2 ? SIZE_MAX : 0; }},
  };
  const uint64_t rows = 3 * ColumnStore::kChunkRows + 17;
  for (const SizeCase& c : cases) {
    ColumnStore store;
    std::vector<std::optional<std::string>> want;
    for (uint64_t r = 0; r < rows; ++r) {
      size_t n = c.size(r);
      if (n == SIZE_MAX) {
        store.push_null();
        want.emplace_back(std::nullopt);
      } else {
        std::string text(n, static_cast<char>('a' + r % 26));
        if (!text.empty()) text[0] = static_cast<char>('A' + r % 26);
        store.push(text);
        want.emplace_back(std::move(text));
      }
    }
    ASSERT_EQ(store.row_count(), rows) << c.name;
    uint64_t end = 0;
    for (uint64_t r = 0; r < rows; ++r) {
      if (want[r]) end += want[r]->size();
      ASSERT_EQ(store.is_null(r), !want[r]) << c.name << " row " << r;
      ASSERT_EQ(store.cell(r), want[r] ? std::optional<std::string_view>(*want[r]) : std::nullopt)
          << c.name << " row " << r;
      ASSERT_EQ(store.bytes(r), want[r] ? std::string_view(*want[r]) : std::string_view())
          << c.name << " row " << r;
      ASSERT_EQ(store.end_offset(r), end) << c.name << " row " << r;
      ASSERT_EQ(((store.null_word(r / 64) >> (r % 64)) & 1u) != 0, !want[r]) << c.name;
    }
    EXPECT_EQ(store.null_word_count(), (rows + 63) / 64);
    EXPECT_TRUE(store.is_null(rows));
    EXPECT_EQ(store.cell(rows), std::nullopt);
    EXPECT_EQ(store.bytes(rows), "");
    EXPECT_EQ(store.end_offset(rows), 0u);
    EXPECT_GE(store.held_bytes(), end) << c.name;
  }
}

// A copy of a store reads its own cells, also after rows are added to it or
// to the original, and after the original is gone.
TEST(ColumnStore, CopiesReadTheirOwnCellsAsTheyGrow) {
  auto text = [](uint64_t r) { return "v" + std::to_string(r); };
  const uint64_t half = ColumnStore::kChunkRows + 100;
  auto original = std::make_unique<ColumnStore>();
  for (uint64_t r = 0; r < half; ++r) original->push(text(r));
  ColumnStore copy = *original;
  ColumnStore assigned;
  assigned = *original;
  for (uint64_t r = half; r < 2 * half; ++r) {
    original->push("o");
    copy.push(text(r));
    assigned.push_null();
  }
  ColumnStore moved = std::move(*original);
  original.reset();
  for (uint64_t r = 0; r < 2 * half; ++r) {
    ASSERT_EQ(copy.cell(r), std::optional<std::string_view>(text(r))) << r;
    if (r < half) {
      ASSERT_EQ(assigned.cell(r), std::optional<std::string_view>(text(r))) << r;
      ASSERT_EQ(moved.cell(r), std::optional<std::string_view>(text(r))) << r;
    } else {
      ASSERT_EQ(assigned.cell(r), std::nullopt) << r;
      ASSERT_EQ(moved.cell(r), std::optional<std::string_view>("o")) << r;
    }
  }
}

// The cells of a store moved about (MovedStoresKeepTheirCellsAndCursor):
// texts of a few bytes, or (`tiny`) of one byte or none, which many rows
// keep within the store itself.
static void moved_stores_keep_their_cells(bool tiny) {
  auto text = [tiny](uint64_t r) -> std::optional<std::string> {
    if (r % 7 == 3) return std::nullopt;
    if (tiny) return std::string(r % 3 == 0 ? 1 : 0, 'x');
    return std::string(r % 5, 'x') + std::to_string(r);
  };
  auto put = [&](ColumnStore& s, uint64_t r) {
    if (auto t = text(r)) {
      s.push(*t);
    } else {
      s.push_null();
    }
  };
  auto check = [&](const ColumnStore& s, uint64_t rows, const std::string& what) {
    ASSERT_EQ(s.row_count(), rows) << what;
    for (uint64_t r = 0; r < rows; ++r) {
      auto want = text(r);
      ASSERT_EQ(s.cell(r), want ? std::optional<std::string_view>(*want) : std::nullopt)
          << what << " row " << r;
    }
  };
  const uint64_t k = ColumnStore::kChunkRows;
  for (uint64_t rows : {uint64_t{0}, uint64_t{1}, uint64_t{9}, uint64_t{20}, uint64_t{63},
                        uint64_t{64}, uint64_t{65}, k - 1, k, k + 1}) {
    for (bool over : {false, true}) {
      const std::string what =
          std::to_string(rows) + (over ? " rows, moved over a store" : " rows, moved");
      ColumnStore original;
      for (uint64_t r = 0; r < rows; ++r) put(original, r);
      if (rows > 0) original.fit();
      ColumnStore target;
      if (over) {
        for (uint64_t r = 0; r < k + 5; ++r) target.push("old");
        target = std::move(original);
      } else {
        ColumnStore moved(std::move(original));
        target = std::move(moved);
      }
      check(target, rows, what);
      for (uint64_t r = rows; r < rows + 70; ++r) put(target, r);
      check(target, rows + 70, what + ", then grown");
      EXPECT_EQ(original.row_count(), 0u) << what;
      original.push("again");
      EXPECT_EQ(original.cell(0), std::optional<std::string_view>("again")) << what;
    }
  }
  ColumnBatch batch;
  for (uint64_t c = 0; c < 40; ++c) {
    batch.emplace_back();
    for (uint64_t r = 0; r <= c; ++r) put(batch.back(), r);
    // The earlier stores were moved as the batch grew: each takes a row more.
    for (uint64_t b = 0; b < c; ++b) put(batch[b], b + 1 + (c - b - 1));
  }
  for (uint64_t c = 0; c < 40; ++c) check(batch[c], 40, "store " + std::to_string(c));
}

// A store moved (into a new one, or over one that holds rows of its own)
// reads what the original held and takes more rows where it left off, also
// while its first chunk lies in the store itself; the store moved from is
// empty and takes rows again. A batch of stores that grows moves them too.
TEST(ColumnStore, MovedStoresKeepTheirCellsAndCursor) {
  for (bool tiny : {false, true}) {
    SCOPED_TRACE(tiny ? "texts of a byte or none" : "texts of a few bytes");
    moved_stores_keep_their_cells(tiny);
  }
}

// Rows handed over in batches of uneven sizes, starting anywhere in a group
// of 64, store exactly what the same cells pushed one by one store: texts,
// ends, NULL words and the widest cell, also where ends must widen.
TEST(ColumnStore, BatchesStoreWhatSingleCellsStore) {
  const SizeCase cases[] = {
      {"short", [](uint64_t r) -> size_t { return r % 13 == 0 ? SIZE_MAX : r % 11; }},
      {"NULL words", [](uint64_t r) -> size_t { return r % 64 < 3 || r % 64 > 61 ? SIZE_MAX : 1; }},
      // A group outgrows 16-bit ends part way through.
      {"long", [](uint64_t r) -> size_t { return r % 9 == 0 ? SIZE_MAX : 1100; }},
      {"one huge", [](uint64_t r) -> size_t { return r == 6000 ? 200000 : r % 5; }},
      {"empty", [](uint64_t r) -> size_t { return r % 2 ? SIZE_MAX : 0; }},
  };
  const size_t batch_rows[] = {1, 63, 100, 2048, 777, 5, 64, 3000};
  const uint64_t rows = 3 * ColumnStore::kChunkRows + 17;
  for (const SizeCase& c : cases) {
    ColumnStore single;
    auto o = new_outcome_with_columns("s", {col("a"), col("b")});
    CellBatch batch(2);
    size_t next = 0, in_batch = 0;
    for (uint64_t r = 0; r < rows; ++r) {
      const size_t n = c.size(r);
      std::optional<std::string> text;
      if (n != SIZE_MAX) {
        text = std::string(n, static_cast<char>('a' + r % 26));
        if (!text->empty()) (*text)[0] = static_cast<char>('A' + r % 26);
      }
      if (text) {
        single.push(*text);
      } else {
        single.push_null();
      }
      batch.push_optional(text);
      batch.push(std::to_string(r));
      if (++in_batch == batch_rows[next % std::size(batch_rows)]) {
        append_outcome_rows(*o, batch);
        in_batch = 0;
        ++next;
      }
    }
    append_outcome_rows(*o, batch);
    OutcomeReadLock lock(*o);
    ASSERT_EQ(lock.rows(), rows) << c.name;
    const ColumnStore& a = lock.stores()[0];
    ASSERT_EQ(a.row_count(), rows) << c.name;
    for (uint64_t r = 0; r < rows; ++r) {
      ASSERT_EQ(a.cell(r), single.cell(r)) << c.name << " row " << r;
      ASSERT_EQ(a.end_offset(r), single.end_offset(r)) << c.name << " row " << r;
      ASSERT_EQ(lock.stores()[1].bytes(r), std::to_string(r)) << c.name << " row " << r;
    }
    ASSERT_EQ(a.null_word_count(), single.null_word_count()) << c.name;
    for (uint64_t w = 0; w < a.null_word_count(); ++w) {
      ASSERT_EQ(a.null_word(w), single.null_word(w)) << c.name << " word " << w;
    }
    EXPECT_EQ(a.widest(), single.widest()) << c.name;
  }
}

// A store fed by turns cell by cell and in batches, the turns starting
// anywhere in a group of 64, holds what the same cells pushed one by one
// hold; so does a copy taken between two turns, which then grows on its own.
TEST(ColumnStore, CellsAndBatchesByTurnsStoreTheSameCells) {
  const SizeCase cases[] = {
      {"short", [](uint64_t r) -> size_t { return r % 13 == 0 ? SIZE_MAX : r % 11; }},
      {"long", [](uint64_t r) -> size_t { return r % 9 == 0 ? SIZE_MAX : 1100; }},
      {"one huge", [](uint64_t r) -> size_t { return r == 5000 ? 150000 : r % 5; }},
      {"growing", [](uint64_t r) -> size_t { return r % 64 == 63 ? SIZE_MAX : (r / 7) % 300; }},
  };
  const size_t turns[] = {1, 5, 63, 64, 130, 7, 4000, 2};
  const uint64_t rows = 2 * ColumnStore::kChunkRows + 333;
  auto text_of = [](const SizeCase& c, uint64_t r) -> std::optional<std::string> {
    const size_t n = c.size(r);
    if (n == SIZE_MAX) return std::nullopt;
    std::string t(n, static_cast<char>('a' + r % 26));
    if (!t.empty()) t[0] = static_cast<char>('A' + r % 26);
    return t;
  };
  for (const SizeCase& c : cases) {
    ColumnStore single, mixed;
    std::optional<ColumnStore> copy;
    uint64_t copied_at = 0;
    uint64_t r = 0;
    for (size_t turn = 0; r < rows; ++turn) {
      const uint64_t take = std::min<uint64_t>(turns[turn % std::size(turns)], rows - r);
      if (turn % 2 == 0) {
        for (uint64_t k = 0; k < take; ++k, ++r) {
          auto t = text_of(c, r);
          t ? mixed.push(*t) : mixed.push_null();
        }
      } else {
        std::string bytes;
        std::vector<uint64_t> ends;
        std::vector<uint64_t> nulls(take / 64 + 1, 0);
        for (uint64_t k = 0; k < take; ++k) {
          auto t = text_of(c, r + k);
          if (t) {
            bytes += *t;
          } else {
            nulls[k / 64] |= uint64_t{1} << (k % 64);
          }
          ends.push_back(bytes.size());
        }
        mixed.append(bytes.data(), ends.data(), nulls.data(), take);
        r += take;
      }
      if (turn == 5) {
        copy.emplace(mixed);
        copied_at = r;
      }
    }
    for (uint64_t k = 0; k < rows; ++k) {
      auto t = text_of(c, k);
      t ? single.push(*t) : single.push_null();
    }
    // The copy grows with other cells from where it was taken.
    ASSERT_TRUE(copy);
    for (uint64_t k = copied_at; k < rows; ++k) copy->push(k % 3 == 0 ? "" : "copy");
    ASSERT_EQ(mixed.row_count(), rows) << c.name;
    ASSERT_EQ(copy->row_count(), rows) << c.name;
    for (uint64_t k = 0; k < rows; ++k) {
      ASSERT_EQ(mixed.cell(k), single.cell(k)) << c.name << " row " << k;
      ASSERT_EQ(mixed.end_offset(k), single.end_offset(k)) << c.name << " row " << k;
      if (k < copied_at) {
        ASSERT_EQ(copy->cell(k), single.cell(k)) << c.name << " copy row " << k;
      } else {
        ASSERT_EQ(copy->cell(k), std::optional<std::string_view>(k % 3 == 0 ? "" : "copy"))
            << c.name << " copy row " << k;
      }
    }
    for (uint64_t w = 0; w < single.null_word_count(); ++w) {
      ASSERT_EQ(mixed.null_word(w), single.null_word(w)) << c.name << " word " << w;
    }
    EXPECT_EQ(mixed.widest(), single.widest()) << c.name;
  }
}

// A batch reads back its cells in row-major order; cells of an unfinished
// row are dropped at the hand-over.
TEST(CellBatch, ReadsBackAndDropsAnUnfinishedRow) {
  CellBatch b(3);
  for (int r = 0; r < 70; ++r) {
    b.push(std::to_string(r));
    if (r % 3 == 0) {
      b.push_null();
    } else {
      b.push("");
    }
    b.push(std::string(static_cast<size_t>(r), 'x'));
  }
  b.push("partial");
  EXPECT_EQ(b.row_count(), 70u);
  EXPECT_EQ(b.cell_count(), 211u);
  for (size_t r = 0; r < 70; ++r) {
    EXPECT_EQ(b.cell(r * 3), std::optional<std::string_view>(std::to_string(r)));
    EXPECT_EQ(b.cell(r * 3 + 1), r % 3 == 0 ? std::nullopt : std::optional<std::string_view>(""));
    EXPECT_EQ(b.cell(r * 3 + 2)->size(), r);
  }
  EXPECT_EQ(b.cell(210), std::optional<std::string_view>("partial"));
  EXPECT_EQ(b.cell(211), std::nullopt);
  auto o = new_outcome_with_columns("s", {col("a"), col("b"), col("c")});
  append_outcome_rows(*o, b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(outcome_row_count(*o), 70u);
  EXPECT_EQ(OutcomeReadLock(*o).stores()[0].row_count(), 70u);
  EXPECT_EQ(outcome_cell_text(*o, 69, 0), "69");
  EXPECT_EQ(outcome_cell_text(*o, 68, 1), "");
  EXPECT_EQ(outcome_cell_text(*o, 66, 1), std::nullopt);
}

TEST(Outcome, EmptyBatchChangesNothing) {
  auto o = new_outcome_with_columns("s", {col("a")});
  CellBatch empty(1);
  append_outcome_rows(*o, empty);
  EXPECT_EQ(o->version.load(), 0u);
  EXPECT_EQ(o->first_row_us.load(), 0u);
  append(*o, {"1"});
  EXPECT_EQ(o->version.load(), 1u);
  EXPECT_GE(o->first_row_us.load(), 1u);
}

TEST(Outcome, CellTextByKind) {
  auto o = new_outcome_with_columns(
      "s", {col("bin", ColumnKind::Binary), col("geo", ColumnKind::Spatial), col("txt")});
  append(*o, {std::string("\xFF\x00", 2), std::string("\x01\xAB", 2),
              std::string("a\xFF"
                          "b"),
              "plain", "\xC3\xA9", std::string("\xE2\x82", 2)});
  EXPECT_EQ(outcome_cell_text(*o, 0, 0), "0xFF00");
  EXPECT_EQ(outcome_cell_text(*o, 0, 1), "0x01AB");
  EXPECT_EQ(outcome_cell_text(*o, 0, 2),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(outcome_cell_text(*o, 1, 0), "plain");  // valid UTF-8 reads as text
  EXPECT_EQ(outcome_cell_text(*o, 1, 1), "\xC3\xA9");
  EXPECT_EQ(outcome_cell_text(*o, 1, 2), "\xEF\xBF\xBD");  // a truncated sequence, one U+FFFD

  auto batch = batch_cell_text(OutcomeReadLock(*o).stores(), 0, 2);
  ASSERT_TRUE(batch);
  EXPECT_FALSE(batch->borrowed());
  EXPECT_EQ(batch->view(),
            "a\xEF\xBF\xBD"
            "b");
  auto valid = batch_cell_text(OutcomeReadLock(*o).stores(), 1, 0);
  ASSERT_TRUE(valid);
  EXPECT_TRUE(valid->borrowed());
  EXPECT_EQ(batch_cell_text(OutcomeReadLock(*o).stores(), 2, 0), std::nullopt);
  EXPECT_EQ(batch_cell_text(OutcomeReadLock(*o).stores(), 0, 3), std::nullopt);
}

TEST(Outcome, FinishedOutcomesHaveTimesAndState) {
  auto done = new_finished_outcome("set x = 1", std::nullopt);
  EXPECT_EQ(done->current_state(), OutcomeState::Done);
  EXPECT_GE(done->first_row_us.load(), 1u);
  EXPECT_GE(done->total_us.load(), 1u);
  EXPECT_TRUE(done->columns.empty());
  EXPECT_EQ(outcome_error(*done), std::nullopt);

  auto failed = new_finished_outcome("bad", std::string("Stopped"));
  EXPECT_EQ(failed->current_state(), OutcomeState::Failed);
  EXPECT_EQ(outcome_error(*failed), "Stopped");
  EXPECT_GE(failed->total_us.load(), 1u);
  EXPECT_EQ(failed->version.load(), 1u);

  auto a = new_outcome_with_columns("a", {});
  auto b = new_outcome_with_columns("b", {});
  EXPECT_EQ(b->id, a->id + 1);

  // Only Running changes: a second end does nothing.
  auto run = new_outcome_with_columns("r", {col("a")});
  EXPECT_TRUE(outcome_stop(*run));
  EXPECT_EQ(outcome_message_text(*run), "Stopped");
  EXPECT_FALSE(outcome_end(*run, OutcomeState::Done));
  EXPECT_EQ(run->current_state(), OutcomeState::Stopped);
}

TEST(Outcome, RowsMatching) {
  auto o = new_outcome_with_columns("s", {col("a"), col("b")});
  append(*o, {"xxabcxx", std::nullopt,  //
              std::nullopt, "XXABC",    //
              "ab", "c",                //
              std::nullopt, std::nullopt, "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"});
  EXPECT_EQ(result_rows_matching(*o, "ABC"), (std::vector<uint32_t>{0, 1}));
  // Empty needle: rows with any non-NULL cell.
  EXPECT_EQ(result_rows_matching(*o, ""), (std::vector<uint32_t>{0, 1, 2, 4}));
  // The needle is lower-cased in full Unicode, cells only in A-Z: É finds é.
  std::vector<uint32_t> hit = result_rows_matching(*o, "\xC3\x89T\xC3\x89");
  EXPECT_EQ(hit, (std::vector<uint32_t>{4}));
  std::vector<uint32_t> order{4, 1, 0, 99};
  EXPECT_EQ(result_rows_matching(*o, "abc", &order), (std::vector<uint32_t>{1, 0}));
}

// The readers tell plain ASCII cells from the rest by whole words; a single
// high byte at any place of a cell of any length must still be seen.
TEST(Outcome, ReadersSeeAHighByteAnywhereInACell) {
  auto o = new_outcome_with_columns("s", {col("txt"), col("bin", ColumnKind::Binary)});
  struct Case {
    std::string cell, text, binary;
    bool borrowed;  // the text is the cell's own bytes
  };
  std::vector<Case> cases;
  for (size_t n = 0; n <= 24; ++n) {
    cases.push_back({std::string(n, 'a'), std::string(n, 'a'), std::string(n, 'a'), true});
    for (size_t p = 0; p < n; ++p) {
      std::string cell(n, 'a'), hex = "0x";
      cell[p] = '\xFF';
      for (size_t i = 0; i < n; ++i) hex += i == p ? "FF" : "61";
      std::string text = cell.substr(0, p) + "\xEF\xBF\xBD" + cell.substr(p + 1);
      cases.push_back({cell, text, hex, false});
      if (p + 1 < n) {  // a valid two-byte sequence reads as it is
        std::string e = cell.substr(0, p) + "\xC3\xA9" + cell.substr(p + 2);
        cases.push_back({e, e, e, true});
      }
    }
  }
  CellBatch b(2);
  for (const auto& c : cases) {
    b.push(c.cell);
    b.push(c.cell);
  }
  append_outcome_rows(*o, b);
  OutcomeReadLock lock(*o);
  for (uint64_t r = 0; r < cases.size(); ++r) {
    const Case& c = cases[r];
    SCOPED_TRACE("row " + std::to_string(r) + " length " + std::to_string(c.cell.size()));
    EXPECT_EQ(lock.cell_text(r, 0), c.text);
    EXPECT_EQ(lock.cell_text(r, 1), c.binary);
    EXPECT_EQ(store_cell_text(lock.stores()[0], ColumnKind::Text, r), c.text);
    auto batch = batch_cell_text(lock.stores(), r, 0);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->view(), c.text);
    EXPECT_EQ(batch->borrowed(), c.borrowed);
    auto view = lock.cell_view(r, 1);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->view(), c.binary);
    EXPECT_EQ(view->borrowed(), c.borrowed);
  }
}

// The view reader lends the stored bytes where it can and reads like
// cell_text everywhere, NULL and out-of-range cells included.
TEST(Outcome, CellViewLendsTheStoredBytes) {
  auto o = new_outcome_with_columns("s", {col("a"), col("geo", ColumnKind::Spatial)});
  append(*o, {"hello", std::string("\x00\x01", 2), std::nullopt, "POINT(1 2)", "", std::nullopt});
  OutcomeReadLock lock(*o);
  for (uint64_t r = 0; r < 4; ++r) {
    for (size_t c = 0; c < 3; ++c) {
      auto view = lock.cell_view(r, c);
      auto text = lock.cell_text(r, c);
      ASSERT_EQ(view.has_value(), text.has_value()) << r << "," << c;
      if (text) {
        EXPECT_EQ(view->view(), *text);
      }
    }
  }
  auto hello = lock.cell_view(0, 0);
  ASSERT_TRUE(hello);
  EXPECT_TRUE(hello->borrowed());
  EXPECT_EQ(hello->view().data(), lock.stores()[0].bytes(0).data());
  EXPECT_EQ(lock.cell_view(0, 1)->view(), std::string_view("\x00\x01", 2));  // valid UTF-8
  EXPECT_EQ(lock.cell_view(2, 0)->view(), "");                               // empty, not NULL
  EXPECT_EQ(lock.cell_view(1, 0), std::nullopt);
}

// The search against a plain scan of every cell, over cells and needles made
// of letters in both cases, bytes next to them and NULLs, so that every place
// of a needle in a cell of any length is tried.
TEST(Outcome, RowsMatchingAgreesWithAPlainScan) {
  constexpr size_t kRows = 400, kColumns = 3;
  const std::string alphabet = std::string("aAbB`@xXz\x01", 10) + std::string(1, '\0') + "\xC3";
  std::mt19937 rng(7);
  std::vector<std::optional<std::string>> cells;
  for (size_t i = 0; i < kRows * kColumns; ++i) {
    if (rng() % 9 == 0) {
      cells.push_back(std::nullopt);
      continue;
    }
    std::string cell(rng() % 41, ' ');
    for (char& ch : cell) ch = alphabet[rng() % alphabet.size()];
    cells.push_back(cell);
  }
  auto o = new_outcome_with_columns("s", {col("a"), col("b"), col("c")});
  append(*o, cells);
  auto lower = [](std::string s) {
    for (char& ch : s) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
    return s;
  };
  auto plain = [&](const std::string& needle, const std::vector<uint32_t>& rows) {
    std::vector<uint32_t> out;
    for (uint32_t r : rows) {
      for (size_t c = 0; c < kColumns; ++c) {
        const auto& cell = cells[r * kColumns + c];
        if (cell && lower(*cell).find(lower(needle)) != std::string::npos) {
          out.push_back(r);
          break;
        }
      }
    }
    return out;
  };
  std::vector<uint32_t> all(kRows), odd;
  for (uint32_t r = 0; r < kRows; ++r) all[r] = r;
  for (uint32_t r = kRows; r-- > 0;) {
    if (r % 2 == 1) odd.push_back(r);
  }
  const std::string needle_bytes = "aAbB`@xXz\x01";
  for (int k = 0; k < 200; ++k) {
    std::string needle(1 + rng() % 4, ' ');
    for (char& ch : needle) ch = needle_bytes[rng() % needle_bytes.size()];
    SCOPED_TRACE("needle " + needle);
    EXPECT_EQ(result_rows_matching(*o, needle), plain(needle, all));
    EXPECT_EQ(result_rows_matching(*o, needle, &odd), plain(needle, odd));
  }
}

TEST(Outcome, HeldBytesCountReservedBuffers) {
  auto o = new_outcome_with_columns("s", {col("a"), col("b")});
  append(*o, {"hello", std::nullopt});
  uint64_t per_column = 0;
  for (const auto& s : OutcomeReadLock(*o).stores()) per_column += s.held_bytes();
  EXPECT_EQ(outcome_held_bytes(*o), per_column);
  // The text, its end and its NULL word at least.
  EXPECT_GE(OutcomeReadLock(*o).stores()[0].held_bytes(), 5u + 2u + 8u);
}

// A store fitted to what it holds reads every cell back as before, and takes
// more rows afterwards (cell by cell and in batches) as one never fitted.
TEST(ColumnStore, AFittedStoreReadsBackAndTakesMoreRows) {
  struct Case {
    const char* name;
    uint64_t before, after;
    size_t (*size)(uint64_t row);  // SIZE_MAX: NULL
  };
  const Case cases[] = {
      {"one short cell", 1, 70, [](uint64_t) -> size_t { return 1; }},
      {"NULL and empty", 3, 5, [](uint64_t r) -> size_t { return r == 1 ? SIZE_MAX : r % 2 * 3; }},
      {"NULLs only", 5, 64, [](uint64_t) -> size_t { return SIZE_MAX; }},
      {"empty only", 3, 3, [](uint64_t) -> size_t { return 0; }},
      {"a whole group", 64, 1, [](uint64_t r) -> size_t { return r % 7; }},
      {"past a group", 65, 200, [](uint64_t r) -> size_t { return r % 5 == 0 ? SIZE_MAX : 9; }},
      {"wide ends", 3, 2, [](uint64_t r) -> size_t { return r == 1 ? 70000 : 2; }},
      {"two chunks", ColumnStore::kChunkRows + 10, 5, [](uint64_t r) -> size_t { return r % 3; }},
  };
  auto text_of = [](size_t n, uint64_t r) {
    std::string t(n, static_cast<char>('a' + r % 26));
    if (!t.empty()) t[0] = static_cast<char>('A' + r % 26);
    return t;
  };
  auto check = [](const ColumnStore& s, const std::vector<std::optional<std::string>>& want,
                  const std::string& what) {
    ASSERT_EQ(s.row_count(), want.size()) << what;
    uint64_t end = 0;
    for (uint64_t r = 0; r < want.size(); ++r) {
      if (want[r]) end += want[r]->size();
      ASSERT_EQ(s.cell(r), want[r] ? std::optional<std::string_view>(*want[r]) : std::nullopt)
          << what << " row " << r;
      ASSERT_EQ(s.is_null(r), !want[r]) << what << " row " << r;
      ASSERT_EQ(s.end_offset(r), end) << what << " row " << r;
      ASSERT_EQ(((s.null_word(r / 64) >> (r % 64)) & 1u) != 0, !want[r]) << what << " row " << r;
    }
    EXPECT_EQ(s.cell(want.size()), std::nullopt) << what;
  };
  for (const Case& c : cases) {
    for (bool batches : {false, true}) {
      const std::string name = std::string(c.name) + (batches ? ", then a batch" : ", then cells");
      ColumnStore store;
      std::vector<std::optional<std::string>> want;
      for (uint64_t r = 0; r < c.before; ++r) {
        const size_t n = c.size(r);
        if (n == SIZE_MAX) {
          store.push_null();
          want.emplace_back(std::nullopt);
        } else {
          want.emplace_back(text_of(n, r));
          store.push(*want.back());
        }
      }
      const uint64_t held = store.held_bytes();
      store.fit();
      EXPECT_LE(store.held_bytes(), held) << name;
      check(store, want, name + ", fitted");
      check(ColumnStore(store), want, name + ", a copy of the fitted one");
      // More rows after the fit.
      std::string bytes;
      std::vector<uint64_t> ends;
      std::vector<uint64_t> nulls((c.after + 63) / 64, 0);
      for (uint64_t k = 0; k < c.after; ++k) {
        const uint64_t r = c.before + k;
        const size_t n = c.size(r);
        if (n == SIZE_MAX) {
          want.emplace_back(std::nullopt);
          nulls[k / 64] |= uint64_t{1} << (k % 64);
          if (!batches) store.push_null();
        } else {
          want.emplace_back(text_of(n, r));
          bytes += *want.back();
          if (!batches) store.push(*want.back());
        }
        ends.push_back(bytes.size());
      }
      if (batches) store.append(bytes.data(), ends.data(), nulls.data(), ends.size());
      check(store, want, name + ", grown again");
    }
  }
}

// An outcome gives back the room its columns would not fill as it ends, and
// reads the same afterwards; the held bytes it publishes are the stores'.
TEST(Outcome, AnEndedOutcomeKeepsOnlyWhatItHolds) {
  struct Case {
    const char* name;
    bool failed;
  };
  for (const Case& c : {Case{"done", false}, Case{"failed", true}}) {
    auto o = new_outcome_with_columns("SELECT 1, NULL", {col("1"), col("NULL")});
    append(*o, {"1", std::nullopt});
    const uint64_t held = outcome_held_bytes(*o);
    if (c.failed) {
      result_set_finish(*o, "Lost connection");
    } else {
      EXPECT_TRUE(outcome_end(*o, OutcomeState::Done));
    }
    uint64_t stores = 0;
    for (const auto& s : OutcomeReadLock(*o).stores()) stores += s.held_bytes();
    EXPECT_EQ(outcome_held_bytes(*o), stores) << c.name;
    EXPECT_LT(outcome_held_bytes(*o), held) << c.name;
    EXPECT_EQ(outcome_row_count(*o), 1u) << c.name;
    EXPECT_EQ(outcome_cell_text(*o, 0, 0), "1") << c.name;
    EXPECT_EQ(outcome_cell_text(*o, 0, 1), std::nullopt) << c.name;
    EXPECT_EQ(outcome_cell_text(*o, 1, 0), std::nullopt) << c.name;
    EXPECT_EQ(outcome_error(*o),
              c.failed ? std::optional<std::string>("Lost connection") : std::nullopt)
        << c.name;
    EXPECT_EQ(o->current_state(), c.failed ? OutcomeState::Failed : OutcomeState::Done);
  }
}

// A finished outcome's copy reads as the outcome itself, whatever it ended
// as; a running one, or one whose rows a reader let go of, has none.
TEST(Outcome, AFinishedOutcomesCopyReadsAsItself) {
  struct Case {
    const char* name;
    OutcomeState end;
    size_t rows;
  };
  const auto cell = [](uint64_t row, size_t column) -> std::optional<std::string> {
    if ((row + column) % 5 == 0) return std::nullopt;
    return std::string(row % 70, static_cast<char>('a' + column)) + std::to_string(row);
  };
  for (const Case& c :
       {Case{"done, one row", OutcomeState::Done, 1},
        Case{"done, across groups", OutcomeState::Done, 300},
        Case{"failed", OutcomeState::Failed, 2}, Case{"stopped", OutcomeState::Stopped, 0}}) {
    auto o =
        new_outcome_with_columns("SELECT a, b FROM t", {col("a"), col("b", ColumnKind::Integer)});
    std::vector<std::optional<std::string>> cells;
    for (uint64_t r = 0; r < c.rows; ++r) {
      for (size_t k = 0; k < 2; ++k) cells.push_back(cell(r, k));
    }
    append(*o, cells);
    EXPECT_EQ(copy_finished_outcome(*o), nullptr) << c.name;
    o->affected.store(7);
    o->last_insert_id.store(42);
    o->truncated.store(c.rows > 1);
    set_outcome_message(*o, "Rows matched: 7");
    if (c.end == OutcomeState::Failed) {
      result_set_finish(*o, "Lost connection");
    } else if (c.end == OutcomeState::Stopped) {
      EXPECT_TRUE(outcome_stop(*o));
    } else {
      EXPECT_TRUE(outcome_end(*o, c.end));
    }
    const OutcomePtr copy = copy_finished_outcome(*o);
    ASSERT_NE(copy, nullptr) << c.name;
    EXPECT_NE(copy.get(), o.get());
    EXPECT_EQ(copy->id, o->id) << c.name;
    EXPECT_EQ(copy->sql, o->sql);
    EXPECT_EQ(copy->columns, o->columns);
    EXPECT_EQ(copy->started, o->started);
    EXPECT_EQ(copy->current_state(), c.end) << c.name;
    EXPECT_EQ(copy->current_version(), o->current_version()) << c.name;
    EXPECT_EQ(copy->affected.load(), 7u);
    EXPECT_EQ(copy->last_insert_id.load(), 42u);
    EXPECT_EQ(copy->truncated.load(), c.rows > 1) << c.name;
    EXPECT_EQ(copy->first_row_us.load(), o->first_row_us.load());
    EXPECT_EQ(copy->total_us.load(), o->total_us.load());
    EXPECT_EQ(outcome_error(*copy), outcome_error(*o)) << c.name;
    EXPECT_EQ(outcome_message_text(*copy), outcome_message_text(*o)) << c.name;
    ASSERT_EQ(outcome_row_count(*copy), c.rows) << c.name;
    {
      OutcomeReadLock lock(*copy);
      ASSERT_EQ(lock.stores().size(), 2u);
      uint64_t stores = 0;
      for (const auto& s : lock.stores()) stores += s.held_bytes();
      EXPECT_EQ(outcome_held_bytes(*copy), stores) << c.name;
      EXPECT_LE(outcome_held_bytes(*copy), outcome_held_bytes(*o)) << c.name;
      for (uint64_t r = 0; r <= c.rows; ++r) {
        for (size_t k = 0; k < 2; ++k) {
          EXPECT_EQ(lock.cell_text(r, k), r < c.rows ? cell(r, k) : std::nullopt)
              << c.name << " row " << r << " column " << k;
        }
      }
    }
    // The copy is its own: the outcome can go.
    o.reset();
    EXPECT_EQ(outcome_cell_text(*copy, 0, 1), c.rows > 0 ? cell(0, 1) : std::nullopt);
  }

  // A reader streamed the rows once and let go of some: no copy.
  auto streamed = new_outcome_with_columns("SELECT a", {col("a")});
  std::vector<std::optional<std::string>> cells;
  for (uint64_t r = 0; r < 3 * ColumnStore::kChunkRows; ++r) cells.push_back(std::to_string(r));
  append(*streamed, cells);
  EXPECT_TRUE(outcome_end(*streamed, OutcomeState::Done));
  release_outcome_rows_before(*streamed, 2 * ColumnStore::kChunkRows);
  EXPECT_EQ(copy_finished_outcome(*streamed), nullptr);
}

TEST(Outcome, RowBatcherHandsOverEvery2048Rows) {
  auto o = new_outcome_with_columns("s", {col("n")});
  {
    RowBatcher batcher(o);
    uint64_t flushes = 0;
    for (int r = 0; r < 5000; ++r) {
      batcher.cell(std::to_string(r));
      if (batcher.end_row()) ++flushes;
    }
    EXPECT_GE(flushes, 2u);
    EXPECT_EQ(batcher.rows_counted(), 5000u);
  }
  EXPECT_EQ(outcome_row_count(*o), 5000u);  // the rest goes over at the end
  EXPECT_EQ(outcome_cell_text(*o, 4999, 0), "4999");
}

// Rows that keep coming without the driver ever waiting, but slowly, still
// go over once the hand-over interval has passed, well before a whole batch:
// the clock is read now and then between rows.
TEST(Outcome, RowBatcherHandsOverSlowRowsByTheInterval) {
  auto o = new_outcome_with_columns("s", {col("n")});
  RowBatcher batcher(o);
  uint64_t rows = 0;
  bool flushed = false;
  while (!flushed && rows < RowBatcher::kFlushRows) {
    // A row every 100 us: the interval passes within a few hundred rows.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    batcher.cell(std::to_string(rows));
    flushed = batcher.end_row();
    ++rows;
  }
  EXPECT_TRUE(flushed);
  EXPECT_LT(rows, RowBatcher::kFlushRows);
  EXPECT_EQ(outcome_row_count(*o), rows);
}

// The first rows go over as soon as the driver has none further in hand;
// after that, rows wait for a whole batch again.
TEST(Outcome, RowBatcherHandsOverTheFirstRowsWhenTheDriverWaits) {
  auto o = new_outcome_with_columns("s", {col("n")});
  RowBatcher batcher(o);
  batcher.idle();  // nothing in hand: nothing to hand over
  EXPECT_TRUE(batcher.first_pending());
  for (int r = 0; r < 3; ++r) {
    batcher.cell(std::to_string(r));
    EXPECT_FALSE(batcher.end_row());
  }
  batcher.pause();  // rows in a row hold the store lock
  EXPECT_EQ(outcome_row_count(*o), 0u);
  batcher.idle();
  EXPECT_EQ(outcome_row_count(*o), 3u);
  EXPECT_FALSE(batcher.first_pending());
  EXPECT_NE(o->first_row_us.load(), 0u);
  batcher.cell("3");
  batcher.end_row();
  batcher.idle();
  EXPECT_EQ(outcome_row_count(*o), 3u);
}

// Rows that come back to back share one hold of the store lock, but a
// reader on another thread is never kept out while the driver waits for the
// server, nor for longer than a few dozen rows.
TEST(Outcome, RowBatcherLetsReadersInBetweenRows) {
  auto o = new_outcome_with_columns("s", {col("n")});
  RowBatcher batcher(o);
  auto reader_gets_in = [&] {
    std::atomic<bool> in{false};
    std::thread reader([&] {
      OutcomeReadLock lock(*o);
      in = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!in && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    const bool got_in = in;
    if (!got_in) batcher.pause();  // let the reader finish before failing
    reader.join();
    return got_in;
  };
  for (int r = 0; r < 10; ++r) {
    batcher.cell(std::to_string(r));
    batcher.end_row();
  }
  batcher.waited();
  EXPECT_TRUE(reader_gets_in()) << "kept out while the driver waits";
  batcher.cell("10");
  batcher.end_row();
  batcher.idle();
  EXPECT_TRUE(reader_gets_in()) << "kept out while the driver is idle";
  for (unsigned r = 0; r < RowBatcher::kLockRows; ++r) {
    batcher.cell("x");
    batcher.end_row();
  }
  EXPECT_TRUE(reader_gets_in()) << "kept out across a long run of rows";
  batcher.flush();
  EXPECT_TRUE(reader_gets_in()) << "kept out after a hand-over";
  EXPECT_EQ(outcome_row_count(*o), 11u + RowBatcher::kLockRows);
}

// The batcher writes into the stores themselves: a row given fewer cells
// than columns is filled with NULLs, cells beyond the columns are dropped, a
// row left unfinished at the end is never shown, and a result without
// columns still counts its rows.
TEST(Outcome, RowBatcherKeepsColumnsInStepAndShowsOnlyWholeRows) {
  auto o = new_outcome_with_columns("s", {col("a"), col("b")});
  {
    RowBatcher batcher(o);
    batcher.cell("1");
    batcher.end_row();  // b missing
    batcher.cell("2");
    batcher.cell("two");
    batcher.cell("extra");
    batcher.end_row();
    batcher.cell("3");  // no end_row
  }
  ASSERT_EQ(outcome_row_count(*o), 2u);
  EXPECT_EQ(outcome_cell_text(*o, 0, 0), "1");
  EXPECT_EQ(outcome_cell_text(*o, 0, 1), std::nullopt);
  EXPECT_EQ(outcome_cell_text(*o, 1, 0), "2");
  EXPECT_EQ(outcome_cell_text(*o, 1, 1), "two");
  EXPECT_EQ(outcome_cell_text(*o, 2, 0), std::nullopt);

  auto none = new_outcome_with_columns("s", {});
  RowBatcher empty(none);
  empty.cell("x");
  empty.end_row();
  EXPECT_EQ(empty.rows_counted(), 1u);
  empty.flush();
  EXPECT_EQ(outcome_row_count(*none), 0u);
}

// A whole row handed over at once stores what the cells one by one would:
// NULLs, empty texts, texts long and short, cells beyond the columns dropped
// and a row finished by single cells.
TEST(Outcome, RowBatcherTakesWholeRows) {
  const std::string long_text(70000, 'q');  // past the 16-bit ends of a group
  const char* const first[] = {"1", nullptr, "", "a text of more than sixteen bytes"};
  const unsigned long first_len[] = {1, 0, 0, 33};
  const char* const second[] = {long_text.c_str(), "x", "yz", "0123456789", "extra"};
  const unsigned long second_len[] = {long_text.size(), 1, 2, 10, 5};
  const char* const third[] = {"abc", nullptr};
  const unsigned long third_len[] = {3, 0};
  auto o = new_outcome_with_columns("s", {col("a"), col("b"), col("c"), col("d")});
  {
    RowBatcher batcher(o);
    for (int r = 0; r < 200; ++r) {
      batcher.cells(first, first_len, 4);
      batcher.end_row();
      batcher.cells(second, second_len, 5);
      batcher.end_row();
      batcher.cells(third, third_len, 2);
      batcher.cell("by hand");
      batcher.end_row();
    }
  }
  ASSERT_EQ(outcome_row_count(*o), 600u);
  const std::vector<std::vector<std::optional<std::string>>> want = {
      {"1", std::nullopt, "", "a text of more than sixteen bytes"},
      {long_text, "x", "yz", "0123456789"},
      {"abc", std::nullopt, "by hand", std::nullopt},
  };
  for (uint64_t r : {0u, 1u, 2u, 300u, 301u, 302u, 597u, 598u, 599u}) {
    for (size_t c = 0; c < 4; ++c) {
      EXPECT_EQ(outcome_cell_text(*o, r, c), want[r % 3][c]) << "row " << r << " column " << c;
    }
  }
}

// A driver's rows written cell by cell through the store's cursor read back
// as they were, where a row crosses a group of 64 or a chunk of 4096, where
// a cell takes a group past 16-bit ends or is larger than the whole chunk
// held so far, and with NULLs and empty texts mixed in.
TEST(ColumnStore, DriverRowsReadBackAcrossGroupsChunksAndLongCells) {
  struct Case {
    const char* name;
    size_t (*size)(uint64_t row, size_t column);  // SIZE_MAX: NULL
  };
  const Case cases[] = {
      {"short and mixed",
       [](uint64_t r, size_t c) -> size_t {
         if ((r + c) % 11 == 0) return SIZE_MAX;
         return (r * 7 + c) % 19;  // 0 now and then: empty texts
       }},
      {"a long cell now and then",
       [](uint64_t r, size_t c) -> size_t {
         if (c == 1 && r % 700 == 350) return 40000;  // a group past 16 bits
         return r % 5 == 0 && c == 2 ? SIZE_MAX : 3;
       }},
      {"a cell larger than a chunk",
       [](uint64_t r, size_t c) -> size_t {
         if (c == 0 && (r == 4097 || r == 9000)) return 300000;
         return c == 2 ? SIZE_MAX : r % 4;
       }},
      {"empty texts only", [](uint64_t, size_t) -> size_t { return 0; }},
      {"NULLs only", [](uint64_t, size_t) -> size_t { return SIZE_MAX; }},
  };
  constexpr size_t kColumns = 3;
  const uint64_t rows = 3 * ColumnStore::kChunkRows + 65;
  for (const Case& c : cases) {
    auto o = new_outcome_with_columns("s", {col("a"), col("b"), col("c")});
    std::vector<std::optional<std::string>> want;
    {
      RowBatcher batcher(o);
      for (uint64_t r = 0; r < rows; ++r) {
        std::string texts[kColumns];
        const char* values[kColumns];
        unsigned long lengths[kColumns];
        for (size_t k = 0; k < kColumns; ++k) {
          const size_t n = c.size(r, k);
          if (n == SIZE_MAX) {
            values[k] = nullptr;
            lengths[k] = 0;
            want.emplace_back(std::nullopt);
            continue;
          }
          texts[k] = std::string(n, static_cast<char>('a' + (r + k) % 26));
          if (n > 0) texts[k][0] = static_cast<char>('A' + r % 26);
          values[k] = texts[k].data();
          lengths[k] = texts[k].size();
          want.emplace_back(texts[k]);
        }
        // Every other row cell by cell, so both of the driver's roads are taken.
        if (r % 2 == 0) {
          batcher.cells(values, lengths, kColumns);
        } else {
          for (size_t k = 0; k < kColumns; ++k) {
            if (values[k] == nullptr) {
              batcher.null_cell();
            } else {
              batcher.cell(std::string_view(values[k], lengths[k]));
            }
          }
        }
        batcher.end_row();
      }
    }
    OutcomeReadLock lock(*o);
    ASSERT_EQ(lock.rows(), rows) << c.name;
    for (size_t k = 0; k < kColumns; ++k) {
      const ColumnStore& s = lock.stores()[k];
      ASSERT_EQ(s.row_count(), rows) << c.name;
      uint64_t end = 0;
      uint32_t widest = 0;
      for (uint64_t r = 0; r < rows; ++r) {
        const auto& w = want[r * kColumns + k];
        if (w) {
          end += w->size();
          widest = std::max<uint32_t>(
              widest, static_cast<uint32_t>(std::min<size_t>(w->size(), kWidestCap)));
        }
        ASSERT_EQ(s.cell(r), w ? std::optional<std::string_view>(*w) : std::nullopt)
            << c.name << " column " << k << " row " << r;
        ASSERT_EQ(s.end_offset(r), end) << c.name << " column " << k << " row " << r;
        ASSERT_EQ(((s.null_word(r / 64) >> (r % 64)) & 1u) != 0, !w) << c.name << " row " << r;
      }
      EXPECT_EQ(s.widest(), widest) << c.name << " column " << k;
      EXPECT_GE(s.held_bytes(), end) << c.name << " column " << k;
    }
  }
}

// A store streamed through, its written chunks given back as it goes, takes
// its next chunks from the ones it gave back: what is written into them
// reads back right, also where the cells grow longer than the chunks kept
// or shrink, and what it holds stays bounded by the chunks still in use and
// the few it keeps. A copy taken on the way reads the rows still held.
TEST(ColumnStore, GivenBackChunksAreReusedAndMemoryStaysBounded) {
  auto text = [](uint64_t r) {
    // Short cells, then a stretch of longer ones, then short again.
    const size_t n =
        r >= 40 * ColumnStore::kChunkRows && r < 50 * ColumnStore::kChunkRows ? 20 + r % 30 : r % 9;
    std::string t(n, static_cast<char>('a' + r % 26));
    if (n > 0) t[0] = static_cast<char>('A' + r % 26);
    return t;
  };
  ColumnStore store;
  const uint64_t rows = 100 * ColumnStore::kChunkRows + 321;
  uint64_t released = 0, most_held = 0, held_before_long = 0;
  std::optional<ColumnStore> copy;
  for (uint64_t r = 0; r < rows; ++r) {
    if (r % 13 == 0) {
      store.push_null();
    } else {
      store.push(text(r));
    }
    // A reader a few chunks behind lets go of what it has read, checking
    // first that the rows written into reused chunks are right.
    if (r % (3 * ColumnStore::kChunkRows) == 0 && r > 4 * ColumnStore::kChunkRows) {
      const uint64_t upto = r - 2 * ColumnStore::kChunkRows;
      for (uint64_t k = released; k < upto; ++k) {
        ASSERT_EQ(store.cell(k),
                  k % 13 == 0 ? std::nullopt : std::optional<std::string_view>(text(k)))
            << "row " << k;
      }
      store.release_before(upto);
      released = upto;
      if (r < 40 * ColumnStore::kChunkRows) {
        held_before_long = std::max(held_before_long, store.held_bytes());
      } else if (r > 60 * ColumnStore::kChunkRows) {
        most_held = std::max(most_held, store.held_bytes());
      }
      if (r > 70 * ColumnStore::kChunkRows && !copy) copy.emplace(store);
    }
  }
  for (uint64_t k = released & ~(ColumnStore::kChunkRows - 1); k < rows; ++k) {
    ASSERT_EQ(store.cell(k), k % 13 == 0 ? std::nullopt : std::optional<std::string_view>(text(k)))
        << "row " << k;
  }
  ASSERT_TRUE(copy);
  const uint64_t copied = copy->row_count();
  for (uint64_t k = copied - ColumnStore::kChunkRows; k < copied; ++k) {
    ASSERT_EQ(copy->cell(k), k % 13 == 0 ? std::nullopt : std::optional<std::string_view>(text(k)))
        << "copied row " << k;
  }
  copy->push("after");
  EXPECT_EQ(copy->cell(copied), std::optional<std::string_view>("after"));
  // Chunks in use: about five of short cells, kept ones at most kSpareBytes.
  // After the stretch of longer cells the store holds about what it held
  // before it, not what the longer cells took.
  EXPECT_GT(held_before_long, 0u);
  EXPECT_LE(most_held, held_before_long + ColumnStore::kSpareBytes) << held_before_long;
  EXPECT_LE(store.held_bytes(), 8 * ColumnStore::kChunkRows * 12 + ColumnStore::kSpareBytes);
}

// One writer appends a million rows while a reader polls the version and
// checks, under the read lock, that it only ever sees whole, correct rows.
TEST(Outcome, WriterAndPollingReader) {
  constexpr uint64_t kRows = 1'000'000;
  auto o = new_outcome_with_columns(
      "s", {col("n", ColumnKind::Integer), col("maybe"), col("bin", ColumnKind::Binary)});
  std::thread writer([o] {
    RowBatcher batcher(o);
    for (uint64_t r = 0; r < kRows; ++r) {
      batcher.cell(std::to_string(r));
      if (r % 7 == 0) {
        batcher.null_cell();
      } else {
        batcher.cell(std::string(r % 5, 'x'));
      }
      char raw[2] = {static_cast<char>(0xFF), static_cast<char>(r & 0x7F)};
      batcher.cell(std::string_view(raw, 2));
      batcher.end_row();
    }
    batcher.flush();
    o->affected.store(kRows, std::memory_order_relaxed);
    outcome_end(*o, OutcomeState::Done);
  });

  uint64_t seen_version = 0, polls = 0, last_rows = 0;
  while (true) {
    uint64_t v = o->current_version();
    bool finished = o->finished();
    if (v == seen_version && !finished) {
      std::this_thread::yield();
      continue;
    }
    seen_version = v;
    ++polls;
    {
      OutcomeReadLock lock(*o);
      uint64_t rows = lock.rows();
      ASSERT_GE(rows, last_rows);
      // The writer stores rows before it shows them: a column may hold more.
      for (const auto& s : lock.stores()) ASSERT_GE(s.row_count(), rows);
      if (rows > 0) {
        uint64_t r = rows - 1;
        ASSERT_EQ(lock.cell_text(r, 0), std::to_string(r));
        ASSERT_EQ(lock.stores()[1].is_null(r), r % 7 == 0);
        ASSERT_EQ(lock.stores()[2].bytes(r).size(), 2u);
      }
      last_rows = rows;
    }
    if (finished) break;
  }
  writer.join();
  // The end state is published after the data it announces.
  EXPECT_EQ(o->affected.load(), kRows);
  EXPECT_EQ(outcome_row_count(*o), kRows);
  EXPECT_GE(polls, 2u);
  EXPECT_EQ(outcome_cell_text(*o, 123456, 0), "123456");
  EXPECT_EQ(outcome_cell_text(*o, 123452, 1), std::nullopt);  // 7 x 17636
  EXPECT_EQ(outcome_cell_text(*o, 123453, 1), "xxx");
}

// ---------------------------------------------------------------------------

TEST(RunState, CountersAndFinish) {
  auto a = new_run_state();
  auto b = new_run_state();
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(a->version.load(), 0u);
  finish_run(*a);
  EXPECT_EQ(a->version.load(), 1u);
  EXPECT_TRUE(a->is_done());
  EXPECT_GE(a->elapsed_us.load(), 1u);
  EXPECT_TRUE(outcomes_snapshot(*a).empty());
  // A stop after done leaves stop false.
  EXPECT_FALSE(request_run_stop(*a));
  EXPECT_FALSE(a->stop_requested());
}

// A follower takes what it lacks, from any index on; the drivers read the
// last outcome alone.
TEST(RunState, OutcomesSinceAnIndexAndTheLastOne) {
  auto run = new_run_state();
  EXPECT_EQ(last_outcome(*run), nullptr);
  EXPECT_EQ(outcome_count(*run), 0u);
  EXPECT_TRUE(outcomes_since(*run, 0).empty());
  for (const char* sql : {"a", "b", "c", "d"}) push_outcome(*run, new_finished_outcome(sql, {}));
  EXPECT_EQ(outcome_count(*run), 4u);
  EXPECT_EQ(last_outcome(*run)->sql, "d");
  struct Case {
    size_t first;
    std::vector<std::string> sql;
  };
  for (const Case& c : std::vector<Case>{
           {0, {"a", "b", "c", "d"}}, {1, {"b", "c", "d"}}, {3, {"d"}}, {4, {}}, {9, {}}}) {
    std::vector<std::string> got;
    for (const auto& o : outcomes_since(*run, c.first)) got.push_back(o->sql);
    EXPECT_EQ(got, c.sql) << c.first;
  }
}

// A follower that takes each outcome once leaves the run holding only its
// latest (which the statement run may continue): a finished outcome lives as
// long as the follower keeps it, and the count and the last stay right.
TEST(RunState, TakenOutcomesAreLetGoOfButTheLatest) {
  auto run = new_run_state();
  std::weak_ptr<Outcome> first_weak;
  {
    for (const char* sql : {"a", "b", "c"}) push_outcome(*run, new_finished_outcome(sql, {}));
    first_weak = outcomes_snapshot(*run).front();
    std::vector<std::string> got;
    for (const auto& o : take_outcomes_since(*run, 0)) got.push_back(o->sql);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
  }
  // The follower dropped what it took: only the latest is still held.
  EXPECT_TRUE(first_weak.expired());
  ASSERT_EQ(outcomes_snapshot(*run).size(), 1u);
  EXPECT_EQ(last_outcome(*run)->sql, "c");
  EXPECT_EQ(outcome_count(*run), 3u);
  push_outcome(*run, new_finished_outcome("d", std::string("boom")));
  push_outcome(*run, new_finished_outcome("e", {}));
  std::vector<std::string> got;
  for (const auto& o : take_outcomes_since(*run, 3)) got.push_back(o->sql);
  EXPECT_EQ(got, (std::vector<std::string>{"d", "e"}));
  ASSERT_EQ(outcomes_snapshot(*run).size(), 1u);
  EXPECT_EQ(outcomes_snapshot(*run)[0]->sql, "e");
  // Nothing new: nothing taken, the latest still held.
  EXPECT_TRUE(take_outcomes_since(*run, 5).empty());
  EXPECT_EQ(last_outcome(*run)->sql, "e");
  // The failed outcome was handed over; the run no longer holds it.
  EXPECT_EQ(first_outcome_error(*run), std::nullopt);
}

// Outcomes the follower gives back are let go of by the run itself: one at
// each outcome it adds, the rest at its end, and at once once it ended; the
// run's count and latest stay as they were.
TEST(RunState, GivenBackOutcomesAreLetGoOfByTheRun) {
  auto run = new_run_state();
  std::vector<std::weak_ptr<Outcome>> weak;
  for (const char* sql : {"a", "b", "c"}) push_outcome(*run, new_finished_outcome(sql, {}));
  std::vector<OutcomePtr> done = take_outcomes_since(*run, 0);
  ASSERT_EQ(done.size(), 3u);
  for (const auto& o : done) weak.push_back(o);
  give_back_outcomes(*run, done);
  EXPECT_TRUE(done.empty());
  auto alive = [&] {
    std::vector<bool> out;
    for (const auto& w : weak) out.push_back(!w.expired());
    return out;
  };
  // "c" is the latest: the run holds it as it did.
  EXPECT_EQ(alive(), (std::vector<bool>{true, true, true}));
  push_outcome(*run, new_finished_outcome("d", {}));
  EXPECT_EQ(alive(), (std::vector<bool>{false, true, true}));
  done = take_outcomes_since(*run, 3);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]->sql, "d");
  weak.push_back(done[0]);
  give_back_outcomes(*run, done);
  EXPECT_EQ(alive(), (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(outcome_count(*run), 4u);
  EXPECT_EQ(last_outcome(*run)->sql, "d");
  // The end lets go of what is left but the latest, which the run keeps.
  push_outcome(*run, new_finished_outcome("e", {}));
  push_outcome(*run, new_finished_outcome("f", {}));
  done = take_outcomes_since(*run, 4);
  ASSERT_EQ(done.size(), 2u);
  weak.push_back(done[0]);
  std::weak_ptr<Outcome> last = done[1];
  give_back_outcomes(*run, done);
  finish_run(*run);
  EXPECT_EQ(alive(), (std::vector<bool>{false, false, false, false, false}));
  EXPECT_FALSE(last.expired());
  EXPECT_EQ(last_outcome(*run)->sql, "f");
  // After the end, given back is let go of at once.
  push_outcome(*run, new_finished_outcome("g", {}));
  push_outcome(*run, new_finished_outcome("h", {}));
  done = take_outcomes_since(*run, 6);
  ASSERT_EQ(done.size(), 2u);
  std::weak_ptr<Outcome> late = done[0];
  give_back_outcomes(*run, done);
  EXPECT_TRUE(late.expired());
  EXPECT_EQ(outcome_count(*run), 8u);
  EXPECT_EQ(last_outcome(*run)->sql, "h");
}

// The waker is called for the first result set (not for row-less outcomes,
// nor for later result sets) and at the end; once cleared, never again.
TEST(RunState, TheWakerHearsOfTheFirstResultSetAndTheEnd) {
  auto run = new_run_state();
  int calls = 0;
  set_run_waker(*run, [&] { ++calls; });
  push_outcome(*run, new_finished_outcome("SET x", {}));
  EXPECT_EQ(calls, 0);
  push_outcome(*run, new_outcome_with_columns("SELECT 1", {col("a")}));
  EXPECT_EQ(calls, 1);
  push_outcome(*run, new_outcome_with_columns("SELECT 2", {col("a")}));
  EXPECT_EQ(calls, 1);
  finish_run(*run);
  EXPECT_EQ(calls, 2);

  auto cleared = new_run_state();
  set_run_waker(*cleared, [&] { ++calls; });
  set_run_waker(*cleared, {});
  push_outcome(*cleared, new_outcome_with_columns("SELECT 1", {col("a")}));
  finish_run(*cleared);
  EXPECT_EQ(calls, 2);
}

// Each result set's first hand-over of rows wakes the run once, through the
// batcher and through a whole batch alike, and only after the rows can be
// read; later hand-overs and row-less outcomes don't wake it.
TEST(RunState, TheWakerHearsOfEachResultSetsFirstRows) {
  auto run = new_run_state();
  std::vector<uint64_t> rows_seen;  // the woken outcome's row count at each call
  OutcomePtr current;
  set_run_waker(*run, [&] { rows_seen.push_back(current ? outcome_row_count(*current) : 0); });

  current = new_outcome_with_columns("SELECT 1", {col("a")});
  push_outcome(*run, current);  // the first result set
  ASSERT_EQ(rows_seen, (std::vector<uint64_t>{0}));
  {
    RowBatcher batcher(current);
    batcher.cell("1");
    batcher.end_row();
    batcher.idle();  // the first rows go over
    ASSERT_EQ(rows_seen, (std::vector<uint64_t>{0, 1}));
    for (int r = 0; r < 3000; ++r) {
      batcher.cell("x");
      batcher.end_row();
    }
    batcher.flush();
  }
  EXPECT_EQ(rows_seen.size(), 2u) << "woken again by a later hand-over";

  push_outcome(*run, new_finished_outcome("SET x", {}));
  current = new_outcome_with_columns("SELECT 2", {col("a")});
  push_outcome(*run, current);  // not the first result set: no call
  EXPECT_EQ(rows_seen.size(), 2u);
  {
    RowBatcher batcher(current);
    batcher.flush();  // nothing to hand over
    EXPECT_EQ(rows_seen.size(), 2u);
    batcher.cell("2");
    batcher.end_row();
  }  // handed over at the end
  EXPECT_EQ(rows_seen, (std::vector<uint64_t>{0, 1, 1}));

  current = new_outcome_with_columns("SELECT 3", {col("a"), col("b")});
  push_outcome(*run, current);
  append(*current, {"a", "b", "c", std::nullopt});
  append(*current, {"e", "f"});
  EXPECT_EQ(rows_seen, (std::vector<uint64_t>{0, 1, 1, 2}));

  set_run_waker(*run, {});
  current = new_outcome_with_columns("SELECT 4", {col("a")});
  push_outcome(*run, current);
  append(*current, {"a"});
  EXPECT_EQ(rows_seen.size(), 4u) << "called after it was cleared";

  // An outcome that belongs to no run wakes no one.
  auto alone = new_outcome_with_columns("SELECT 5", {col("a")});
  append(*alone, {"a"});
  EXPECT_EQ(outcome_row_count(*alone), 1u);
}

// A follower that finds later result sets by its own looks hears of the
// first rows once per run: an empty first result set does not use that
// wake up, a later one's rows do not wake it again, and the end still does.
TEST(RunState, AWakerForTheFirstRowsOnlyHearsOfThemOnce) {
  auto run = new_run_state();
  int calls = 0;
  set_run_waker(
      *run, [&] { ++calls; }, true);
  auto empty = new_outcome_with_columns("SELECT 0 WHERE false", {col("a")});
  push_outcome(*run, empty);  // the first result set
  EXPECT_EQ(calls, 1);
  auto first = new_outcome_with_columns("SELECT 1", {col("a")});
  push_outcome(*run, first);
  append(*first, {"1"});
  EXPECT_EQ(calls, 2) << "the first rows of the run";
  for (int i = 0; i < 3; ++i) {
    auto later = new_outcome_with_columns("SELECT 2", {col("a")});
    push_outcome(*run, later);
    append(*later, {"2"});
  }
  EXPECT_EQ(calls, 2) << "woken by a later result set's rows";
  finish_run(*run);
  EXPECT_EQ(calls, 3);
  set_run_waker(*run, {});
}

// The row count and the held bytes are read while the driver holds the
// store lock for a row it is writing: a reader that only needs them never
// waits for the driver, nor the driver for it.
TEST(Outcome, RowCountAndHeldBytesAreReadWithoutTheStoreLock) {
  auto o = new_outcome_with_columns("s", {col("a"), col("b")});
  RowBatcher batcher(o);
  for (int r = 0; r < 100; ++r) {
    batcher.cell(std::string(static_cast<size_t>(r % 7), 'x'));
    batcher.null_cell();
    batcher.end_row();
  }
  batcher.flush();
  batcher.cell("half a row");  // holds the store lock until the row ends
  auto looked = std::async(std::launch::async, [&] {
    return std::make_pair(outcome_row_count(*o), outcome_held_bytes(*o));
  });
  const bool answered = looked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  batcher.null_cell();
  batcher.end_row();
  batcher.flush();
  ASSERT_TRUE(answered) << "the reader waited for the driver's row";
  const auto [rows, held] = looked.get();
  EXPECT_EQ(rows, 100u);
  EXPECT_GT(held, 0u);
  EXPECT_EQ(outcome_row_count(*o), 101u);
}

// The held bytes published with the rows are the stores' own count, also
// across chunks, a chunk whose ends outgrew 16 bits and a release of the
// rows a reader has written; a copy of a store counts its own buffers.
TEST(Outcome, PublishedHeldBytesFollowTheStores) {
  auto o = new_outcome_with_columns("s", {col("a"), col("b")});
  auto stores_held = [&] {
    uint64_t n = 0;
    for (const auto& s : OutcomeReadLock(*o).stores()) n += s.held_bytes();
    return n;
  };
  uint64_t texts = 0;
  {
    RowBatcher batcher(o);
    for (uint64_t r = 0; r < 3 * ColumnStore::kChunkRows + 100; ++r) {
      // A run of long cells in the second chunk makes it keep wide ends.
      const bool long_cell = r >= 5000 && r < 5010;
      const std::string a(long_cell ? 20000 : r % 13, 'a');
      texts += a.size();
      batcher.cell(a);
      if (r % 5 == 0) {
        batcher.null_cell();
      } else {
        batcher.cell("b");
        texts += 1;
      }
      if (batcher.end_row()) {
        EXPECT_EQ(outcome_held_bytes(*o), stores_held()) << "row " << r;
      }
    }
  }
  EXPECT_EQ(outcome_held_bytes(*o), stores_held());
  const uint64_t full = outcome_held_bytes(*o);
  EXPECT_GE(full, texts);
  {
    const OutcomeReadLock lock(*o);
    const ColumnStore copy = lock.stores()[0];
    EXPECT_LE(copy.held_bytes(), lock.stores()[0].held_bytes());
    EXPECT_GE(copy.held_bytes(), copy.end_offset(copy.row_count() - 1));
    ColumnStore assigned;
    assigned = copy;
    EXPECT_EQ(assigned.held_bytes(), copy.held_bytes());
  }
  // The first two chunks go, the long cells with them.
  release_outcome_rows_before(*o, 2 * ColumnStore::kChunkRows);
  EXPECT_EQ(outcome_held_bytes(*o), stores_held());
  EXPECT_LE(outcome_held_bytes(*o) + 10 * 20000, full);
}

TEST(RunState, FirstOutcomeErrorInListOrder) {
  auto run = new_run_state();
  push_outcome(*run, new_finished_outcome("one", std::nullopt));
  push_outcome(*run, new_finished_outcome("two", std::string("second failed")));
  push_outcome(*run, new_finished_outcome("three", std::string("third failed")));
  EXPECT_EQ(run->version.load(), 3u);
  EXPECT_EQ(first_outcome_error(*run), "second failed");
  EXPECT_EQ(outcomes_snapshot(*run).size(), 3u);
  EXPECT_EQ(run_note(*run), std::nullopt);
  set_run_note(*run, "Run anyway?");
  EXPECT_EQ(run_note(*run), "Run anyway?");
}

TEST(RunState, StopWakesWaitersAndStaysNotified) {
  auto run = new_run_state();
  int fd = run->stop_notifier.fd();
  ASSERT_GE(fd, 0);
  std::thread waiter([run] {
    // The flag is set before the wake, so a woken waiter finds it.
    EXPECT_TRUE(run->stop_notifier.wait_for(std::chrono::seconds(30)));
    EXPECT_TRUE(run->stop_requested());
  });
  EXPECT_TRUE(request_run_stop(*run));
  waiter.join();
  // A later wait returns at once; the descriptor stays readable.
  EXPECT_TRUE(run->stop_notifier.wait_for(std::chrono::milliseconds(0)));
  uint64_t value = 0;
  EXPECT_EQ(::read(fd, &value, sizeof value), static_cast<ssize_t>(sizeof value));
  // A descriptor asked for after the stop is readable too.
  auto late = new_run_state();
  request_run_stop(*late);
  EXPECT_EQ(::read(late->stop_notifier.fd(), &value, sizeof value),
            static_cast<ssize_t>(sizeof value));
}

// ---------------------------------------------------------------------------

TEST(TextRows, CellReaders) {
  TextRows t;
  t.columns = {"TABLE_NAME", "n", "table_name"};
  t.rows = {{"first", "42", "second"}, {std::nullopt, " 17 "}, {"x"}};
  struct Case {
    std::string text;
    uint64_t trimmed;
    uint64_t untrimmed;
  };
  for (const Case& c : std::vector<Case>{{"42", 42, 42},
                                         {"42.9", 42, 42},
                                         {"-3", 0, 0},
                                         {"1e3", 1000, 1000},
                                         {"letters", 0, 0},
                                         {"", 0, 0},
                                         {" 17 ", 17, 0},
                                         {"\xE2\x80\x83"
                                          "5\t",
                                          5, 0},
                                         {"1e30", UINT64_MAX, UINT64_MAX},
                                         {"18446744073709551616", UINT64_MAX, UINT64_MAX},
                                         {"NaN", 0, 0},
                                         {"inf", UINT64_MAX, UINT64_MAX},
                                         {"-Infinity", 0, 0},
                                         {"+7", 7, 7},
                                         {".5", 0, 0},
                                         {"3.", 3, 3},
                                         {"1e", 0, 0},
                                         {"0x10", 0, 0},
                                         {"1e400", UINT64_MAX, UINT64_MAX}}) {
    EXPECT_EQ(u64_from_trimmed_cell_text(c.text), c.trimmed) << c.text;
    EXPECT_EQ(u64_from_cell_text(c.text), c.untrimmed) << c.text;
  }
  EXPECT_EQ(text_rows_cell_u64(t, 0, 1), 42u);
  EXPECT_EQ(text_rows_cell_u64(t, 1, 1), 17u);
  EXPECT_EQ(text_rows_cell_u64(t, 1, 0), 0u);  // NULL
  EXPECT_EQ(text_rows_cell_u64(t, 2, 1), 0u);  // short row
  EXPECT_EQ(text_rows_cell_string(t, 0, 0), "first");
  EXPECT_EQ(text_rows_cell_string(t, 1, 0), "");
  EXPECT_EQ(text_rows_cell_string(t, 9, 0), "");
  EXPECT_EQ(text_rows_cell_by_name(t, 0, "table_name"), "first");  // the first of two
  EXPECT_EQ(text_rows_cell_by_name(t, 1, "TABLE_NAME"), std::nullopt);
  EXPECT_EQ(text_rows_cell_by_name(t, 2, "Table_Name"), "x");
  EXPECT_EQ(text_rows_cell_by_name(t, 0, "missing"), std::nullopt);
  EXPECT_EQ(text_rows_cell_by_name(t, 2, "n"), std::nullopt);
}

TEST(TextHelpers, Utf8AndLowerCase) {
  EXPECT_TRUE(json::valid_utf8("plain ascii text that is long enough"));
  EXPECT_FALSE(json::valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(json::valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(unicode_lower("SELECT \xC3\x89T\xC3\x89 \xCE\xA3"),
            "select \xC3\xA9t\xC3\xA9 \xCF\x83");
}
