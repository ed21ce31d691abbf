#include "core/complete/tokens.h"

#include "core/complete/chars.h"
#include "core/complete/match.h"

namespace quarn::core::complete {

namespace {

bool starts_word(unsigned char c, bool mssql) {
  return is_ascii_alnum(c) || c == '$' || c == '_' || c >= 0x80 ||
         (mssql && (c == '#' || c == '@'));
}
bool continues_word(unsigned char c, bool mssql) {
  return is_ascii_alnum(c) || c == '_' || c == '$' || c >= 0x80 || (mssql && c == '#');
}

// One rule applied at `i`: appends its token (if any) and returns where the
// scan goes on. `looked` is set to the furthest byte the rule examined.
size_t scan_one(std::string_view s, size_t i, Driver d, std::vector<CompletionToken>& out,
                size_t& looked) {
  const size_t n = s.size();
  const auto c = static_cast<unsigned char>(s[i]);
  const bool mssql = d == Driver::SqlServer;
  const bool mysql = d == Driver::MySQL;
  looked = i;
  if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') return i + 1;
  auto quoted = [&](char close) {
    size_t j = i + 1;
    while (j < n && s[j] != close) ++j;
    out.push_back({TokenKind::Quoted, i, std::string(s.substr(i + 1, j - i - 1)), 0});
    looked = j < n ? j : n;
    return j < n ? j + 1 : n;
  };
  auto to_line_end = [&]() {
    const size_t nl = s.find('\n', i);
    looked = nl == std::string_view::npos ? n : nl;
    return nl == std::string_view::npos ? n : nl;
  };
  if (c == '"' && !mysql) return quoted('"');
  if (c == '\'' || c == '"') {
    size_t j = i + 1;
    while (j < n && s[j] != static_cast<char>(c)) j += s[j] == '\\' ? 2 : 1;
    looked = j < n ? j : n;
    return j < n ? j + 1 : n;
  }
  if (c == '[' && mssql) return quoted(']');
  if (c == '`') return quoted('`');
  if (c == '#' && mysql) return to_line_end();
  if (c == '/' || c == '-') {
    looked = i + 1;
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      // The opening star cannot close the comment ("/*/" stays open).
      const size_t close = s.find("*/", i + 2);
      looked = close == std::string_view::npos ? n : close + 1;
      return close == std::string_view::npos ? n : close + 2;
    }
    if (c == '-' && i + 1 < n && s[i + 1] == '-') return to_line_end();
  }
  if (starts_word(c, mssql)) {
    size_t j = i + 1;
    while (j < n && continues_word(static_cast<unsigned char>(s[j]), mssql)) ++j;
    out.push_back({TokenKind::Word, i, std::string(s.substr(i, j - i)), 0});
    looked = j;  // the byte that ended the word (or the end)
    return j;
  }
  out.push_back({TokenKind::Punct, i, {}, static_cast<char>(c)});
  return i + 1;
}

void scan(std::string_view s, size_t cut, std::vector<CompletionToken>& all,
          std::vector<CompletionToken>* before) {
  const Driver d = completion_dialect();
  size_t i = 0;
  bool split = before != nullptr;
  while (i < s.size()) {
    const size_t at = i;
    const size_t mark = all.size();
    size_t looked = at;
    i = scan_one(s, at, d, all, looked);
    if (!split) continue;
    if (at >= cut) {
      split = false;
      continue;
    }
    // A rule that saw nothing at or past the cut behaves the same on the
    // shorter text; one that did is scanned again on the shorter text.
    if (looked < cut && i <= cut) {
      before->insert(before->end(), all.begin() + static_cast<ptrdiff_t>(mark), all.end());
      continue;
    }
    const std::string_view head = s.substr(0, cut);
    size_t j = at;
    while (j < head.size()) {
      size_t ignored = 0;
      j = scan_one(head, j, d, *before, ignored);
    }
    split = false;
  }
}

}  // namespace

std::vector<CompletionToken> completion_tokens(std::string_view text) {
  std::vector<CompletionToken> out;
  scan(text, text.size(), out, nullptr);
  return out;
}

void completion_tokens_cut(std::string_view text, size_t cut, std::vector<CompletionToken>& all,
                           std::vector<CompletionToken>& before) {
  all.clear();
  before.clear();
  if (cut > text.size()) cut = text.size();
  scan(text, cut, all, &before);
}

}  // namespace quarn::core::complete
