#include "src/kit/editor.h"

#include <tree_sitter/api.h>

#include <QFile>
#include <algorithm>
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

SqlHighlighter::SqlHighlighter() {
  parser_ = ts_parser_new();
  ts_parser_set_language(parser_, tree_sitter_sql());
  const QByteArray source = highlight_query_source();
  uint32_t error_offset = 0;
  TSQueryError error = TSQueryErrorNone;
  query_ = ts_query_new(tree_sitter_sql(), source.constData(), static_cast<uint32_t>(source.size()),
                        &error_offset, &error);
}

SqlHighlighter::~SqlHighlighter() {
  if (tree_ != nullptr) ts_tree_delete(tree_);
  if (query_ != nullptr) ts_query_delete(query_);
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
  std::vector<HighlightSpan> out;
  if (query_ == nullptr || start >= end) return out;
  parse(text);
  if (tree_ == nullptr) return out;
  auto& preds = predicates_of(query_);
  struct Raw {
    uint32_t start, end, pattern;
    int style;
  };
  std::vector<Raw> raw;
  TSQueryCursor* cursor = ts_query_cursor_new();
  ts_query_cursor_set_byte_range(cursor, start, end);
  ts_query_cursor_exec(cursor, query_, ts_tree_root_node(tree_));
  TSQueryMatch match;
  while (ts_query_cursor_next_match(cursor, &match)) {
    bool ok = true;
    if (auto it = preds.find(match.pattern_index); it != preds.end()) {
      for (const Predicate& pr : it->second) {
        for (uint16_t c = 0; c < match.capture_count && ok; ++c) {
          if (match.captures[c].index != pr.capture_id) continue;
          const TSNode n = match.captures[c].node;
          const uint32_t a = ts_node_start_byte(n), b = ts_node_end_byte(n);
          const std::string s(text.constData() + a, b - a);
          ok = std::regex_search(s, pr.re);
        }
      }
    }
    if (!ok) continue;
    for (uint16_t c = 0; c < match.capture_count; ++c) {
      uint32_t len = 0;
      const char* name = ts_query_capture_name_for_id(query_, match.captures[c].index, &len);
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

SqlLexer::SqlLexer(QObject* parent) : QsciLexerCustom(parent) { apply_theme(); }

QString SqlLexer::description(int style) const {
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
  setFont(font, 0);
  setColor(fg, 0);
  setPaper(bg, 0);
  const auto& keys = syntax_keys();
  for (size_t i = 0; i < keys.size(); ++i) {
    const int style = static_cast<int>(i) + 1;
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

void SqlLexer::styleText(int start, int end) {
  auto* sci = editor();
  if (sci == nullptr || start >= end) return;
  const QByteArray text = sci->text().toUtf8();
  const auto spans =
      highlighter_.highlight(text, static_cast<uint32_t>(start), static_cast<uint32_t>(end));
  startStyling(start);
  int pos = start;
  for (const HighlightSpan& s : spans) {
    if (static_cast<int>(s.start) > pos) setStyling(static_cast<int>(s.start) - pos, 0);
    setStyling(static_cast<int>(s.end - s.start), style_of(s.key));
    pos = static_cast<int>(s.end);
  }
  if (pos < end) setStyling(end - pos, 0);
}

CodeEditor::CodeEditor(QString id, QWidget* parent) : QsciScintilla(parent) {
  setObjectName(id);
  setUtf8(true);
  setFrameShape(QFrame::NoFrame);
  setMarginType(0, QsciScintilla::NumberMargin);
  setMarginWidth(0, "00000");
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
  // Room between the line numbers and the text.
  SendScintilla(SCI_SETMARGINLEFT, 0, 10);
  apply_theme();
  connect(ThemeNotifier::instance(), &ThemeNotifier::changed, this, &CodeEditor::apply_theme);
}

void CodeEditor::set_sql(bool on) {
  if (on && lexer_ == nullptr) {
    lexer_ = new SqlLexer(this);
    setLexer(lexer_);
  } else if (!on && lexer_ != nullptr) {
    setLexer(nullptr);
    lexer_->deleteLater();
    lexer_ = nullptr;
  }
  apply_theme();
}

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
  setCaretLineBackgroundColor(t.highlight_color("editor.active_line.background"));
  setSelectionBackgroundColor(t.color("selection.background"));
  setSelectionForegroundColor(fg);
  setWhitespaceForegroundColor(t.highlight_color("editor.invisible"));
  SendScintilla(SCI_STYLESETBACK, STYLE_DEFAULT, bg);
  setMarginWidth(0, QString(5, '0'));
  recolor();
}

}  // namespace quarn::kit
