#include "core/order.h"

#include <cstring>
#include <mutex>
#include <numeric>
#include <shared_mutex>

#include "core/json.h"

namespace quarn::core {

namespace {

// Classes of a numeric key, in sort order: no number, -inf, finite, +inf, NaN.
// NaN gets a place of its own after +inf so the order stays total.
enum : uint8_t { kNone = 0, kNegInf = 1, kFinite = 2, kPosInf = 3, kNaN = 4 };

// An exact decimal: value = sign x 0.d1d2d3... x 10^exp, the digit span
// running from the first to the last significant digit (it may hold the
// decimal point, which comparisons skip).
struct DecimalKey {
  uint8_t cls = kNone;
  int8_t sign = 0;
  int64_t exp = 0;
  const char* digits = nullptr;
  size_t len = 0;
};

struct FloatKey {
  uint8_t cls = kNone;
  double v = 0;
};

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

DecimalKey decimal_key(std::string_view s) {
  DecimalKey k;
  if (s.empty()) return k;
  bool negative = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  std::string_view body = s.substr(i);
  if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity")) {
    k.cls = negative ? kNegInf : kPosInf;
    return k;
  }
  if (iequals_ascii(body, "nan")) {
    k.cls = kNaN;
    return k;
  }
  size_t int_begin = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  size_t int_end = i;
  size_t frac_begin = i, frac_end = i;
  if (i < s.size() && s[i] == '.') {
    frac_begin = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    frac_end = i;
  }
  if (int_end == int_begin && frac_end == frac_begin) return k;
  int64_t exp10 = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    size_t e_begin = i;
    while (i < s.size() && is_digit(s[i])) {
      // Saturates far beyond any exponent a server writes.
      if (exp10 < (int64_t{1} << 40)) exp10 = exp10 * 10 + (s[i] - '0');
      ++i;
    }
    if (i == e_begin) return k;
    if (eneg) exp10 = -exp10;
  }
  if (i != s.size()) return k;
  k.cls = kFinite;
  // First significant digit.
  size_t first = int_begin;
  while (first < int_end && s[first] == '0') ++first;
  int64_t exp;
  if (first < int_end) {
    exp = static_cast<int64_t>(int_end - first);
  } else {
    first = frac_begin;
    while (first < frac_end && s[first] == '0') ++first;
    if (first == frac_end) {
      k.sign = 0;  // zero, whatever its sign
      return k;
    }
    exp = -static_cast<int64_t>(first - frac_begin);
  }
  // Last significant digit: trailing zeros (and a bare point) don't count.
  size_t last = frac_end > frac_begin ? frac_end : int_end;
  while (last > first && (s[last - 1] == '0' || s[last - 1] == '.')) --last;
  k.sign = negative ? -1 : 1;
  k.exp = exp + exp10;
  k.digits = s.data() + first;
  k.len = last - first;
  return k;
}

int compare_magnitude(const DecimalKey& a, const DecimalKey& b) {
  if (a.exp != b.exp) return a.exp < b.exp ? -1 : 1;
  size_t i = 0, j = 0;
  while (true) {
    while (i < a.len && a.digits[i] == '.') ++i;
    while (j < b.len && b.digits[j] == '.') ++j;
    bool ea = i == a.len, eb = j == b.len;
    if (ea || eb) return ea == eb ? 0 : (ea ? -1 : 1);
    if (a.digits[i] != b.digits[j]) return a.digits[i] < b.digits[j] ? -1 : 1;
    ++i, ++j;
  }
}

int compare_decimal(const DecimalKey& a, const DecimalKey& b) {
  if (a.cls != b.cls) return a.cls < b.cls ? -1 : 1;
  if (a.cls != kFinite) return 0;
  if (a.sign != b.sign) return a.sign < b.sign ? -1 : 1;
  if (a.sign == 0) return 0;
  int m = compare_magnitude(a, b);
  return a.sign > 0 ? m : -m;
}

FloatKey float_key(std::string_view s) {
  FloatKey k;
  auto v = parse_standard_f64(s);
  if (!v) return k;
  if (std::isnan(*v)) {
    k.cls = kNaN;
  } else {
    k.cls = kFinite;
    k.v = *v;
  }
  return k;
}

int compare_float(const FloatKey& a, const FloatKey& b) {
  if (a.cls != b.cls) return a.cls < b.cls ? -1 : 1;
  if (a.cls != kFinite || a.v == b.v) return 0;
  return a.v < b.v ? -1 : 1;
}

// A cell's text for a numeric key: none for NULL or invalid UTF-8.
std::optional<std::string_view> numeric_text(const ColumnStore& store, uint64_t row) {
  auto c = store.cell(row);
  if (!c || !json::valid_utf8(*c)) return std::nullopt;
  return c;
}

template <class Cmp>
void stable_by(std::vector<uint32_t>& perm, bool ascending, Cmp cmp) {
  if (ascending) {
    std::stable_sort(perm.begin(), perm.end(),
                     [&](uint32_t a, uint32_t b) { return cmp(a, b) < 0; });
  } else {
    std::stable_sort(perm.begin(), perm.end(),
                     [&](uint32_t a, uint32_t b) { return cmp(b, a) < 0; });
  }
}

}  // namespace

int compare_numeric_cells(ColumnKind kind, std::optional<std::string_view> a,
                          std::optional<std::string_view> b) {
  if (kind == ColumnKind::Float) {
    FloatKey x = a ? float_key(*a) : FloatKey{}, y = b ? float_key(*b) : FloatKey{};
    return compare_float(x, y);
  }
  DecimalKey x = a ? decimal_key(*a) : DecimalKey{}, y = b ? decimal_key(*b) : DecimalKey{};
  return compare_decimal(x, y);
}

std::vector<uint32_t> sort_result_rows(const Outcome& o, size_t column, bool ascending) {
  const OutcomeReadLock lock(o);
  std::vector<uint32_t> perm(lock.rows());
  std::iota(perm.begin(), perm.end(), 0u);
  if (column >= o.columns.size() || column >= lock.stores().size()) return perm;
  const ColumnStore& store = lock.stores()[column];
  ColumnKind kind = o.columns[column].kind;
  if (kind == ColumnKind::Float) {
    std::vector<FloatKey> keys(perm.size());
    for (uint32_t r : perm) {
      if (auto t = numeric_text(store, r)) keys[r] = float_key(*t);
    }
    stable_by(perm, ascending,
              [&](uint32_t a, uint32_t b) { return compare_float(keys[a], keys[b]); });
  } else if (column_kind_is_numeric(kind)) {
    // Integers and decimals compare exactly: 9007199254740993 is not
    // 9007199254740992, and 0.1 is not 0.1000000000000000055511.
    std::vector<DecimalKey> keys(perm.size());
    for (uint32_t r : perm) {
      if (auto t = numeric_text(store, r)) keys[r] = decimal_key(*t);
    }
    stable_by(perm, ascending,
              [&](uint32_t a, uint32_t b) { return compare_decimal(keys[a], keys[b]); });
  } else {
    stable_by(perm, ascending, [&](uint32_t a, uint32_t b) {
      bool na = store.is_null(a), nb = store.is_null(b);
      if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
      int c = store.bytes(a).compare(store.bytes(b));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    });
  }
  return perm;
}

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
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<std::string> out;
  out.reserve(folders.size());
  for (size_t i : idx) out.push_back(std::move(folders[i]));
  folders = std::move(out);
}

void sort_strings(std::vector<std::string>& texts) { std::stable_sort(texts.begin(), texts.end()); }

void sort_manifest_entries(std::vector<ManifestOrderEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ManifestOrderEntry& a, const ManifestOrderEntry& b) {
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
    if (an != bn) return bn;
    if (!an && a.second != b.second) return a.second < b.second;
    return a.first < b.first;
  });
}

void sort_frame_times(std::vector<double>& times) {
  std::stable_sort(times.begin(), times.end(), [](double a, double b) {
    bool an = std::isnan(a), bn = std::isnan(b);
    if (an != bn) return bn;
    return !an && a < b;
  });
}

void sort_unstable_layout_keys(std::vector<std::pair<uint64_t, uint64_t>>& keys) {
  std::sort(keys.begin(), keys.end());
}

}  // namespace quarn::core
