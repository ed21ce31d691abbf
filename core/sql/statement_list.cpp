/*
 * Packs statements into one string and records, for each, the offset just past its last byte. A
 * statement starts where the previous one ends, so the texts must lie back to back; an empty one
 * repeats the end before it. Ends stay 32-bit until the text passes kNarrowMax, and wide_ tells
 * which vector is in use.
 */
#include "core/sql/statement_list.h"

#include <cstring>
#include <limits>

#include "core/sql/split.h"

namespace quarn::core::sql {

namespace {
constexpr std::size_t kNarrowMax = std::numeric_limits<uint32_t>::max();
}  // namespace

StatementList::StatementList(std::initializer_list<std::string_view> statements) {
  std::size_t bytes = 0;
  for (std::string_view s : statements) bytes += s.size();
  reserve(statements.size(), bytes);
  for (std::string_view s : statements) push_back(s);
}

StatementList::StatementList(const std::vector<std::string>& statements) {
  std::size_t bytes = 0;
  for (const std::string& s : statements) bytes += s.size();
  reserve(statements.size(), bytes);
  for (const std::string& s : statements) push_back(s);
}

StatementList::StatementList(std::string script, const StatementRanges& ranges)
    : text_(std::move(script)) {
  const std::size_t n = ranges.size();
  // Judged by the whole script before anything moves, so each end below fits the chosen width.
  wide_ = text_.size() > kNarrowMax;
  if (wide_) {
    wide_ends_.reserve(n);
  } else {
    ends_.reserve(n);
  }
  // Each statement moves down over what lay between it and the one before
  // (delimiters, white space, comments of their own).
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto r = ranges[i];
    const std::size_t len = r.end - r.start;
    // Source and target may overlap, hence memmove. For "a; b" with ranges 0-1 and 3-4, b moves
    // from 3 to 1 and the ends become 1 and 2.
    if (r.start != at) std::memmove(text_.data() + at, text_.data() + r.start, len);
    at += len;
    if (wide_) {
      wide_ends_.push_back(at);
    } else {
      ends_.push_back(static_cast<uint32_t>(at));
    }
  }
  // The room of the script stays: a copy to give the rest back would cost
  // the whole text once more.
  text_.resize(at);
}

void StatementList::reserve(std::size_t count, std::size_t bytes) {
  text_.reserve(text_.size() + bytes);
  if (!wide_ && text_.size() + bytes > kNarrowMax) widen();
  if (wide_) {
    wide_ends_.reserve(wide_ends_.size() + count);
  } else {
    ends_.reserve(ends_.size() + count);
  }
}

void StatementList::widen() {
  wide_ends_.assign(ends_.begin(), ends_.end());
  ends_ = {};
  wide_ = true;
}

void StatementList::push_back(std::string_view statement) {
  text_.append(statement);
  // Must come before the new end is stored, which the 32-bit cast would cut short.
  if (!wide_ && text_.size() > kNarrowMax) widen();
  if (wide_) {
    wide_ends_.push_back(text_.size());
  } else {
    ends_.push_back(static_cast<uint32_t>(text_.size()));
  }
}

std::vector<std::string> StatementList::strings() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::string_view s : *this) out.emplace_back(s);
  return out;
}

bool StatementList::operator==(const StatementList& other) const {
  if (size() != other.size()) return false;
  // Compared text by text: "ab", "c" and "a", "bc" join to the same string yet differ.
  for (std::size_t i = 0; i < size(); ++i) {
    if ((*this)[i] != other[i]) return false;
  }
  return true;
}

}  // namespace quarn::core::sql
