/*
 * Sorts lists of plain types in place and keeps no state between calls. The comparators settle
 * missing numbers and NaN explicitly, because the standard sorts need a strict weak ordering.
 */
#include "core/order.h"

namespace quarn::core {

void sort_candidate_paths(std::vector<std::filesystem::path>& paths) {
  std::stable_sort(paths.begin(), paths.end());
}

void sort_folder_paths(std::vector<std::string>& folders) {
  std::vector<std::string> keys;
  std::vector<size_t> idx(folders.size());
  keys.reserve(folders.size());
  for (size_t i = 0; i < folders.size(); ++i) {
    idx[i] = i;
    keys.push_back(unicode_lower(folders[i]));
  }
  // Sorting positions instead of texts keeps each key paired with its folder and lower-cases each
  // text once. For "b", "A", "a" the positions become 1, 2, 0, giving "A", "a", "b".
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<std::string> out;
  out.reserve(folders.size());
  // Each position occurs once in idx, so no string is moved from twice.
  for (size_t i : idx) out.push_back(std::move(folders[i]));
  folders = std::move(out);
}

void sort_strings(std::vector<std::string>& texts) { std::stable_sort(texts.begin(), texts.end()); }

void sort_manifest_entries(std::vector<NumberedName>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const NumberedName& a, const NumberedName& b) {
                     // An absent number ties with an explicit 0, and the name then decides.
                     uint64_t x = a.number.value_or(0), y = b.number.value_or(0);
                     if (x != y) return x > y;
                     return a.name < b.name;
                   });
}

void sort_verify_entries(std::vector<std::pair<std::string, uint64_t>>& entries) {
  std::stable_sort(entries.begin(), entries.end());
}

void sort_verify_u64s(std::vector<uint64_t>& values) {
  std::stable_sort(values.begin(), values.end());
}

void sort_layout_entries(std::vector<std::pair<uint32_t, float>>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    bool an = std::isnan(a.second), bn = std::isnan(b.second);
    // Must precede the value test: NaN compares false with everything and would otherwise seem
    // equal to unequal values.
    if (an != bn) return bn;
    if (!an && a.second != b.second) return a.second < b.second;
    return a.first < b.first;
  });
}

void sort_frame_times(std::vector<double>& times) {
  std::stable_sort(times.begin(), times.end(), [](double a, double b) {
    bool an = std::isnan(a), bn = std::isnan(b);
    if (an != bn) return bn;
    // Two NaNs are equivalent and keep their order.
    return !an && a < b;
  });
}

void sort_unstable_layout_keys(std::vector<std::pair<uint64_t, uint64_t>>& keys) {
  std::sort(keys.begin(), keys.end());
}

}  // namespace quarn::core
