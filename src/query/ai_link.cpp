/*
 * Picks the SQL that an assistant request takes from the query editor and hands it to the panel.
 * The caret, selection and text are read from Scintilla in one go, then reduced to a selection, a
 * statement or the whole text. An empty result, which a missing editor also gives, ends in the
 * panel's error text instead of a request.
 */
#include "src/query/ai_link.h"

#include <Qsci/qsciscintillabase.h>

#include "core/sql/caret.h"
#include "core/text.h"
#include "src/kit/editor.h"

namespace quarn::query {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx: in "é" (C3 A9) offset 1 is refused. The end of
// the text counts as a boundary.
bool on_boundary(std::string_view text, size_t offset) {
  return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

}  // namespace

std::string editor_request_sql(std::string_view text, size_t selection_start, size_t selection_end,
                               size_t caret) {
  if (selection_start < selection_end && selection_end <= text.size() &&
      on_boundary(text, selection_start) && on_boundary(text, selection_end)) {
    // A selection of white space only returns an empty string here; it does not fall back to the
    // statement.
    return std::string(
        core::trim_unicode(text.substr(selection_start, selection_end - selection_start)));
  }
  // Only a statement that holds the caret (or has it just after its
  // delimiter); blank space past the last one means the whole text.
  const auto statement = core::sql::statement_at_offset(text, caret);
  // With an end of 8, carets up to 9 take the statement and 10 takes the whole text.
  if (statement && statement->start <= caret && caret <= statement->end + 1) {
    const std::string_view trimmed = core::trim_unicode(statement->sql);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(core::trim_unicode(text));
}

kit::CodeEditor* query_editor_snapshot(const AiPanelLink& link) {
  return link.editor ? link.editor() : nullptr;
}

void require_editor_sql(AiPanelLink& link, std::string_view action) {
  std::string sql;
  if (kit::CodeEditor* e = query_editor_snapshot(link)) {
    const auto start =
        static_cast<size_t>(e->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART));
    const auto end = static_cast<size_t>(e->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND));
    // Scintilla's caret is the selection's start when it runs backwards.
    const auto caret = static_cast<size_t>(e->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
    const auto length = static_cast<size_t>(e->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
    // The pointer is Scintilla's own buffer, valid only until the editor changes, so the SQL is
    // copied out before any callback runs.
    const char* text =
        reinterpret_cast<const char*>(e->SendScintilla(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
    const std::string_view whole =
        text != nullptr ? std::string_view(text, length) : std::string_view();
    sql = editor_request_sql(whole, start, end, caret);
  }
  if (sql.empty()) {
    link.error_text = std::string(kEmptyEditorMessage);
    if (link.changed) link.changed();
    return;
  }
  AiRequest request;
  request.kind = action == "explain" ? AiRequestKind::Explain : AiRequestKind::Optimize;
  request.sql = std::move(sql);
  if (link.ask) link.ask(request);
}

}  // namespace quarn::query
