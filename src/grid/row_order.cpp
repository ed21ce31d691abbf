#include "src/grid/row_order.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>

namespace quarn::grid {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != b[i]) return false;
  }
  return true;
}

// An exact decimal: value = sign x 0.d1d2d3... x 10^exp, the digit span
// running from the first to the last significant digit (it may hold the
// decimal point, which comparisons skip). Classes in order: no number,
// -inf, finite, +inf.
enum : uint8_t { kNone = 0, kNegInf = 1, kFinite = 2, kPosInf = 3 };
struct DecimalKey {
  uint8_t cls = kNone;
  int8_t sign = 0;
  int64_t exp = 0;
  const char* digits = nullptr;
  size_t len = 0;
};

// Reads a text that parse_standard_f64 accepted (NaN excluded).
DecimalKey decimal_key(std::string_view s) {
  DecimalKey k;
  bool negative = false;
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  const std::string_view body = s.substr(i);
  if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity")) {
    k.cls = negative ? kNegInf : kPosInf;
    return k;
  }
  const size_t int_begin = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  const size_t int_end = i;
  size_t frac_begin = i, frac_end = i;
  if (i < s.size() && s[i] == '.') {
    frac_begin = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    frac_end = i;
  }
  int64_t exp10 = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    while (i < s.size() && is_digit(s[i])) {
      // Saturates far beyond any exponent a server writes.
      if (exp10 < (int64_t{1} << 40)) exp10 = exp10 * 10 + (s[i] - '0');
      ++i;
    }
    if (eneg) exp10 = -exp10;
  }
  k.cls = kFinite;
  size_t first = int_begin;
  while (first < int_end && s[first] == '0') ++first;
  int64_t exp;
  if (first < int_end) {
    exp = static_cast<int64_t>(int_end - first);
  } else {
    first = frac_begin;
    while (first < frac_end && s[first] == '0') ++first;
    if (first == frac_end) return k;  // zero, whatever its sign
    exp = -static_cast<int64_t>(first - frac_begin);
  }
  // Trailing zeros (and a bare point) are not significant.
  size_t last = frac_end > frac_begin ? frac_end : int_end;
  while (last > first && (s[last - 1] == '0' || s[last - 1] == '.')) --last;
  k.sign = negative ? -1 : 1;
  k.exp = exp + exp10;
  k.digits = s.data() + first;
  k.len = last - first;
  return k;
}

int compare_decimal(const DecimalKey& a, const DecimalKey& b) {
  if (a.cls != b.cls) return a.cls < b.cls ? -1 : 1;
  if (a.cls != kFinite) return 0;
  if (a.sign != b.sign) return a.sign < b.sign ? -1 : 1;
  if (a.sign == 0) return 0;
  int m = 0;
  if (a.exp != b.exp) {
    m = a.exp < b.exp ? -1 : 1;
  } else {
    size_t i = 0, j = 0;
    while (m == 0) {
      while (i < a.len && a.digits[i] == '.') ++i;
      while (j < b.len && b.digits[j] == '.') ++j;
      const bool ea = i == a.len, eb = j == b.len;
      if (ea || eb) {
        m = ea == eb ? 0 : (ea ? -1 : 1);
        break;
      }
      if (a.digits[i] != b.digits[j]) m = a.digits[i] < b.digits[j] ? -1 : 1;
      ++i, ++j;
    }
  }
  return a.sign > 0 ? m : -m;
}

// Whether a number's double stands for it exactly enough to decide ties: at
// most 15 significant digits (distinct ones never share a double) and an
// exponent well inside the normal range.
bool double_decides(std::string_view s) {
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) ++i;
  if (i < s.size() && !is_digit(s[i]) && s[i] != '.') return true;  // an infinity
  int64_t point = 0;  // digits before the point, from the first significant one
  int64_t significant = 0, pending_zeros = 0;
  bool seen = false, after_point = false;
  int64_t leading_fraction_zeros = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      after_point = true;
      continue;
    }
    if (!is_digit(c)) break;
    if (!seen) {
      if (c == '0') {
        if (after_point) ++leading_fraction_zeros;
        continue;
      }
      seen = true;
    }
    if (!after_point) ++point;
    if (c == '0') {
      ++pending_zeros;
    } else {
      significant += pending_zeros + 1;
      pending_zeros = 0;
    }
  }
  if (!seen) return true;  // zero
  if (significant > 15) return false;
  int64_t exp10 = 0;
  if (i < s.size()) {  // the exponent
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (s.size() - i > 4) return false;
    for (; i < s.size(); ++i) exp10 = exp10 * 10 + (s[i] - '0');
    if (neg) exp10 = -exp10;
  }
  const int64_t magnitude = exp10 + (point > 0 ? point : -leading_fraction_zeros);
  return magnitude > -290 && magnitude < 290;
}

template <class Key, class Compare>
void sort_keys(std::vector<Key>& keys, bool ascending, Compare compare) {
  // The row breaks ties in both directions, so the order is stable.
  if (ascending) {
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
      const int c = compare(a, b);
      return c != 0 ? c < 0 : a.row < b.row;
    });
  } else {
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
      const int c = compare(a, b);
      return c != 0 ? c > 0 : a.row < b.row;
    });
  }
}

// Integer texts as 64-bit keys, exact: signed values with their sign bit
// flipped, or unsigned values when the column holds no negatives. Fails
// (nullopt) when a number is not a plain integer or the column needs both.
struct IntKey {
  uint64_t value;
  uint32_t row;
  uint32_t is_number;
};

std::optional<std::vector<IntKey>> integer_keys(const core::ColumnStore& store, size_t rows) {
  std::vector<IntKey> keys(rows);
  bool negative = false, above_signed = false;
  for (size_t r = 0; r < rows; ++r) {
    keys[r] = {0, static_cast<uint32_t>(r), 0};
    const auto cell = store.cell(r);
    if (!cell) continue;
    const char* b = cell->data();
    const char* e = b + cell->size();
    int64_t s = 0;
    auto [p, ec] = std::from_chars(b, e, s);
    if (ec == std::errc() && p == e) {
      keys[r].value = static_cast<uint64_t>(s);
      keys[r].is_number = 1;
      negative = negative || s < 0;
      continue;
    }
    if (ec == std::errc::result_out_of_range && !cell->empty() && (*cell)[0] != '-') {
      uint64_t u = 0;
      auto [pu, ecu] = std::from_chars(b, e, u);
      if (ecu == std::errc() && pu == e) {
        keys[r].value = u;
        keys[r].is_number = 1;
        above_signed = true;
        continue;
      }
    }
    const auto v = core::parse_standard_f64(*cell);
    if (v && !std::isnan(*v)) return std::nullopt;  // a number of another form
  }
  if (negative && above_signed) return std::nullopt;
  if (!above_signed) {
    for (IntKey& k : keys) k.value ^= uint64_t{1} << 63;
  }
  return keys;
}

// Numbers of up to 33 significant digits as exact 128-bit keys in their
// order: a class (no number, -inf, negative, zero, positive, +inf), then
// the decimal exponent and the digits, bit-flipped for negatives. Fails
// (nullopt) when a number has more digits or an exponent beyond them.
using u128 = unsigned __int128;
constexpr int kWideDigits = 33;
constexpr int kWideExpBias = 8192;  // 14 bits of exponent

struct WideKey {
  u128 value;
  uint32_t row;
};

const u128* pow10_table() {
  static const auto table = [] {
    std::array<u128, kWideDigits + 1> t{};
    t[0] = 1;
    for (int i = 1; i <= kWideDigits; ++i)
      t[static_cast<size_t>(i)] = t[static_cast<size_t>(i - 1)] * 10;
    return t;
  }();
  return table.data();
}

enum : uint8_t { kWideNone = 0, kWideNegInf, kWideNegative, kWideZero, kWidePositive, kWidePosInf };

u128 wide_class(uint8_t cls) { return static_cast<u128>(cls) << 125; }

// False when the number can't be held; `key` is then unset.
bool wide_key(std::string_view s, const u128* pow10, u128& key) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  const std::string_view body = s.substr(i);
  if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity")) {
    key = wide_class(negative ? kWideNegInf : kWidePosInf);
    return true;
  }
  key = wide_class(kWideNone);  // NaN and any text that is no number
  u128 mantissa = 0;
  int digits = 0, pending_zeros = 0, mantissa_digits = 0;
  int64_t before_point = 0, leading_fraction_zeros = 0;
  bool seen = false, after_point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.' && !after_point) {
      after_point = true;
      continue;
    }
    if (!is_digit(c)) break;
    ++digits;
    if (!seen) {
      if (c == '0') {
        if (after_point) ++leading_fraction_zeros;
        continue;
      }
      seen = true;
    }
    if (!after_point) ++before_point;
    if (c == '0') {
      ++pending_zeros;
      continue;
    }
    if (mantissa_digits + pending_zeros + 1 > kWideDigits) return false;
    mantissa = mantissa * pow10[pending_zeros + 1] + static_cast<unsigned>(c - '0');
    mantissa_digits += pending_zeros + 1;
    pending_zeros = 0;
  }
  if (digits == 0) return true;
  int64_t exp10 = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    const size_t e_begin = i;
    while (i < s.size() && is_digit(s[i])) {
      if (exp10 < (int64_t{1} << 40)) exp10 = exp10 * 10 + (s[i] - '0');
      ++i;
    }
    if (i == e_begin) return true;
    if (eneg) exp10 = -exp10;
  }
  if (i != s.size()) return true;
  if (!seen) {
    key = wide_class(kWideZero);
    return true;
  }
  const int64_t exponent = exp10 + (before_point > 0 ? before_point : -leading_fraction_zeros);
  if (exponent < -kWideExpBias || exponent >= kWideExpBias) return false;
  const u128 magnitude = (static_cast<u128>(exponent + kWideExpBias) << 111) |
                         mantissa * pow10[kWideDigits - mantissa_digits];
  const u128 low = (static_cast<u128>(1) << 125) - 1;
  key = negative ? wide_class(kWideNegative) | (low - magnitude)
                 : wide_class(kWidePositive) | magnitude;
  return true;
}

std::optional<std::vector<WideKey>> wide_keys(const core::ColumnStore& store, size_t rows) {
  const u128* pow10 = pow10_table();
  std::vector<WideKey> keys(rows);
  for (size_t r = 0; r < rows; ++r) {
    keys[r] = {wide_class(kWideNone), static_cast<uint32_t>(r)};
    const auto cell = store.cell(r);
    if (cell && !wide_key(*cell, pow10, keys[r].value)) return std::nullopt;
  }
  return keys;
}

}  // namespace

std::vector<uint32_t> sort_result_rows(const core::Outcome& outcome, size_t column,
                                       bool ascending) {
  core::OutcomeReadLock lock(outcome);
  const uint64_t rows = lock.rows();
  std::vector<uint32_t> order(static_cast<size_t>(rows));
  std::iota(order.begin(), order.end(), 0u);
  if (column >= lock.stores().size() || column >= lock.columns().size()) return order;
  const core::ColumnStore& store = lock.stores()[column];
  const core::ColumnKind kind = lock.columns()[column].kind;
  if (core::column_kind_is_numeric(kind)) {
    // Each cell read once; keys and rows side by side so that the sort reads
    // memory in order. NaN holds no number, like NULL and text.
    if (kind != core::ColumnKind::Float) {
      if (auto keys = integer_keys(store, order.size())) {
        sort_keys(*keys, ascending, [](const IntKey& a, const IntKey& b) {
          if (a.is_number != b.is_number) return a.is_number < b.is_number ? -1 : 1;
          return a.value == b.value ? 0 : (a.value < b.value ? -1 : 1);
        });
        for (size_t i = 0; i < keys->size(); ++i) order[i] = (*keys)[i].row;
        return order;
      }
      if (auto keys = wide_keys(store, order.size())) {
        sort_keys(*keys, ascending, [](const WideKey& a, const WideKey& b) {
          return a.value == b.value ? 0 : (a.value < b.value ? -1 : 1);
        });
        for (size_t i = 0; i < keys->size(); ++i) order[i] = (*keys)[i].row;
        return order;
      }
    }
    // Floats, and decimals too long for the keys above, by their double;
    // where two doubles tie and one of them may stand for more than one
    // decimal, by the decimal texts.
    constexpr uint32_t kNumber = 1, kTieByText = 2;
    struct Key {
      double value;
      uint32_t row;
      uint32_t flags;
    };
    std::vector<Key> keys(order.size());
    const bool exact_text = kind != core::ColumnKind::Float;
    for (size_t r = 0; r < order.size(); ++r) {
      keys[r] = {0, static_cast<uint32_t>(r), 0};
      const auto cell = store.cell(r);
      if (!cell) continue;
      const auto v = core::parse_standard_f64(*cell);
      if (!v || std::isnan(*v)) continue;
      keys[r].value = *v;
      keys[r].flags = kNumber | (exact_text && !double_decides(*cell) ? kTieByText : 0);
    }
    sort_keys(keys, ascending, [&](const Key& a, const Key& b) {
      const uint32_t na = a.flags & kNumber, nb = b.flags & kNumber;
      if (na != nb) return na < nb ? -1 : 1;
      if (na == 0) return 0;
      if (a.value != b.value) return a.value < b.value ? -1 : 1;
      if (((a.flags | b.flags) & kTieByText) == 0) return 0;
      return compare_decimal(decimal_key(*store.cell(a.row)), decimal_key(*store.cell(b.row)));
    });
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
