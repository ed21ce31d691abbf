#include "core/ai/context.h"

#include "core/result.h"

namespace quarn::core::ai {

MentionKey mentions_name(std::span<const std::string> words, std::string_view table) {
  MentionKey key;
  key.name = unicode_lower(table);
  const std::string_view n = key.name;
  const std::string_view s = !n.empty() && n.back() == 's' ? n.substr(0, n.size() - 1) : n;
  for (const std::string& w : words) {
    if (w == n || w == s || (w.size() >= 4 && n.starts_with(w))) {
      key.not_mentioned = false;
      break;
    }
  }
  return key;
}

}  // namespace quarn::core::ai

namespace quarn::core {

bool compare_context_tables(std::span<const std::string> words, std::string_view a,
                            std::string_view b) {
  return ai::mentions_name(words, a) < ai::mentions_name(words, b);
}

}  // namespace quarn::core
