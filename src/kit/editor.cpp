#include "src/kit/editor.h"

#include <tree_sitter/api.h>

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>

#include "src/kit/theme.h"

extern "C" const TSLanguage* tree_sitter_sql(void);

namespace quarn::kit {

const std::vector<std::string>& syntax_keys() {
  static const std::vector<std::string> keys = {
      "keyword",
      "keyword.operator",
      "string",
      "string.special",
      "number",
      "float",
      "boolean",
      "constant",
      "constant.builtin",
      "comment",
      "comment.doc",
      "function",
      "function.call",
      "function.builtin",
      "operator",
      "punctuation",
      "punctuation.bracket",
      "punctuation.delimiter",
      "type",
      "type.builtin",
      "attribute",
      "property",
      "field",
      "variable",
      "variable.member",
      "parameter",
      "label",
  };
  return keys;
}

std::string style_key_for_capture(std::string_view capture) {
  static const std::map<std::string_view, std::string_view> aliases = {
      {"conditional", "keyword"},
      {"storageclass", "keyword"},
      {"type.qualifier", "keyword"},
      {"repeat", "keyword"},
      {"spell", ""},
  };
  std::string name(capture);
  while (true) {
    if (auto it = aliases.find(name); it != aliases.end()) return std::string(it->second);
    const auto& keys = syntax_keys();
    if (std::find(keys.begin(), keys.end(), name) != keys.end()) return name;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    name.resize(dot);
  }
}

namespace {

int style_of(const std::string& key) {
  const auto& keys = syntax_keys();
  auto it = std::find(keys.begin(), keys.end(), key);
  return it == keys.end() ? 0 : static_cast<int>(it - keys.begin()) + 1;
}

// The query's "#match?" regular expressions are written for Lua patterns.
std::regex lua_pattern_regex(std::string pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      const char c = pattern[++i];
      if (c == 'd') {
        out += "[0-9]";
      } else if (c == 's') {
        out += "\\s";
      } else if (c == 'w') {
        out += "[A-Za-z0-9]";
      } else {
        out += '\\';
        out += c;
      }
    } else {
      out += pattern[i];
    }
  }
  return std::regex(out);
}

struct Predicate {
  uint32_t capture_id;
  std::regex re;
};

std::map<uint32_t, std::vector<Predicate>>& predicates_of(const TSQuery* query) {
  static std::map<const TSQuery*, std::map<uint32_t, std::vector<Predicate>>> all;
  auto it = all.find(query);
  if (it != all.end()) return it->second;
  auto& map = all[query];
  const uint32_t patterns = ts_query_pattern_count(query);
  for (uint32_t p = 0; p < patterns; ++p) {
    uint32_t n = 0;
    const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(query, p, &n);
    uint32_t i = 0;
    while (i < n) {
      uint32_t j = i;
      while (j < n && steps[j].type != TSQueryPredicateStepTypeDone) ++j;
      if (j - i == 3 && steps[i].type == TSQueryPredicateStepTypeString &&
          steps[i + 1].type == TSQueryPredicateStepTypeCapture &&
          steps[i + 2].type == TSQueryPredicateStepTypeString) {
        uint32_t len = 0;
        const std::string op = ts_query_string_value_for_id(query, steps[i].value_id, &len);
        if (op == "match?" || op == "lua-match?") {
          const char* re = ts_query_string_value_for_id(query, steps[i + 2].value_id, &len);
          map[p].push_back({steps[i + 1].value_id, lua_pattern_regex(std::string(re, len))});
        }
      }
      i = j + 1;
    }
  }
  return map;
}

QByteArray highlight_query_source() {
  QFile f(":/queries/sql-highlights.scm");
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

}  // namespace

const TSQuery* SqlHighlighter::shared_query() {
  // Compiling the query takes tens of milliseconds and every editor holds two
  // highlighters: it is compiled once, when the first text is highlighted,
  // and kept for the process.
  static const TSQuery* const query = [] {
    const QByteArray source = highlight_query_source();
    uint32_t error_offset = 0;
    TSQueryError error = TSQueryErrorNone;
    return ts_query_new(tree_sitter_sql(), source.constData(), static_cast<uint32_t>(source.size()),
                        &error_offset, &error);
  }();
  return query;
}

SqlHighlighter::SqlHighlighter() {
  parser_ = ts_parser_new();
  ts_parser_set_language(parser_, tree_sitter_sql());
}

SqlHighlighter::~SqlHighlighter() {
  if (tree_ != nullptr) ts_tree_delete(tree_);
  ts_parser_delete(parser_);
}

void SqlHighlighter::parse(const QByteArray& text) {
  if (tree_ != nullptr && text == parsed_) return;
  if (tree_ != nullptr) ts_tree_delete(tree_);
  tree_ = ts_parser_parse_string(parser_, nullptr, text.constData(),
                                 static_cast<uint32_t>(text.size()));
  parsed_ = text;
}

std::vector<HighlightSpan> SqlHighlighter::highlight(const QByteArray& text, uint32_t start,
                                                     uint32_t end) {
  if (!ready() || start >= end) return {};
  parse(text);
  stale_ = false;
  return spans(text.constData(), start, end);
}

void SqlHighlighter::edited(const TextEdit& e) {
  if (tree_ == nullptr) return;
  const TSInputEdit in{e.start,
                       e.old_end,
                       e.new_end,
                       {e.start_row, e.start_column},
                       {e.old_end_row, e.old_end_column},
                       {e.new_end_row, e.new_end_column}};
  ts_tree_edit(tree_, &in);
  stale_ = true;
  parsed_.clear();
}

void SqlHighlighter::forget() {
  if (tree_ != nullptr) ts_tree_delete(tree_);
  tree_ = nullptr;
  stale_ = false;
  parsed_.clear();
}

std::vector<HighlightSpan> SqlHighlighter::highlight_current(std::string_view text, uint32_t start,
                                                             uint32_t end) {
  if (!ready() || start >= end) return {};
  if (tree_ == nullptr || stale_) {
    // The edited old tree lets the parser reuse every subtree the edits
    // did not touch.
    TSTree* next =
        ts_parser_parse_string(parser_, tree_, text.data(), static_cast<uint32_t>(text.size()));
    if (tree_ != nullptr) ts_tree_delete(tree_);
    tree_ = next;
    stale_ = false;
    parsed_.clear();
  }
  return spans(text.data(), start, end);
}

void SqlHighlighter::reparse(std::string_view text, uint32_t& lo, uint32_t& hi) {
  if (!ready() || (tree_ != nullptr && !stale_)) return;
  const auto size = static_cast<uint32_t>(text.size());
  TSTree* next = ts_parser_parse_string(parser_, tree_, text.data(), size);
  if (tree_ == nullptr) {
    lo = 0;
    hi = size;
  } else {
    uint32_t count = 0;
    TSRange* changed = ts_tree_get_changed_ranges(tree_, next, &count);
    for (uint32_t i = 0; i < count; ++i) {
      lo = std::min(lo, changed[i].start_byte);
      hi = std::max(hi, changed[i].end_byte);
    }
    std::free(changed);
    ts_tree_delete(tree_);
  }
  tree_ = next;
  stale_ = false;
  parsed_.clear();
}

std::vector<HighlightSpan> SqlHighlighter::spans(const char* text, uint32_t start, uint32_t end) {
  std::vector<HighlightSpan> out;
  if (tree_ == nullptr) return out;
  const TSQuery* query = shared_query();
  auto& preds = predicates_of(query);
  struct Raw {
    uint32_t start, end, pattern;
    int style;
  };
  std::vector<Raw> raw;
  TSQueryCursor* cursor = ts_query_cursor_new();
  ts_query_cursor_set_byte_range(cursor, start, end);
  ts_query_cursor_exec(cursor, query, ts_tree_root_node(tree_));
  TSQueryMatch match;
  while (ts_query_cursor_next_match(cursor, &match)) {
    bool ok = true;
    if (auto it = preds.find(match.pattern_index); it != preds.end()) {
      for (const Predicate& pr : it->second) {
        for (uint16_t c = 0; c < match.capture_count && ok; ++c) {
          if (match.captures[c].index != pr.capture_id) continue;
          const TSNode n = match.captures[c].node;
          const uint32_t a = ts_node_start_byte(n), b = ts_node_end_byte(n);
          const std::string s(text + a, b - a);
          ok = std::regex_search(s, pr.re);
        }
      }
    }
    if (!ok) continue;
    for (uint16_t c = 0; c < match.capture_count; ++c) {
      uint32_t len = 0;
      const char* name = ts_query_capture_name_for_id(query, match.captures[c].index, &len);
      const std::string key = style_key_for_capture(std::string_view(name, len));
      if (key.empty()) continue;
      const TSNode n = match.captures[c].node;
      raw.push_back(
          {ts_node_start_byte(n), ts_node_end_byte(n), match.pattern_index, style_of(key)});
    }
  }
  ts_query_cursor_delete(cursor);
  // Later patterns are the more specific ones: they win where spans overlap.
  std::stable_sort(raw.begin(), raw.end(),
                   [](const Raw& a, const Raw& b) { return a.pattern < b.pattern; });
  std::vector<int> styles(end - start, 0);
  for (const Raw& r : raw) {
    const uint32_t a = std::max(r.start, start), b = std::min(r.end, end);
    for (uint32_t i = a; i < b; ++i) styles[i - start] = r.style;
  }
  const auto& keys = syntax_keys();
  uint32_t i = 0;
  while (i < styles.size()) {
    uint32_t j = i;
    while (j < styles.size() && styles[j] == styles[i]) ++j;
    if (styles[i] != 0) out.push_back({start + i, start + j, keys[styles[i] - 1]});
    i = j;
  }
  return out;
}

SqlLexer::SqlLexer(QObject* parent) : QsciLexerCustom(parent) {
  // The highlight query is compiled in the background once the first SQL
  // editor exists, so that the first text shown (a paste of megabytes, a
  // restored tab) does not wait for it on the window's thread.
  static const bool compiling = [] {
    QThreadPool::globalInstance()->start([] { (void)SqlHighlighter().ready(); });
    return true;
  }();
  (void)compiling;
  apply_theme();
}

QString SqlLexer::description(int style) const {
  if (style >= kTwinStyles) style -= kTwinStyles;
  if (style == 0) return "Default";
  const auto& keys = syntax_keys();
  if (style > 0 && static_cast<size_t>(style) <= keys.size()) {
    return QString::fromStdString(keys[style - 1]);
  }
  return {};
}

void SqlLexer::apply_theme() {
  const ThemeConfig& t = active_theme().current();
  const QFont font = mono_font();
  const QColor fg = t.highlight_color("editor.foreground");
  const QColor bg = t.highlight_color("editor.background");
  setDefaultFont(font);
  setDefaultColor(fg);
  setDefaultPaper(bg);
  const auto& keys = syntax_keys();
  for (int twin : {0, kTwinStyles}) {
    setFont(font, twin);
    setColor(fg, twin);
    setPaper(bg, twin);
    for (size_t i = 0; i < keys.size(); ++i) {
      const int style = static_cast<int>(i) + 1 + twin;
      QFont f = font;
      QColor c = fg;
      if (auto s = t.syntax_style(keys[i])) {
        c = s->color;
        f.setItalic(s->italic);
      }
      setFont(f, style);
      setColor(c, style);
      setPaper(bg, style);
    }
  }
}

namespace {

void point_of(QsciScintilla* sci, int pos, uint32_t& row, uint32_t& column) {
  const long line =
      sci->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, static_cast<unsigned long>(pos));
  const long line_start =
      sci->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
  row = static_cast<uint32_t>(line);
  column = static_cast<uint32_t>(pos - line_start);
}

}  // namespace

void SqlLexer::flush_insert() {
  auto* sci = editor();
  if (!pending_insert_ || sci == nullptr) {
    pending_insert_.reset();
    return;
  }
  // The text is in now: its end can be read from the editor.
  TextEdit e = *pending_insert_;
  pending_insert_.reset();
  point_of(sci, static_cast<int>(e.new_end), e.new_end_row, e.new_end_column);
  follow_whole_text(sci, e);
  if (e.new_end - e.start >= kPrestyleBytes) inserted_ = std::make_pair(e.start, e.new_end);
}

void SqlLexer::text_modified(int position, int type, int length) {
  // Told before each change (the editor sends no after-change notices, see
  // CodeEditor): an insertion is finished at the next notice or styling.
  constexpr int kBeforeInsert = 0x400;  // SC_MOD_BEFOREINSERT
  constexpr int kBeforeDelete = 0x800;  // SC_MOD_BEFOREDELETE
  flush_insert();
  auto* sci = editor();
  if (sci == nullptr || (type & (kBeforeInsert | kBeforeDelete)) == 0 || length <= 0) return;
  inserted_.reset();  // its bounds would move
  if ((type & kBeforeInsert) != 0) {
    note_edit(static_cast<size_t>(position), static_cast<size_t>(length), 0);
  } else {
    note_edit(static_cast<size_t>(position), 0, static_cast<size_t>(length));
  }
  TextEdit e;
  e.start = static_cast<uint32_t>(position);
  point_of(sci, position, e.start_row, e.start_column);
  if ((type & kBeforeInsert) != 0) {
    e.old_end = e.start;
    e.old_end_row = e.start_row;
    e.old_end_column = e.start_column;
    e.new_end = e.start + static_cast<uint32_t>(length);
    pending_insert_ = e;
    return;
  } else {
    e.old_end = e.start + static_cast<uint32_t>(length);
    point_of(sci, position + length, e.old_end_row, e.old_end_column);
    e.new_end = e.start;
    e.new_end_row = e.start_row;
    e.new_end_column = e.start_column;
  }
  follow_whole_text(sci, e);
}

void SqlLexer::follow_whole_text(QsciScintilla* sci, const TextEdit& e) {
  // A text over kWholeTextBytes is highlighted from windows: the whole
  // text's tree would only be edited at every key (a walk down a tree of
  // thousands of siblings) to be thrown away. A text that shrinks back is
  // parsed anew. Told after an insertion and before a deletion: the longer
  // of the two texts.
  const auto length = static_cast<size_t>(sci->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  if (length > kWholeTextBytes) {
    highlighter_.forget();
  } else {
    highlighter_.edited(e);
  }
}

bool SqlLexer::on_long_line(QsciScintilla* sci, size_t position) {
  const long line = sci->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION,
                                       static_cast<unsigned long>(position));
  return static_cast<size_t>(sci->SendScintilla(QsciScintillaBase::SCI_LINELENGTH,
                                                static_cast<unsigned long>(line))) > kLongLineBytes;
}

void SqlLexer::relayout(QsciScintilla* sci) {
  // Styles set when the editor did not ask for them leave its laid-out
  // lines as they were: they are dropped.
  const long level = sci->SendScintilla(QsciScintillaBase::SCI_GETLAYOUTCACHE);
  sci->SendScintilla(QsciScintillaBase::SCI_SETLAYOUTCACHE,
                     static_cast<unsigned long>(QsciScintillaBase::SC_CACHE_NONE));
  sci->SendScintilla(QsciScintillaBase::SCI_SETLAYOUTCACHE, static_cast<unsigned long>(level));
}

void SqlLexer::note_edit(size_t p, size_t inserted, size_t deleted) {
  // Around the edit: the words it touches, and in a large text every piece
  // whose window holds it (see window_spans: a window reaches 8 KB past its
  // piece and 16 KB before it).
  auto* sci = editor();
  const bool large =
      sci != nullptr &&
      static_cast<size_t>(sci->SendScintilla(QsciScintillaBase::SCI_GETLENGTH)) + inserted >
          kWholeTextBytes;
  const size_t back = large ? 8192 + 256 : 1;
  const size_t ahead = large ? 16384 + 256 : 1;
  auto moved = [&](size_t x) {
    if (inserted > 0) return x >= p ? x + inserted : x;
    if (x <= p) return x;
    return x < p + deleted ? p : x - deleted;
  };
  valid_to_ = moved(valid_to_);
  if (dirty_from_ != SIZE_MAX) {
    dirty_from_ = moved(dirty_from_);
    dirty_to_ = moved(dirty_to_);
  }
  dirty_from_ = std::min(dirty_from_, p > back ? p - back : 0);
  dirty_to_ = std::max(dirty_to_, p + inserted + ahead);
}

bool SqlLexer::window_spans(QsciScintilla* sci, size_t length, size_t start, size_t end,
                            std::vector<HighlightSpan>& out, size_t& parsed) {
  // From a line start well before the range (the parser has found its way
  // by the time it reaches the range) to a line end after it. Only that part
  // of the buffer is asked for: the whole of it would move the editor's
  // insertion gap (megabytes) on every key.
  const size_t lo = start > 16384 ? start - 16384 : 0;
  const size_t hi = std::min(length, end + 8192);
  const char* base = reinterpret_cast<const char*>(
      sci->SendScintilla(QsciScintillaBase::SCI_GETRANGEPOINTER, static_cast<unsigned long>(lo),
                         static_cast<long>(hi - lo)));
  if (base == nullptr) return false;
  auto at = [base, lo](size_t i) { return base[i - lo]; };
  size_t from = start > 8192 ? start - 8192 : 0;
  while (from > lo && at(from - 1) != '\n' && start - from < 16384) --from;
  size_t to = std::min(length, end + 2048);
  while (to < hi && at(to - 1) != '\n' && to - end < 8192) ++to;
  const QByteArray part(base + (from - lo), static_cast<qsizetype>(to - from));
  parsed = to - from;
  for (HighlightSpan sp : window_.highlight(part, static_cast<uint32_t>(start - from),
                                            static_cast<uint32_t>(end - from))) {
    sp.start += static_cast<uint32_t>(from);
    sp.end += static_cast<uint32_t>(from);
    out.push_back(std::move(sp));
  }
  return true;
}

size_t SqlLexer::piece_bytes(std::chrono::steady_clock::duration left) const {
  // Until a rate is known, a small piece: the first call can come with the
  // window's first frame after a paste.
  if (bytes_per_ms_ <= 0) return kStyleMinPieceBytes;
  const double ms = std::chrono::duration<double, std::milli>(left).count();
  // The window around a piece is parsed with it.
  const double bytes = bytes_per_ms_ * ms - static_cast<double>(kStyleContextBytes);
  if (bytes <= static_cast<double>(kStyleMinPieceBytes)) return kStyleMinPieceBytes;
  return std::min(kStylePieceBytes, static_cast<size_t>(bytes));
}

void SqlLexer::note_parse_rate(size_t parsed, std::chrono::steady_clock::duration took) {
  const double ms = std::chrono::duration<double, std::milli>(took).count();
  if (parsed == 0 || ms <= 0) return;
  const double rate = static_cast<double>(parsed) / ms;
  // Half the last piece, half those before it: a machine that gets busy is
  // followed within a few pieces.
  bytes_per_ms_ = bytes_per_ms_ <= 0 ? rate : (bytes_per_ms_ + rate) / 2;
}

namespace {

bool word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) != 0 || c == '_' || c == '$';
}

}  // namespace

void SqlLexer::put(QsciScintilla* sci, int& pos, int length, int style, int shift) {
  while (length > 0) {
    if (pos >= run_line_end_) {
      const auto p = static_cast<unsigned long>(pos);
      const long line = sci->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, p);
      const auto l = static_cast<unsigned long>(line);
      const long line_start = sci->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, l);
      const long bytes = sci->SendScintilla(QsciScintillaBase::SCI_LINELENGTH, l);
      run_line_end_ = static_cast<int>(std::max<long>(line_start + bytes, pos + 1));
      run_line_long_ = static_cast<size_t>(bytes) > kLongLineBytes;
    }
    const int n = std::min(length, run_line_end_ - pos);
    if (!run_line_long_) {
      setStyling(n, style);
    } else {
      // Neighbouring runs in twin styles: each is short, which the editor
      // measures once and then finds in its cache.
      run_styles_.resize(static_cast<size_t>(n));
      const auto twin = static_cast<char>(style + kTwinStyles);
      for (int i = 0; i < n; ++i) {
        run_styles_[static_cast<size_t>(i)] =
            (((pos + i) >> shift) & 1) != 0 ? twin : static_cast<char>(style);
      }
      sci->SendScintilla(QsciScintillaBase::SCI_SETSTYLINGEX, static_cast<unsigned long>(n),
                         run_styles_.data());
    }
    pos += n;
    length -= n;
  }
}

void SqlLexer::prestyle(size_t from, size_t to) {
  auto* sci = editor();
  if (sci == nullptr || from >= to) return;
  // An insertion not yet finished would be finished by the first style set
  // here, and prestyled again at the next styling: it is finished first.
  flush_insert();
  if (inserted_ && inserted_->first >= from && inserted_->second <= to) inserted_.reset();
  // What the editor counts styled stays as it was: the bytes are styled
  // properly when it asks for them.
  const long styled = sci->SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED);
  startStyling(static_cast<int>(from));
  int pos = static_cast<int>(from);
  run_line_end_ = 0;
  put(sci, pos, static_cast<int>(to - from), 0);
  startStyling(static_cast<int>(std::min<long>(styled, static_cast<long>(from))));
  relayout(sci);
}

void SqlLexer::prestyle_inserted() {
  flush_insert();
  auto* sci = editor();
  if (sci == nullptr || !inserted_) return;
  // A large insertion (a text set, an undo) lies in the default style,
  // in runs the editor would measure anew at each layout.
  const auto [from, to] = *inserted_;
  inserted_.reset();
  const auto size = static_cast<size_t>(sci->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  if (to <= size) prestyle(from, to);
}

void SqlLexer::styleText(int request_start, int request_end) {
  flush_insert();
  auto* sci = editor();
  if (sci == nullptr || request_start >= request_end) return;
  prestyle_inserted();
  const auto length = static_cast<size_t>(sci->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  const char* whole_text = nullptr;
  if (length <= kWholeTextBytes) {
    // The editor's own buffer, without a copy of the text.
    whole_text = reinterpret_cast<const char*>(
        sci->SendScintilla(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
    if (whole_text == nullptr) return;
    // The bytes whose syntax the edits changed are styled again with them.
    auto lo = static_cast<uint32_t>(std::min(dirty_from_, length));
    auto hi = static_cast<uint32_t>(std::min(dirty_to_, length));
    highlighter_.reparse(std::string_view(whole_text, length), lo, hi);
    if (lo < hi) {
      dirty_from_ = std::min<size_t>(dirty_from_, lo);
      dirty_to_ = std::max<size_t>(dirty_to_, hi);
    }
  }
  // The editor asks from the start of the line it last styled: on a long
  // line, that is the whole line at every key. Only the bytes not known to
  // be styled and those around the edits (see note_edit) are styled again;
  // the others keep their styles.
  const auto asked_from = static_cast<size_t>(request_start);
  const auto asked_to = static_cast<size_t>(request_end);
  size_t first = asked_from;
  size_t last = asked_to;
  if (valid_to_ > asked_from) {
    size_t lo = valid_to_;
    size_t hi = valid_to_;
    if (dirty_from_ != SIZE_MAX) {
      lo = std::min(lo, dirty_from_);
      hi = std::min(length, dirty_to_);
      // A name's style may hang on all of it.
      if (whole_text != nullptr) {
        while (lo > 0 && word_byte(whole_text[lo - 1])) --lo;
        while (hi < length && word_byte(whole_text[hi])) ++hi;
      }
    }
    first = std::clamp(lo, asked_from, asked_to);
    last = valid_to_ >= asked_to ? std::clamp(hi, first, asked_to) : asked_to;
  }
  // The widths of a long line's bytes change a little with its runs (each
  // run is measured on its own): a caret in view stays in view.
  const bool follow = first < last && on_long_line(sci, first) && caret_followed(sci, first);
  const int start = static_cast<int>(first);
  const int end = static_cast<int>(last);
  startStyling(start);
  int pos = start;
  int stop = end;
  run_line_end_ = 0;
  auto apply = [&](const std::vector<HighlightSpan>& spans) {
    for (const HighlightSpan& s : spans) {
      if (static_cast<int>(s.start) > pos) put(sci, pos, static_cast<int>(s.start) - pos, 0);
      put(sci, pos, static_cast<int>(s.end - s.start), style_of(s.key));
    }
  };
  if (start >= end) {
    // Nothing changed here: the bytes asked for keep their styles.
  } else if (whole_text != nullptr) {
    apply(highlighter_.highlight_current(std::string_view(whole_text, length),
                                         static_cast<uint32_t>(start), static_cast<uint32_t>(end)));
  } else {
    // In pieces of a bounded size, each parsed on its own: a range asked for
    // at once can be the whole text (the caret at the end of a paste), and a
    // tree of megabytes of SQL takes tens of times the text.
    // At most kStyleCallBytes a call: the editor asks again for the rest
    // (the next frame, or between events) and meanwhile shows it unstyled.
    // A call also ends after kStyleCallTime, once a piece is done: a slow
    // or busy machine styles less per call, not longer. A piece cannot be
    // cut once begun, so each is as large as what is left of the call allows
    // at the rate the pieces before it were parsed: on a busy machine a
    // whole one took several times the call's time, and the editor asks
    // both when it paints and between events.
    stop = std::min(end, start + static_cast<int>(kStyleCallBytes));
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    std::vector<HighlightSpan> spans;
    for (size_t from = static_cast<size_t>(start); from < static_cast<size_t>(stop);) {
      const auto piece_began = Clock::now();
      const auto spent = piece_began - began;
      if (from > static_cast<size_t>(start) && spent > kStyleCallTime) {
        stop = static_cast<int>(from);
        break;
      }
      const size_t to =
          std::min(static_cast<size_t>(stop), from + piece_bytes(kStyleCallTime - spent));
      spans.clear();
      size_t parsed = 0;
      if (!window_spans(sci, length, from, to, spans, parsed)) {
        valid_to_ = std::min(valid_to_, static_cast<size_t>(pos));
        return;
      }
      note_parse_rate(parsed, Clock::now() - piece_began);
      apply(spans);
      if (static_cast<size_t>(pos) < to) put(sci, pos, static_cast<int>(to) - pos, 0);
      from = to;
    }
  }
  if (pos < stop) put(sci, pos, stop - pos, 0);
  const auto done = static_cast<size_t>(stop);
  const size_t styled_to = done < last ? done : asked_to;
  // The bytes after those styled again kept their styles.
  if (done == last && last < asked_to) startStyling(static_cast<int>(asked_to));
  valid_to_ = std::max(valid_to_, styled_to);
  if (dirty_from_ != SIZE_MAX) {
    if (dirty_to_ <= styled_to) {
      dirty_from_ = SIZE_MAX;
      dirty_to_ = 0;
    } else {
      dirty_from_ = std::max(dirty_from_, styled_to);
    }
  }
  if (static_cast<size_t>(stop) < asked_to) {
    // The editor asks once per paint, and a piece styled out of view asks
    // for none: a repaint asks for the rest (a line of megabytes has no
    // later lines to style between events), after a pause in which the
    // window answers what came meanwhile.
    QWidget* view = sci->viewport();
    QTimer::singleShot(kStylePause, view, [view] { view->update(); });
  }
  if (follow) {
    QMetaObject::invokeMethod(
        sci, [sci] { sci->SendScintilla(QsciScintillaBase::SCI_SCROLLCARET); },
        Qt::QueuedConnection);
  }
}

bool SqlLexer::caret_followed(QsciScintilla* sci, size_t position) {
  // Soon after a key the view is where the key put it, at the caret.
  if (std::chrono::steady_clock::now() - last_key_ > kFollowTime) return false;
  const long caret = sci->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
  return sci->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION,
                            static_cast<unsigned long>(caret)) ==
         sci->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION,
                            static_cast<unsigned long>(position));
}

namespace {

// The library's own accessible editor counts the characters from the start
// of the text to the caret on every repaint, more than a frame in a 5 MB
// text. While no assistive tool listens, the editor gets a plain one; with
// one listening the library's own is used. Installed after the library's
// factory (which the first editor installs), so it is asked first.
QAccessibleInterface* plain_accessible_editor(const QString& class_name, QObject* object) {
  if (QAccessible::isActive() || class_name != QLatin1String("quarn::kit::CodeEditor")) {
    return nullptr;
  }
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::EditableText);
}

}  // namespace

CodeEditor::CodeEditor(QString id, QWidget* parent) : QsciScintilla(parent) {
  static const bool accessible_installed = [] {
    QAccessible::installFactory(plain_accessible_editor);
    return true;
  }();
  (void)accessible_installed;
  setObjectName(id);
  setUtf8(true);
  setFrameShape(QFrame::NoFrame);
  setMarginType(0, QsciScintilla::NumberMargin);
  fit_line_numbers();
  setMarginWidth(1, 0);
  setMarginsFont(mono_font());
  setCaretLineVisible(true);
  setCaretWidth(2);
  setIndentationsUseTabs(false);
  setTabWidth(2);
  setAutoIndent(true);
  setBraceMatching(QsciScintilla::NoBraceMatch);
  setScrollWidthTracking(true);
  setScrollWidth(1);
  SendScintilla(SCI_SETHSCROLLBAR, 1);
  setEolMode(QsciScintilla::EolUnix);
  // Text before the shown lines is styled a frame's worth at a time between
  // events: a paste that leaves the caret at the end of megabytes would
  // otherwise style them all before the next frame.
  SendScintilla(SCI_SETIDLESTYLING, SC_IDLESTYLING_TOVISIBLE);
  // Room between the line numbers and the text.
  SendScintilla(SCI_SETMARGINLEFT, 0, 10);
  // No notices after an insertion or deletion: for each one the library
  // counts the characters from the start of the text up to the change (for
  // assistive tools), which in a 5 MB text costs more than a frame per key.
  // The library sends a notice when any bit of its type is in the mask, so
  // the bits that say who made the change go too; the notices before a
  // change carry their own bits. The lexer follows the text through those.
  constexpr int kAfterChange = SC_MOD_INSERTTEXT | SC_MOD_DELETETEXT | SC_PERFORMED_USER |
                               SC_PERFORMED_UNDO | SC_PERFORMED_REDO | SC_MULTISTEPUNDOREDO |
                               SC_LASTSTEPINUNDOREDO | SC_STARTACTION | SC_MULTILINEUNDOREDO;
  SendScintilla(SCI_SETMODEVENTMASK,
                static_cast<unsigned long>(SC_MODEVENTMASKALL & ~kAfterChange));
  // The library's `textChanged` came from the notices after a change: it is
  // sent here once the change is in, after the key (or from the event loop
  // for a change made by a call).
  connect(this, &QsciScintillaBase::SCEN_CHANGE, this, [this] {
    if (change_pending_) return;
    change_pending_ = true;
    QMetaObject::invokeMethod(this, &CodeEditor::finish_change, Qt::QueuedConnection);
  });
  // The library's own caret follower counts the columns from the line's
  // start to the caret at every move, milliseconds on a line of megabytes.
  disconnect(this, SIGNAL(SCN_UPDATEUI(int)), this, SLOT(handleUpdateUI(int)));
  connect(this, &QsciScintillaBase::SCN_UPDATEUI, this, &CodeEditor::follow_caret);
  apply_theme();
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &CodeEditor::apply_theme);
}

void CodeEditor::follow_caret() {
  const long pos = SendScintilla(SCI_GETCURRENTPOS);
  if (pos == caret_) return;
  caret_ = pos;
  const long line = SendScintilla(SCI_LINEFROMPOSITION, static_cast<unsigned long>(pos));
  const auto l = static_cast<unsigned long>(line);
  // On a long line the index is in bytes: tabs and wide characters there are
  // not counted.
  const long column = static_cast<size_t>(SendScintilla(SCI_LINELENGTH, l)) > kCountedLineBytes
                          ? pos - SendScintilla(SCI_POSITIONFROMLINE, l)
                          : SendScintilla(SCI_GETCOLUMN, static_cast<unsigned long>(pos));
  emit cursorPositionChanged(static_cast<int>(line), static_cast<int>(column));
}

void CodeEditor::fit_line_numbers() {
  const int digits = std::max(5, static_cast<int>(std::to_string(std::max(1, lines())).size()));
  if (digits == number_digits_) return;
  number_digits_ = digits;
  // One digit more: the library draws the numbers with room at their right.
  setMarginWidth(0, QString(digits + 1, '0'));
}

void CodeEditor::fit_position_cache() {
  // The library lays a line out whole after each change to it, measuring
  // every run of one style, and keeps the widths of short runs in a cache
  // of 1,024 by default: a long line of thousands of names would be
  // measured anew, run by run, at every key. The cache grows with the
  // longest line the caret has been on.
  const auto line = SendScintilla(SCI_LINEFROMPOSITION, SendScintilla(SCI_GETCURRENTPOS));
  const auto bytes = static_cast<size_t>(SendScintilla(SCI_LINELENGTH, line));
  size_t want = 1024;
  while (want < bytes / 2 && want < kMostPositionCache) want *= 2;
  if (want <= position_cache_) return;
  position_cache_ = want;
  SendScintilla(SCI_SETPOSITIONCACHE, static_cast<unsigned long>(want));
}

void CodeEditor::finish_change() {
  if (!change_pending_) return;
  change_pending_ = false;
  // The library's line-count notices come after a change, which are masked.
  fit_line_numbers();
  fit_position_cache();
  emit textChanged();
}

void CodeEditor::keyPressEvent(QKeyEvent* event) {
  if (lexer_ != nullptr) lexer_->key_came();
  if (event->matches(QKeySequence::Paste) && paste_large()) {
    event->accept();
  } else {
    QsciScintilla::keyPressEvent(event);
  }
  finish_change();
}

namespace {

// The text in UTF-8 in a buffer of its exact size: a whole conversion at
// once reserves three bytes per character.
QByteArray utf8_exact(const QString& text) {
  qsizetype size = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < 0x80) {
      size += 1;
    } else if (c < 0x800) {
      size += 2;
    } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
               QChar::isLowSurrogate(text[i + 1].unicode())) {
      size += 4;
      ++i;
    } else {
      size += 3;
    }
  }
  QByteArray out;
  out.reserve(size);
  constexpr qsizetype kPiece = 64 * 1024;
  for (qsizetype i = 0; i < text.size();) {
    qsizetype n = std::min(kPiece, text.size() - i);
    // A surrogate pair stays whole.
    if (i + n < text.size() && text[i + n - 1].isHighSurrogate()) ++n;
    out.append(QStringView(text).mid(i, n).toUtf8());
    i += n;
  }
  return out;
}

}  // namespace

void CodeEditor::paste() {
  if (!paste_large()) QsciScintilla::paste();
}

bool CodeEditor::paste_large() {
  if (isReadOnly()) return false;
  const QMimeData* source = QApplication::clipboard()->mimeData();
  // Column and multiple selections keep the library's own shapes.
  if (source == nullptr || !source->hasText() ||
      source->hasFormat("text/x-qscintilla-rectangular") ||
      source->hasFormat("MSDEVColumnSelect") || SendScintilla(SCI_GETSELECTIONS) != 1 ||
      SendScintilla(SCI_SELECTIONISRECTANGLE) != 0) {
    return false;
  }
  QByteArray bytes;
  bool nul = false;
  {
    const QString text = source->text();
    nul = text.contains(QChar(0));
    if (text.size() < kLargePasteBytes / 3 && !nul) return false;
    bytes = utf8_exact(text);
  }
  if (bytes.size() < kLargePasteBytes && !nul) return false;
  if (bytes.contains('\r')) {
    bytes.replace("\r\n", "\n");
    bytes.replace('\r', '\n');
  }
  // The buffer grows once, to its final size, rather than by doublings.
  const auto length = SendScintilla(SCI_GETLENGTH);
  SendScintilla(SCI_ALLOCATE, static_cast<unsigned long>(length + bytes.size() + 4096));
  SendScintilla(SCI_BEGINUNDOACTION);
  SendScintilla(SCI_REPLACESEL, static_cast<unsigned long>(0), "");
  const auto at = static_cast<size_t>(SendScintilla(SCI_GETCURRENTPOS));
  SendScintilla(SCI_ADDTEXT, static_cast<unsigned long>(bytes.size()), bytes.constData());
  SendScintilla(SCI_ENDUNDOACTION);
  // Before the caret is scrolled to, which lays its line out: a cache too
  // small for the line's runs would measure most of them, and the cache's
  // growth after the change would drop all it had measured.
  fit_position_cache();
  if (lexer_ != nullptr) lexer_->prestyle(at, at + static_cast<size_t>(bytes.size()));
  SendScintilla(SCI_SCROLLCARET);
  return true;
}

void CodeEditor::setText(const QString& text) {
  if (!text.contains(QChar(0))) {
    QsciScintilla::setText(text);
    return;
  }
  const QByteArray bytes = utf8_exact(text);
  const bool read_only = isReadOnly();
  setReadOnly(false);
  SendScintilla(SCI_CLEARALL);
  SendScintilla(SCI_ADDTEXT, static_cast<unsigned long>(bytes.size()), bytes.constData());
  SendScintilla(SCI_EMPTYUNDOBUFFER);
  SendScintilla(SCI_SETEMPTYSELECTION, static_cast<unsigned long>(0));
  setReadOnly(read_only);
}

void CodeEditor::inputMethodEvent(QInputMethodEvent* event) {
  QsciScintilla::inputMethodEvent(event);
  finish_change();
}

void CodeEditor::set_sql(bool on) {
  if (on && lexer_ == nullptr) {
    lexer_ = new SqlLexer(this);
    setLexer(lexer_);
    connect(this, &QsciScintillaBase::SCN_MODIFIED, lexer_,
            [this](int position, int type, const char*, int length, int, int, int, int, int, int) {
              if (lexer_ != nullptr) lexer_->text_modified(position, type, length);
            });
  } else if (!on && lexer_ != nullptr) {
    setLexer(nullptr);
    lexer_->deleteLater();
    lexer_ = nullptr;
  }
  apply_theme();
}

namespace {

QColor opaque_over(const QColor& c, const QColor& under) {
  const double a = c.alphaF();
  if (a >= 1.0) return c;
  return QColor::fromRgbF(static_cast<float>(c.redF() * a + under.redF() * (1 - a)),
                          static_cast<float>(c.greenF() * a + under.greenF() * (1 - a)),
                          static_cast<float>(c.blueF() * a + under.blueF() * (1 - a)));
}

}  // namespace

void CodeEditor::apply_theme() {
  const ThemeConfig& t = active_theme().current();
  const QColor fg = t.highlight_color("editor.foreground");
  const QColor bg = t.highlight_color("editor.background");
  if (lexer_ != nullptr) {
    lexer_->apply_theme();
  } else {
    setFont(mono_font());
    setColor(fg);
    setPaper(bg);
  }
  setMarginsFont(mono_font());
  setMarginsBackgroundColor(bg);
  setMarginsForegroundColor(t.highlight_color("editor.line_number"));
  setCaretForegroundColor(t.color("caret"));
  // A translucent caret line is drawn over the text and washes it out; blend
  // it with the background and give an opaque colour, drawn under the text.
  setCaretLineBackgroundColor(opaque_over(t.highlight_color("editor.active_line.background"), bg));
  // The same for the selection.
  setSelectionBackgroundColor(opaque_over(t.color("selection.background"), bg));
  setSelectionForegroundColor(fg);
  setWhitespaceForegroundColor(t.highlight_color("editor.invisible"));
  SendScintilla(SCI_STYLESETBACK, STYLE_DEFAULT, bg);
  number_digits_ = 0;  // measured again in the theme's font
  fit_line_numbers();
  // No restyling: the text's styles are syntax classes, which the theme does
  // not change; only what each class looks like changed, and the editor
  // draws that anew. Restyling a text of megabytes would hold the window.
}

}  // namespace quarn::kit
