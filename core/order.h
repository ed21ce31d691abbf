// Record orders: the orders that the core applies to its records. Every
// order is a strict weak ordering (a NaN never breaks a sort) and stable
// unless said. The result grid's row order is src/grid/row_order.h.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quarn::core {

// ---------------------------------------------------------------------------
// Record orders. The record types live with their subsystems; these take the
// key through a projection, so the key and the tie-break are written once.

// Folder, then name, each lower-cased (Unicode), byte by byte.
template <class T, class Folder, class Name>
void sort_saved_queries(std::vector<T>& items, Folder folder, Name name) {
  std::vector<std::pair<std::string, std::string>> keys;
  std::vector<size_t> idx(items.size());
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    idx[i] = i;
    keys.emplace_back(unicode_lower(folder(items[i])), unicode_lower(name(items[i])));
  }
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<T> out;
  out.reserve(items.size());
  for (size_t i : idx) out.push_back(std::move(items[i]));
  items = std::move(out);
}

// Rank highest first, then the text's length shortest first, then the text.
template <class T, class Rank, class Text>
void sort_completion_items(std::vector<T>& items, Rank rank, Text text) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    auto ra = rank(a), rb = rank(b);
    if (ra != rb) return ra > rb;
    std::string_view ta = text(a), tb = text(b);
    if (ta.size() != tb.size()) return ta.size() < tb.size();
    return ta < tb;
  });
}

// The 64-bit number of each item, highest first.
template <class T, class Key>
void sort_ptr_vec(std::vector<T>& items, Key key) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return key(a) > key(b); });
}

void sort_candidate_paths(std::vector<std::filesystem::path>& paths);
// Lower-cased (Unicode), byte by byte.
void sort_folder_paths(std::vector<std::string>& folders);
void sort_strings(std::vector<std::string>& texts);

// Seconds, then nanoseconds, earliest first.
template <class T, class Seconds, class Nanos>
void sort_progress_events(std::vector<T>& items, Seconds secs, Nanos nanos) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    auto sa = secs(a), sb = secs(b);
    if (sa != sb) return sa < sb;
    return nanos(a) < nanos(b);
  });
}

// The started_at text, latest first.
template <class T, class StartedAt>
void sort_run_records(std::vector<T>& items, StartedAt started_at) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return std::string_view(started_at(a)) > std::string_view(started_at(b));
  });
}

// A manifest line before it is read: its name and its number, if any.
struct NumberedName {
  std::string name;
  std::optional<uint64_t> number;
  bool operator==(const NumberedName&) const = default;
};
// The number (absent as 0) largest first, then the name.
void sort_manifest_entries(std::vector<NumberedName>& entries);

// The one-byte status code, ascending.
template <class T, class Status>
void sort_preflight_items(std::vector<T>& items, Status status) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return static_cast<uint8_t>(status(a)) < static_cast<uint8_t>(status(b));
  });
}

// The text, then the number.
void sort_verify_entries(std::vector<std::pair<std::string, uint64_t>>& entries);
void sort_verify_u64s(std::vector<uint64_t>& values);

// Tables the question mentions first, then the lower-cased name.
// `mentions` gives the (class, lower-cased name) pair of the assistant.
template <class T, class Mentions>
void sort_context_tables(std::vector<T>& items, Mentions mentions) {
  std::vector<std::pair<int, std::string>> keys;
  std::vector<size_t> idx(items.size());
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    idx[i] = i;
    keys.push_back(mentions(items[i]));
  }
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<T> out;
  out.reserve(items.size());
  for (size_t i : idx) out.push_back(std::move(items[i]));
  items = std::move(out);
}

// Area largest first; equal areas by the number of the group's first table.
// An area that is not a number sorts after every area.
template <class T, class Area, class FirstTable>
void sort_tables_by_area(std::vector<T>& items, Area area, FirstTable first_table) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    double x = static_cast<double>(area(a)), y = static_cast<double>(area(b));
    bool xn = std::isnan(x), yn = std::isnan(y);
    if (xn != yn) return yn;
    if (!xn && x != y) return x > y;
    return first_table(a) < first_table(b);
  });
}

// The value ascending (NaN after every value), then the table number.
void sort_layout_entries(std::vector<std::pair<uint32_t, float>>& entries);

// Items whose flag is clear first, the order otherwise unchanged.
template <class T, class Flag>
void sort_by_flag(std::vector<T>& items, Flag flag) {
  std::stable_partition(items.begin(), items.end(), [&](const T& t) { return !flag(t); });
}

// Ascending; a NaN (never expected) goes last.
void sort_frame_times(std::vector<double>& times);
// First then second; not stable (equal pairs are identical).
void sort_unstable_layout_keys(std::vector<std::pair<uint64_t, uint64_t>>& keys);

}  // namespace quarn::core
