// What the assistant panel of a query tab reads of it: the editor and the
// editor's SQL as an explain or optimise request. The panel reaches the
// editor through the tab's own weak getter; a closed tab answers none or the
// empty-editor message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::kit {
class CodeEditor;
}

namespace quarn::query {

enum class AiRequestKind : uint8_t { Explain, Optimize, Fix };

struct AiRequest {
  AiRequestKind kind = AiRequestKind::Explain;
  std::string sql;
  std::optional<std::string> plan;   // Optimize: none from the editor
  std::optional<std::string> error;  // Fix: the statement's error
};

// The panel's side of the link: the tab's editor (null once the tab is
// gone), the text the panel shows as its error, the panel's request start
// and its redraw.
struct AiPanelLink {
  std::function<kit::CodeEditor*()> editor;
  std::optional<std::string> error_text;
  std::function<void(const AiRequest&)> ask;
  std::function<void()> changed;
};

inline constexpr std::string_view kEmptyEditorMessage =
    "The editor is empty: write or select a query first.";

// The SQL a request takes from an editor text: a selection within the text
// whose ends fall on character boundaries, trimmed; else the statement that
// holds the caret, trimmed; else (none, or only white space) the whole text
// trimmed. Offsets are bytes.
std::string editor_request_sql(std::string_view text, size_t selection_start, size_t selection_end,
                               size_t caret);

// The linked tab's editor, or null when the tab is gone.
kit::CodeEditor* query_editor_snapshot(const AiPanelLink& link);

// Asks the panel to explain ("explain") or optimise (any other action) the
// editor's SQL, or sets the panel's error text when there is none.
void require_editor_sql(AiPanelLink& link, std::string_view action);

}  // namespace quarn::query
