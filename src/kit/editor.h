// The code editor: QScintilla with SQL highlighting from tree-sitter's SQL
// grammar and its highlight query, coloured by the active theme's syntax
// styles.
#pragma once

#include <Qsci/qscilexercustom.h>
#include <Qsci/qsciscintilla.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TSParser;
struct TSTree;
struct TSQuery;

namespace quarn::kit {

// One highlighted span: bytes [start, end) and the syntax key of its style
// ("keyword", "string", ...).
struct HighlightSpan {
  uint32_t start = 0;
  uint32_t end = 0;
  std::string key;
};

// The syntax keys the editor styles, in style order (style 0 is plain text).
const std::vector<std::string>& syntax_keys();
// The style key of a highlight capture name, "" when it has none.
std::string style_key_for_capture(std::string_view capture);

// One change of the text, in bytes and (row, byte column) points, as the
// parser's incremental edit takes it.
struct TextEdit {
  uint32_t start = 0, old_end = 0, new_end = 0;
  uint32_t start_row = 0, start_column = 0;
  uint32_t old_end_row = 0, old_end_column = 0;
  uint32_t new_end_row = 0, new_end_column = 0;
};

// Parses SQL text and answers which syntax style each byte has.
class SqlHighlighter {
 public:
  SqlHighlighter();
  ~SqlHighlighter();
  SqlHighlighter(const SqlHighlighter&) = delete;
  SqlHighlighter& operator=(const SqlHighlighter&) = delete;

  bool ready() const { return shared_query() != nullptr; }
  // The spans that touch [start, end) of `text`, later patterns first wins
  // resolved: the result does not overlap and is sorted.
  std::vector<HighlightSpan> highlight(const QByteArray& text, uint32_t start, uint32_t end);
  // The same for the text as it is after the edits reported with `edited`
  // since the last call: the tree is parsed again incrementally, so a key
  // costs about what the changed statement costs, not the whole text.
  std::vector<HighlightSpan> highlight_current(std::string_view text, uint32_t start, uint32_t end);
  void edited(const TextEdit& edit);
  // Drops the tree: the next call parses the text anew.
  void forget();
  // Parses `text` again after the edits, as highlight_current does, and
  // widens [lo, hi) to the bytes whose syntax the edits changed.
  void reparse(std::string_view text, uint32_t& lo, uint32_t& hi);

 private:
  static const TSQuery* shared_query();
  void parse(const QByteArray& text);
  std::vector<HighlightSpan> spans(const char* text, uint32_t start, uint32_t end);
  bool stale_ = false;  // edited since the last parse
  TSParser* parser_ = nullptr;
  TSTree* tree_ = nullptr;
  QByteArray parsed_;
};

class SqlLexer : public QsciLexerCustom {
  Q_OBJECT
 public:
  explicit SqlLexer(QObject* parent = nullptr);
  const char* language() const override { return "SQL"; }
  QString description(int style) const override;
  void styleText(int start, int end) override;
  // Colours and fonts from the active theme.
  void apply_theme();
  // Told of every change of the editor's text (SCN_MODIFIED).
  void text_modified(int position, int type, int length);
  // Gives the bytes [from, to) just inserted, where they lie on a long line,
  // plain styles the editor lays out quickly, until they are styled.
  void prestyle(size_t from, size_t to);
  // Prestyles the last large insertion, if it is not yet.
  void prestyle_inserted();
  // Told of each key the editor takes (see caret_followed).
  void key_came() { last_key_ = std::chrono::steady_clock::now(); }

  // Lines over this are styled in twin styles byte by byte (see put): the
  // editor lays a line out whole after each change, run of one style by
  // run, and keeps only short runs' widths in its cache, so a long line of
  // unique names or of one style is measured anew at every key.
  static constexpr size_t kLongLineBytes = 8 * 1024;
  // Style s + kTwinStyles looks as style s does.
  static constexpr int kTwinStyles = 64;

  // Texts above this are highlighted from a window around the range asked
  // for, parsed on its own: parsing the whole text again on each key would
  // take longer than a frame.
  static constexpr size_t kWholeTextBytes = 64 * 1024;
  // The most and the least of a larger text highlighted from one window.
  static constexpr size_t kStylePieceBytes = 32 * 1024;
  static constexpr size_t kStyleMinPieceBytes = 4 * 1024;
  // About what a window holds around its piece (see window_spans).
  static constexpr size_t kStyleContextBytes = 10 * 1024;
  // The most of a larger text styled in one call.
  static constexpr size_t kStyleCallBytes = 4 * kStylePieceBytes;
  // The time after which a call styles no further piece.
  static constexpr std::chrono::milliseconds kStyleCallTime{8};
  // The pause before the editor is asked for the rest of a call's range.
  static constexpr std::chrono::milliseconds kStylePause{10};

 private:
  // Appends the spans of [start, end) of a text over kWholeTextBytes, from a
  // window around it, whose bytes go into `parsed`; false when the editor
  // gave no text.
  bool window_spans(QsciScintilla* sci, size_t length, size_t start, size_t end,
                    std::vector<HighlightSpan>& out, size_t& parsed);
  // The bytes of the next piece, to be done within `left`.
  size_t piece_bytes(std::chrono::steady_clock::duration left) const;
  void note_parse_rate(size_t parsed, std::chrono::steady_clock::duration took);
  double bytes_per_ms_ = 0;  // of the windows parsed so far
  // An insertion told before it happened, finished once it is in.
  void flush_insert();
  // Tells the whole text's highlighter of an edit.
  void follow_whole_text(QsciScintilla* sci, const TextEdit& e);
  // Follows an edit in the bytes known to be styled.
  void note_edit(size_t position, size_t inserted, size_t deleted);
  // Styles `length` bytes from `pos` (which it moves) in `style`, or on a
  // long line in it and its twin by turns, in runs of 2^shift bytes: runs of
  // four bytes are laid out fastest once measured.
  void put(QsciScintilla* sci, int& pos, int length, int style, int shift = 2);
  int run_line_end_ = 0;  // of the line put last wrote on
  bool run_line_long_ = false;
  std::vector<char> run_styles_;
  bool on_long_line(QsciScintilla* sci, size_t position);
  // Whether the caret is on the line of `position` and a key came within
  // kFollowTime: the view is then kept on the caret as the line's styles
  // (and with them its widths) change.
  bool caret_followed(QsciScintilla* sci, size_t position);
  static constexpr std::chrono::seconds kFollowTime{3};
  // Drops the editor's laid-out lines after styles set when it did not ask.
  void relayout(QsciScintilla* sci);
  std::chrono::steady_clock::time_point last_key_;
  std::optional<TextEdit> pending_insert_;
  // The last insertion of kPrestyleBytes or more, until prestyled.
  static constexpr uint32_t kPrestyleBytes = 4096;
  std::optional<std::pair<uint32_t, uint32_t>> inserted_;
  // The bytes before valid_to_ hold the styles the highlighter gives them,
  // but for those in [dirty_from_, dirty_to_), changed since: a key styles
  // again what it changed, not the whole line it is on.
  size_t valid_to_ = 0;
  size_t dirty_from_ = SIZE_MAX;
  size_t dirty_to_ = 0;
  SqlHighlighter highlighter_;
  SqlHighlighter window_;
};

class CodeEditor : public QsciScintilla {
  Q_OBJECT
 public:
  explicit CodeEditor(QString id, QWidget* parent = nullptr);
  void set_sql(bool on);
  void apply_theme();

  // Sends `textChanged` for a change not yet told (see the constructor).
  void finish_change();
  void paste() override;
  // The library's own setText ends the text at its first NUL; this one
  // keeps every byte (the editor shows a NUL as a mark of its own).
  void setText(const QString& text) override;

  // Clipboard texts of this size and over are pasted by the editor itself:
  // the library's paste holds several more copies of the text at once.
  static constexpr qsizetype kLargePasteBytes = 256 * 1024;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  // Pastes a large plain clipboard text, or one holding a NUL (which the
  // library's paste would cut), in one insertion; false (nothing done) for
  // anything the library's paste should handle.
  bool paste_large();
  // The line numbers' margin as wide as the last line's number (five digits
  // at least), so that numbers past 99,999 are not cut.
  void fit_line_numbers();
  void fit_position_cache();
  // Sends `cursorPositionChanged` when the caret moved (no brace matching:
  // the editor has none).
  void follow_caret();
  static constexpr size_t kCountedLineBytes = 64 * 1024;
  long caret_ = -1;
  static constexpr size_t kMostPositionCache = size_t{1} << 18;
  size_t position_cache_ = 1024;
  SqlLexer* lexer_ = nullptr;
  bool change_pending_ = false;
  int number_digits_ = 0;
};

}  // namespace quarn::kit
