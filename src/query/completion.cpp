#include "src/query/completion.h"

#include <unicode/utf8.h>

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

#include "core/complete/chars.h"
#include "core/complete/engine.h"
#include "core/complete/match.h"
#include "src/kit/theme.h"
#include "src/query/query_controller.h"
#include "src/theme/ui.h"

namespace quarn::query {

namespace complete = core::complete;

namespace {

// Whether `at` starts a UTF-8 character of `text` (or is its end).
bool on_char_boundary(std::string_view text, size_t at) {
  if (at >= text.size()) return at == text.size();
  return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Past this size only the text within kBefore before and kAfter after the
// caret is read, cut at spaces: a statement on one line of megabytes would
// otherwise be scanned whole on every key.
constexpr size_t kWholeBytes = 256 * 1024;
constexpr size_t kBefore = 16 * 1024;
constexpr size_t kAfter = 16 * 1024;

bool space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The part of `text` read for the caret; `offset` is that of its first byte.
std::string_view context_of(std::string_view text, size_t& caret, size_t& offset) {
  offset = 0;
  if (text.size() <= kWholeBytes) return text;
  size_t from = caret > kBefore ? caret - kBefore : 0;
  size_t to = std::min(text.size(), caret + kAfter);
  while (from > 0 && from < caret && !space_byte(text[from - 1])) ++from;
  while (to < text.size() && to > caret && !space_byte(text[to])) --to;
  offset = from;
  caret -= from;
  return text.substr(from, to - from);
}

}  // namespace

int completion_item_kind(uint8_t candidate_kind) {
  // The relations that are not plain tables take item kinds of their own,
  // so that each is labelled with its word.
  static constexpr int kKinds[] = {15, 5, 22, 6, 9, 3, 14, 12, 8, 7, 18, 21};
  return candidate_kind < std::size(kKinds) ? kKinds[candidate_kind] : 1;
}

SqlCompletion::SqlCompletion(core::session::SessionCorePtr session,
                             std::shared_ptr<DatabaseCell> database,
                             std::shared_ptr<std::vector<std::string>> database_names)
    : session_(std::move(session)),
      database_(std::move(database)),
      database_names_(std::move(database_names)) {}

std::vector<CompletionItem> SqlCompletion::completions(std::string_view whole, size_t caret) {
  caret = std::min(caret, whole.size());
  size_t offset = 0;
  const std::string_view text = context_of(whole, caret, offset);
  auto info = core::session::schema_cache_get(*session_, database_->get());
  if (info != snapshot_) {
    // Converted once per snapshot, not on every key.
    snapshot_ = info;
    model_ = info
                 ? std::make_shared<const complete::SchemaModel>(complete::schema_model_from(*info))
                 : nullptr;
  }
  const std::vector<std::string> databases = *database_names_;
  complete::CompletionResult r;
  {
    complete::CompletionDialectScope scope(session_->driver());
    r = complete::complete_sql(text, caret, model_, databases);
  }
  std::vector<CompletionItem> items;
  if (r.candidates.empty()) return items;
  const size_t start = std::min(r.replace_start, text.size());
  const size_t end = std::max(std::min(r.replace_end, text.size()), caret);
  std::string prefix;
  if (start <= caret && on_char_boundary(text, start) && on_char_boundary(text, caret)) {
    prefix = std::string(text.substr(start, caret - start));
  }
  const size_t n = std::min(r.candidates.size(), kMaxItems);
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const auto& c = r.candidates[i];
    CompletionItem item;
    item.label = c.label;
    item.kind = completion_item_kind(c.kind);
    if (!c.detail.empty()) item.detail = c.detail;
    // Zero-padded so that the menu keeps the given order.
    std::string sort = std::to_string(i);
    item.sort_text = std::string(sort.size() < 4 ? 4 - sort.size() : 0, '0') + sort;
    item.filter_text = prefix;
    item.edit_start = start + offset;
    item.edit_end = end + offset;
    item.new_text = c.insert_text;
    items.push_back(std::move(item));
  }
  return items;
}

bool is_completion_trigger(std::string_view text, size_t caret) {
  if (caret == 0 || caret > text.size()) return false;
  int32_t at = static_cast<int32_t>(caret);
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, at, c);
  if (c == '.' || c == '_' || c == '`') return true;
  return complete::is_unicode_alnum(c);
}

const char* completion_kind_name(int kind) {
  switch (kind) {
    case 15:
      return "join";
    case 5:
      return "column";
    case 22:
      return "table";
    case 6:
      return "qualifier";
    case 9:
      return "database";
    case 3:
      return "function";
    case 14:
      return "keyword";
    case 12:
      return "value";
    case 8:
      return "view";
    case 7:
      return "materialized view";
    case 18:
      return "foreign table";
    case 21:
      return "sequence";
    default:
      return "";
  }
}

namespace {

constexpr int kKindRole = Qt::UserRole + 1;

QColor palette_colour(theme::PaletteToken t) {
  return theme::ui_installed() ? theme::ui_global().qcolor(t) : QColor(Qt::gray);
}

// A row: its text as the list has it, and its kind at the right in a small,
// dim type, so that a table, a column and a keyword of the same name differ.
class CompletionRow : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int kGap = 16;

  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QString kind = index.data(kKindRole).toString();
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const int tag = kind.isEmpty() ? 0 : kind_width(kind) + kGap;
    // The selection spans the whole row; the text stops short of the kind.
    QStyle* style = opt.widget != nullptr ? opt.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, p, opt.widget);
    QStyleOptionViewItem text = opt;
    text.rect.setRight(opt.rect.right() - tag);
    text.backgroundBrush = Qt::NoBrush;
    text.state &= ~QStyle::State_Selected;
    text.state &= ~QStyle::State_MouseOver;
    text.palette.setColor(QPalette::Text, opt.palette.color(QPalette::Text));
    QStyledItemDelegate::paint(p, text, index);
    if (kind.isEmpty()) return;
    p->save();
    p->setFont(kind_font());
    p->setPen(palette_colour(theme::PaletteToken::TextDim));
    p->drawText(opt.rect.adjusted(0, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter, kind);
    p->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    const QString kind = index.data(kKindRole).toString();
    if (!kind.isEmpty()) s.setWidth(s.width() + kind_width(kind) + kGap);
    return s;
  }

 private:
  static QFont kind_font() { return kit::ui_font(10.5); }
  static int kind_width(const QString& kind) {
    return QFontMetrics(kind_font()).horizontalAdvance(kind) + 8;
  }
};

}  // namespace

CompletionPopup::CompletionPopup(QWidget* parent) : QListWidget(parent) {
  setObjectName("completion-popup");
  setItemDelegate(new CompletionRow(this));
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::Box);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  hide();
}

void CompletionPopup::show_items(const std::vector<CompletionItem>& items, QPoint at) {
  items_ = items;
  // Its edge against the editor is the inputs' border, which a light theme
  // still shows against white; the sheet is set here to follow the theme.
  const QString sheet = "QListWidget#completion-popup { border: 1px solid " +
                        palette_colour(theme::PaletteToken::BorderStrong).name(QColor::HexArgb) +
                        "; }";
  if (styleSheet() != sheet) setStyleSheet(sheet);
  clear();
  for (const auto& item : items_) {
    const QString kind = QString::fromLatin1(completion_kind_name(item.kind));
    QString text = QString::fromStdString(item.label);
    // A detail that only names the kind ("database") is said once, by it.
    if (item.detail && QString::fromStdString(*item.detail) != kind) {
      text += "   " + QString::fromStdString(*item.detail);
    }
    auto* row = new QListWidgetItem(text, this);
    row->setData(kKindRole, kind);
    // The kind is painted, not part of the text: readers hear it too.
    if (!kind.isEmpty()) row->setData(Qt::AccessibleTextRole, text + ", " + kind);
  }
  setCurrentRow(0);
  const int rows = std::min<int>(count(), 10);
  const int row_height = std::max(sizeHintForRow(0), 16);
  resize(std::max(sizeHintForColumn(0) + verticalScrollBar()->sizeHint().width() + 12, 220),
         rows * row_height + 2 * frameWidth());
  QWidget* host = parentWidget();
  if (host != nullptr) {
    // Kept inside the tab: above the caret line when there is no room below.
    int y = at.y();
    if (y + height() > host->height()) y = std::max(0, y - height() - 20);
    int x = std::clamp(at.x(), 0, std::max(0, host->width() - width()));
    move(x, y);
  }
  show();
  raise();
}

const CompletionItem* CompletionPopup::current() const {
  const int row = currentRow();
  if (row < 0 || static_cast<size_t>(row) >= items_.size()) return nullptr;
  return &items_[static_cast<size_t>(row)];
}

void CompletionPopup::move_selection(int by) {
  if (count() == 0) return;
  setCurrentRow(std::clamp(currentRow() + by, 0, count() - 1));
}

}  // namespace quarn::query
