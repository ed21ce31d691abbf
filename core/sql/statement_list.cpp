#include "core/sql/statement_list.h"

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
  if (text_.size() > kNarrowMax) {
    wide_ = true;
    wide_starts_.reserve(n);
    wide_ends_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      wide_starts_.push_back(ranges[i].start);
      wide_ends_.push_back(ranges[i].end);
    }
    return;
  }
  starts_.reserve(n);
  ends_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    starts_.push_back(static_cast<uint32_t>(ranges[i].start));
    ends_.push_back(static_cast<uint32_t>(ranges[i].end));
  }
}

void StatementList::reserve(std::size_t count, std::size_t bytes) {
  text_.reserve(text_.size() + bytes);
  if (!wide_ && text_.size() + bytes > kNarrowMax) widen();
  if (wide_) {
    wide_starts_.reserve(wide_starts_.size() + count);
    wide_ends_.reserve(wide_ends_.size() + count);
  } else {
    starts_.reserve(starts_.size() + count);
    ends_.reserve(ends_.size() + count);
  }
}

void StatementList::widen() {
  wide_starts_.assign(starts_.begin(), starts_.end());
  wide_ends_.assign(ends_.begin(), ends_.end());
  starts_ = {};
  ends_ = {};
  wide_ = true;
}

void StatementList::push_back(std::string_view statement) {
  const std::size_t start = text_.size();
  text_.append(statement);
  if (!wide_ && text_.size() > kNarrowMax) widen();
  if (wide_) {
    wide_starts_.push_back(start);
    wide_ends_.push_back(text_.size());
  } else {
    starts_.push_back(static_cast<uint32_t>(start));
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
  for (std::size_t i = 0; i < size(); ++i) {
    if ((*this)[i] != other[i]) return false;
  }
  return true;
}

}  // namespace quarn::core::sql
