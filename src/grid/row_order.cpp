#include "src/grid/row_order.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>

namespace quarn::grid {

std::vector<uint32_t> sort_result_rows(const core::Outcome& outcome, size_t column,
                                       bool ascending) {
  core::OutcomeReadLock lock(outcome);
  const uint64_t rows = lock.rows();
  std::vector<uint32_t> order(static_cast<size_t>(rows));
  std::iota(order.begin(), order.end(), 0u);
  if (column >= lock.stores().size()) return order;
  const core::ColumnStore& store = lock.stores()[column];
  if (core::column_kind_is_numeric(lock.columns()[column].kind)) {
    // Each cell parsed once, keys and rows side by side so that the sort reads
    // memory in order; NaN counts as unparsable so the order stays strict.
    struct Key {
      double value;
      uint32_t row;
      uint32_t is_number;
    };
    std::vector<Key> keys(order.size());
    for (size_t r = 0; r < order.size(); ++r) {
      keys[r] = {0, static_cast<uint32_t>(r), 0};
      const auto cell = store.cell(r);
      if (!cell) continue;
      const auto v = core::parse_standard_f64(*cell);
      if (v && !std::isnan(*v)) {
        keys[r].value = *v;
        keys[r].is_number = 1;
      }
    }
    auto less = [](const Key& a, const Key& b) {
      if (a.is_number != b.is_number) return a.is_number < b.is_number;
      return a.is_number != 0 && a.value < b.value;
    };
    if (ascending) {
      std::stable_sort(keys.begin(), keys.end(), less);
    } else {
      std::stable_sort(keys.begin(), keys.end(),
                       [&](const Key& a, const Key& b) { return less(b, a); });
    }
    for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].row;
    return order;
  }
  auto less = [&](uint32_t a, uint32_t b) {
    const bool na = store.is_null(a), nb = store.is_null(b);
    if (na || nb) return na && !nb;
    return store.bytes(a) < store.bytes(b);
  };
  if (ascending) {
    std::stable_sort(order.begin(), order.end(), less);
  } else {
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return less(b, a); });
  }
  return order;
}

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<uint32_t> match_result_rows(const core::Outcome& outcome, std::string_view needle_in,
                                        const std::vector<uint32_t>* order,
                                        const std::function<bool()>& stop) {
  std::string needle(needle_in);
  for (char& c : needle) c = fold(c);
  core::OutcomeReadLock lock(outcome);
  const auto& stores = lock.stores();
  const uint64_t rows = lock.rows();
  auto matches = [&](uint64_t row) {
    for (const auto& store : stores) {
      if (store.is_null(row)) continue;
      if (needle.empty()) return true;
      const std::string_view cell = store.bytes(row);
      if (cell.size() < needle.size()) continue;
      auto it = std::search(cell.begin(), cell.end(), needle.begin(), needle.end(),
                            [](char a, char b) { return fold(a) == b; });
      if (it != cell.end()) return true;
    }
    return false;
  };
  std::vector<uint32_t> out;
  const uint64_t n = order != nullptr ? order->size() : rows;
  for (uint64_t i = 0; i < n; ++i) {
    if ((i & 4095) == 0 && stop && stop()) break;
    const uint64_t r = order != nullptr ? (*order)[static_cast<size_t>(i)] : i;
    if (r < rows && matches(r)) out.push_back(static_cast<uint32_t>(r));
  }
  return out;
}

}  // namespace quarn::grid
