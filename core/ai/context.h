// What the assistant is told about the schema of the current database.
#pragma once

#include <compare>
#include <span>
#include <string>
#include <string_view>

namespace quarn::core::ai {

// The ordering key of a table in the schema context: tables the question
// mentions first, then by the lower-cased name, byte by byte.
struct MentionKey {
  bool not_mentioned = true;
  std::string name;  // lower-cased

  auto operator<=>(const MentionKey&) const = default;
};

// A word mentions the table when it equals the lower-cased name, or that name
// without one final "s", or has at least four bytes and begins the name.
// `words` are the question's words, already lower-cased.
MentionKey mentions_name(std::span<const std::string> words, std::string_view table);

}  // namespace quarn::core::ai

namespace quarn::core {

// The order of tables in the assistant's schema context: tables the
// question's words mention first, then the lower-cased names byte by byte.
// True when a comes before b; sort stably with it.
bool compare_context_tables(std::span<const std::string> words, std::string_view a,
                            std::string_view b);

}  // namespace quarn::core
