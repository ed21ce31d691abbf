// The forgiving token scanner of completion: words, quoted identifiers and
// punctuation; strings, comments and white space give no token; an unclosed
// quote or comment runs to the end. Follows the completion dialect.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::core::complete {

enum class TokenKind : uint8_t { Word, Quoted, Punct };

struct CompletionToken {
  TokenKind kind = TokenKind::Word;
  size_t start = 0;  // of the first character; the opening quote of a quoted identifier
  std::string text;  // Word and Quoted: as written, quotes left out, nothing unescaped
  char ch = 0;       // Punct: the character

  bool is_word() const { return kind == TokenKind::Word; }
  bool is_punct(char c) const { return kind == TokenKind::Punct && ch == c; }
  bool operator==(const CompletionToken&) const = default;
};

std::vector<CompletionToken> completion_tokens(std::string_view text);

// The tokens of `text` and, in the same pass, exactly the tokens that
// completion_tokens(text.substr(0, cut)) would give.
void completion_tokens_cut(std::string_view text, size_t cut, std::vector<CompletionToken>& all,
                           std::vector<CompletionToken>& before);

}  // namespace quarn::core::complete
