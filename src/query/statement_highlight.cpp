#include "src/query/statement_highlight.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <string_view>

#include "core/sql/caret.h"
#include "src/kit/editor.h"
#include "src/theme/ui.h"

namespace quarn::query {

StatementHighlight::StatementHighlight(kit::CodeEditor* editor, core::Driver dialect)
    : QWidget(editor->viewport()), editor_(editor), dialect_(dialect) {
  setObjectName("statement-highlight");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  viewport_ = editor->viewport();
  setGeometry(viewport_->rect());
  viewport_->installEventFilter(this);
  again_.setSingleShot(true);
  connect(&again_, &QTimer::timeout, this, [this] { refresh(); });
  connect(editor, &QsciScintilla::textChanged, this, [this] {
    ++revision_;
    refresh();
  });
  // Told before the text changes (`textChanged` may come later): the next
  // search reads the text again.
  connect(editor, &QsciScintillaBase::SCN_MODIFIED, this,
          [this](int, int type, const char*, int, int, int, int, int, int, int) {
            if ((type & (QsciScintillaBase::SC_MOD_BEFOREINSERT |
                         QsciScintillaBase::SC_MOD_BEFOREDELETE)) != 0)
              ++revision_;
          });
  connect(editor, &QsciScintilla::cursorPositionChanged, this, [this] { refresh(); });
  connect(editor, &QsciScintilla::selectionChanged, this, [this] { refresh(); });
  connect(editor, &QsciScintillaBase::SCN_UPDATEUI, this, [this](int) { refresh(); });
  show();
  raise();
}

void StatementHighlight::refresh() {
  // Once the key or the call that changed the editor is done: a key sends
  // several signals, and a large paste sends one before its text is styled,
  // when placing the box would lay its line out in the slowest way.
  if (refresh_pending_) return;
  refresh_pending_ = true;
  QMetaObject::invokeMethod(this, &StatementHighlight::refresh_now, Qt::QueuedConnection);
}

void StatementHighlight::refresh_now() {
  refresh_pending_ = false;
  // Only where the box was or is now: a repaint of the whole overlay would
  // repaint the whole editor under it on every key.
  const QRect now = box();
  if (now == shown_) return;
  update(shown_.united(now).adjusted(-1, -1, 1, 1));
  shown_ = now;
}

bool StatementHighlight::eventFilter(QObject* watched, QEvent* event) {
  // The viewport alone: the editor may be half destroyed when it resizes.
  if (watched == viewport_ && event->type() == QEvent::Resize) {
    setGeometry(viewport_->rect());
    shown_ = QRect();
    update();
  }
  return false;
}

void StatementHighlight::compute() {
  const auto caret =
      static_cast<int64_t>(editor_->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
  if (key_revision_ == revision_ && key_caret_ == caret) return;
  const auto length = static_cast<size_t>(editor_->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  const auto now = std::chrono::steady_clock::now();
  if (length > kSearchAnyTimeBytes && lines_ && now - searched_ < kSearchGap) {
    // While keys come, a large text keeps the box it has for a moment: a
    // search reads the text from its start.
    if (!again_.isActive()) again_.start(kSearchGap);
    return;
  }
  searched_ = now;
  key_revision_ = revision_;
  key_caret_ = caret;
  lines_.reset();
  if (length > kHighlightMaxBytes || length == 0) return;
  // The editor's own buffer, without a copy.
  const char* text = reinterpret_cast<const char*>(
      editor_->SendScintilla(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
  if (text == nullptr) return;
  ++searches_;
  const auto found = core::sql::statement_at_cursor(std::string_view(text, length),
                                                    static_cast<size_t>(caret), dialect_);
  if (!found) return;
  const size_t last = found->end > found->start ? found->end - 1 : found->start;
  const int first_line = static_cast<int>(editor_->SendScintilla(
      QsciScintillaBase::SCI_LINEFROMPOSITION, static_cast<unsigned long>(found->start)));
  const int last_line = static_cast<int>(editor_->SendScintilla(
      QsciScintillaBase::SCI_LINEFROMPOSITION, static_cast<unsigned long>(last)));
  lines_ = std::make_pair(first_line, last_line);
}

std::optional<std::pair<int, int>> StatementHighlight::marked_lines() {
  if (editor_->hasSelectedText()) return std::nullopt;
  compute();
  return lines_;
}

QRect StatementHighlight::box() {
  const auto lines = marked_lines();
  if (!lines) return {};
  auto y_of_line = [this](int line) {
    const long pos = editor_->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE,
                                            static_cast<unsigned long>(line));
    return static_cast<int>(
        editor_->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, pos));
  };
  const int line_height =
      static_cast<int>(editor_->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, 0UL));
  // Soft-wrapped lines take several rows: the row after the last line.
  const long last_end = editor_->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION,
                                               static_cast<unsigned long>(lines->second));
  const int last_row_y = static_cast<int>(
      editor_->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, last_end));
  const int top = y_of_line(lines->first) - 3;
  const int bottom = last_row_y + line_height + 3;
  int margins = 0;
  for (int m = 0; m < 5; ++m) margins += editor_->marginWidth(m);
  const int left =
      margins - static_cast<int>(editor_->SendScintilla(QsciScintillaBase::SCI_GETXOFFSET)) +
      static_cast<int>(editor_->SendScintilla(QsciScintillaBase::SCI_GETMARGINLEFT)) - 7;
  // At least to the end of the statement's widest line in view: a long line
  // is not cut by the box's edge, which then lies past the view.
  int right = width() - 14;
  const auto first_shown = static_cast<int>(editor_->SendScintilla(
      QsciScintillaBase::SCI_DOCLINEFROMVISIBLE, static_cast<unsigned long>(editor_->SendScintilla(
                                                     QsciScintillaBase::SCI_GETFIRSTVISIBLELINE))));
  const auto rows_shown =
      static_cast<int>(editor_->SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN)) + 1;
  const int from = std::max(lines->first, first_shown);
  const int to = std::min(lines->second, first_shown + rows_shown);
  for (int line = from; line <= to; ++line) {
    const long end = editor_->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION,
                                            static_cast<unsigned long>(line));
    const int x = static_cast<int>(
        editor_->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, end));
    right = std::max(right, x + 7);
  }
  if (bottom < 0 || left >= right || top > height()) return {};
  return QRect(left, top, right - left, bottom - top);
}

void StatementHighlight::paintEvent(QPaintEvent*) {
  const QRect b = box();
  shown_ = b;
  if (b.isEmpty() || !theme::ui_installed()) return;
  const theme::Ui& ui = theme::ui_global();
  QColor fill = ui.qcolor(theme::PaletteToken::Accent);
  QColor line = fill;
  fill.setAlphaF(std::clamp(fill.alphaF() * (ui.is_dark ? 0.11f : 0.08f), 0.0f, 1.0f));
  line.setAlphaF(std::clamp(line.alphaF() * (ui.is_dark ? 0.30f : 0.28f), 0.0f, 1.0f));
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipRect(rect());
  // Cut to a little past the overlay: a box around a line of megabytes lies
  // millions of pixels to the left, where the painter's fixed-point
  // coordinates overflow and the fill covers the text.
  const QRectF shown = QRectF(b).intersected(QRectF(rect()).adjusted(-16, -16, 16, 16));
  QPainterPath path;
  path.addRoundedRect(shown.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.fillPath(path, fill);
  p.setPen(QPen(line, 1));
  p.drawPath(path);
}

}  // namespace quarn::query
