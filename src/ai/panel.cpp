/*
 * Draws the assistant panel and drives a request through its phases: ask() starts the context
 * task, on_context_ready() starts the provider's stream, poll_reply() reads it on a timer, and a
 * single SELECT then goes through an EXPLAIN check that may send the draft back for repair. `seq_`
 * ties the context and check results to the request that started them, and cancel_request() raises
 * it so that late ones are dropped. The reply's text is kept in `reply_`; lay_out_reply() turns
 * finished lines and code pieces into widgets a few at a time and redraws just the unfinished
 * tail. render() brings the widgets into line with the fields, so code that changes a field calls
 * it afterwards.
 */
#include "src/ai/panel.h"

#include <Qsci/qsciscintilla.h>
#include <Qsci/qsciscintillabase.h>

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "core/saved.h"
#include "core/sql/caret.h"
#include "core/text.h"
#include "src/ai/settings_cache.h"
#include "src/ai/settings_view.h"
#include "src/kit/controls.h"
#include "src/kit/editor.h"
#include "src/kit/element.h"
#include "src/kit/spinner.h"
#include "src/kit/theme.h"
#include "src/saved/save_dialog.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/widgets.h"

namespace quarn::ai {

namespace ai = core::ai;
using theme::PaletteToken;
using Clock = std::chrono::steady_clock;

namespace {

// Looks the colour up at each call, so code that paints with it follows the theme. A style sheet
// made with css() keeps the value of that moment and has to be set again by restyle() or by
// rebuilding the block.
QColor colour(PaletteToken t) { return theme::ui_global().qcolor(t); }
QString css(PaletteToken t) { return colour(t).name(QColor::HexArgb); }
QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
kit::ColorFn fn(PaletteToken t) {
  return [t] { return colour(t); };
}

QLabel* text_label(double px, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(kit::ui_font(px));
  return l;
}

void set_colour(QLabel* l, PaletteToken t) {
  l->setStyleSheet("color: " + css(t) + "; background: transparent;");
  // The style sheet colours an ordinary label; the palette is set as well because ElidedLabel
  // paints its own text and takes the pen from there.
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, colour(t));
  l->setPalette(pal);
}

// A rounded box in a palette colour: tinted (alpha 0.1) or with a border.
class Box : public QWidget {
 public:
  Box(PaletteToken fill, bool tinted, bool border, QWidget* parent)
      : QWidget(parent), fill_(fill), tinted_(tinted), border_(border) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = colour(fill_);
    if (tinted_) c.setAlphaF(0.1f);
    QPainterPath path;
    // The half-pixel inset puts the one-pixel outline on pixel centres inside the widget; without
    // it the border would be blurred and partly clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(path, c);
    if (border_) {
      p.setPen(colour(PaletteToken::Border));
      p.drawPath(path);
    }
  }

 private:
  PaletteToken fill_;
  bool tinted_;
  bool border_;
};

// One line that ends in an ellipsis when it is cut; the whole text stays
// its text (and its tooltip).
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // A minimum width of 0 lets the row shrink the label below its text, which is what makes the
  // ellipsis appear.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideRight, width()));
  }
};

// A group of finished reply blocks. Its height for the width it has is
// worked out once (its text laid out once), so a layout pass over a long
// reply asks each group for a kept number instead of laying out every line.
class BlockGroup : public QWidget {
 public:
  using QWidget::QWidget;
  bool hasHeightForWidth() const override { return false; }
  QSize sizeHint() const override {
    // Measured against the parent's width, because the group is asked for its size before it has
    // been given a width of its own. The floor of 1 keeps -1 free as the mark for "no height
    // kept".
    const int w = std::max(1, parentWidget() ? parentWidget()->width() : width());
    if (w != cached_width_) {
      cached_width_ = w;
      cached_height_ = layout() ? layout()->heightForWidth(w) : 0;
    }
    return {w, cached_height_};
  }
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
  // A block was added.
  void grew() {
    // Dropping the kept width is enough: the next sizeHint() sees a different width and measures
    // again. updateGeometry() makes the parent's layout ask.
    cached_width_ = -1;
    updateGeometry();
  }

 protected:
  // A block whose size changed (its polish sets its font) asks its group
  // to lay out again: the kept height is stale then.
  bool event(QEvent* e) override {
    // Skipped when nothing is kept, since the parent has then been told already and telling it
    // again would only cause more layout passes.
    if (e->type() == QEvent::LayoutRequest && cached_width_ != -1) {
      cached_width_ = -1;
      updateGeometry();
    }
    return QWidget::event(e);
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // A change of height alone leaves the text's wrapping as it was, and a width equal to the kept
    // one has been measured, so neither discards the number.
    if (e->size().width() != e->oldSize().width() && width() != cached_width_) {
      cached_width_ = -1;
      updateGeometry();
    }
  }

 private:
  mutable int cached_width_ = -1;
  mutable int cached_height_ = 0;
};

// The output area: as tall as its content, at most 280 px, then it scrolls.
class OutArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override {
    QWidget* w = widget();
    int h = 0;
    if (w) {
      // Before the first layout the viewport may have no width; 400 stands in so that wrapped text
      // still gets a plausible height.
      const int width = viewport()->width() > 0 ? viewport()->width() : 400;
      h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    }
    return {QScrollArea::sizeHint().width(), std::min(280, h + 2)};
  }
  // The minimum equals the hint, so the surrounding layout can't squeeze the area below its
  // content until the 280 px limit is reached.
  QSize minimumSizeHint() const override { return {0, std::min(280, sizeHint().height())}; }
};

// In these phases Stop replaces Ask, Enter in the prompt is ignored, and cancel_request() returns
// the panel to Idle.
bool is_busy(AiPhase p) {
  return p == AiPhase::ReadingSchema || p == AiPhase::Streaming || p == AiPhase::Checking;
}

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void erase_all(std::string& s, std::string_view what) {
  // The search goes on at the same place, because the erased text closes up: "a****b" loses both
  // pairs. `what` must not be empty, or the loop would find it for ever.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) {
    s.erase(at, what.size());
  }
}

// One line of a prose piece as a row: none when it is blank.
struct ProseRow {
  bool bullet = false;
  std::string text;
};

std::optional<ProseRow> prose_row(std::string_view line) {
  line = core::trim_unicode_end(line);
  if (line.empty()) return std::nullopt;
  ProseRow row;
  const std::string_view lead = core::trim_unicode_start(line);
  if (lead.substr(0, 2) == "- " || lead.substr(0, 2) == "* ") {
    row.bullet = true;
    row.text = std::string(lead.substr(2));
  } else {
    row.text = std::string(line);
  }
  // The marks go before the leading '#' signs, and the trim comes last: "## **Plan**" becomes "##
  // Plan", then " Plan", then "Plan". A bullet's "- " was cut off above, so "- use `id`" is a
  // bullet with the text "use id".
  erase_all(row.text, "**");
  erase_all(row.text, "`");
  row.text.erase(0, row.text.find_first_not_of('#') == std::string::npos
                        ? row.text.size()
                        : row.text.find_first_not_of('#'));
  row.text = std::string(core::trim_unicode(row.text));
  return row;
}

// The SQL of a code piece: its tag line and the line feeds at both ends go.
std::optional<std::string> code_text(std::string_view piece) {
  const size_t nl = piece.find('\n');
  if (nl != std::string_view::npos &&
      std::all_of(piece.begin(), piece.begin() + static_cast<ptrdiff_t>(nl), ascii_alnum)) {
    // The first line is dropped when it holds nothing but ASCII letters and digits, or is empty:
    // "sql\nSELECT 1\n" leaves "SELECT 1" once the line feeds at the ends are gone. With no line
    // feed yet, the whole piece is taken as code.
    piece.remove_prefix(nl + 1);
  }
  while (!piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
  while (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
  if (core::trim_unicode(piece).empty()) return std::nullopt;
  return std::string(piece);
}

}  // namespace

QString highlighted_sql(std::string_view text) { return widgets::highlighted_sql(text, true); }

AiPanel::AiPanel(AiTabLink link, QWidget* parent) : QWidget(parent), link_(std::move(link)) {
  setObjectName("ai-panel");
  setAutoFillBackground(false);
  // Maximum: the panel may be given less height than its hint but not more, so it stays as tall as
  // its rows need.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  poll_.setInterval(40);
  connect(&poll_, &QTimer::timeout, this, [this] { poll_reply(); });
  more_.setSingleShot(true);
  // An interval of 0 runs the next layout pass from the event loop, after waiting input has had
  // its turn. Single shot, because lay_out_reply() starts the timer again itself when blocks are
  // left over.
  more_.setInterval(0);
  connect(&more_, &QTimer::timeout, this, [this] {
    lay_out_reply();
    render();
  });
  session();
  build();
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this, [this] {
    restyle();
    // Finished blocks hold colours in style sheets and rich text, so they are thrown away and made
    // again from `reply_`, which clear_blocks() leaves alone.
    clear_blocks();
    lay_out_reply();
    render();
  });
  connect(AiSettingsNotifier::instance(), &AiSettingsNotifier::changed, this, [this] {
    refresh_problem();
    render();
  });
  // These three need the widgets from build(). refresh_problem() goes first, because render()
  // shows the problem it finds.
  refresh_problem();
  restyle();
  render();
}

AiPanel::~AiPanel() {
  // The provider's stream ends with the panel.
  if (reply_state_) ai::cancel_ai_request(*reply_state_);
}

// Asks the link again until it yields a session, then keeps that one for the panel's life.
core::session::SessionPtr AiPanel::session() {
  if (!session_ && link_.session) session_ = link_.session();
  return session_;
}

bool AiPanel::busy() const { return is_busy(phase_); }

// Falls back to the link without keeping what it finds, as this method is const. With no session
// the answer is false, but ask() then stops before anything is sent.
bool AiPanel::production() const {
  core::session::SessionCorePtr core =
      session_ ? session_->core
               : (link_.session && link_.session() ? link_.session()->core : nullptr);
  return core && core->settings().environment == core::Environment::Production;
}

void AiPanel::refresh_problem() { problem_ = ai::ai_preflight(current_ai_settings()); }

void AiPanel::build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(10, 8, 10, 9);  // the last pixel is the bottom border
  root->setSpacing(6);
  root->addWidget(build_header());
  root->addWidget(build_notice_line());
  root->addWidget(build_warning());
  root->addWidget(build_output());
  root->addWidget(build_done_row());
  if (link_.editor) {
    if (kit::CodeEditor* ed = link_.editor()) {
      // The replace button names what it would do with the editor as it is.
      connect(ed, &QsciScintilla::selectionChanged, this, [this] {
        // Working out the label copies the editor's whole text, so it is skipped while the button
        // is hidden; render() sets the label when the button is shown.
        if (replace_->isVisible()) replace_->set_label(replace_label());
      });
      connect(ed, &QsciScintilla::textChanged, this, [this] {
        if (replace_->isVisible()) replace_->set_label(replace_label());
      });
    }
  }
}

// The prompt, Ask / Stop, the two quick actions, samples, settings, close.
QWidget* AiPanel::build_header() {
  auto* header = new QWidget(this);
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  h->addWidget(widgets::sized_icon("icons/sparkles.svg", 16, PaletteToken::Accent, header));
  input_ = new kit::TextInput("ai-prompt", kPromptPlaceholder, header);
  input_->setFont(kit::ui_font(12.5));
  input_->setFixedHeight(30);
  input_->setMinimumWidth(0);
  input_->setTextMargins(2, 0, 2, 0);
  input_->installEventFilter(this);
  // Ask is enabled or dimmed by whether the prompt is blank, so each edit draws again. render()
  // does not write to the input, so this can't call itself.
  connect(input_, &QLineEdit::textChanged, this, [this] { render(); });
  h->addWidget(input_, 1);
  ask_ = widgets::primary_button("ai-ask", "Ask", PaletteToken::Accent, theme::Hsla{0, 0, 1, 1},
                                 header);
  connect(ask_, &QAbstractButton::clicked, this, [this] { ask_from_input(); });
  h->addWidget(ask_);
  stop_ = widgets::primary_button("ai-stop", "Stop", PaletteToken::Danger, theme::Hsla{0, 0, 1, 1},
                                  header);
  connect(stop_, &QAbstractButton::clicked, this, [this] {
    cancel_request();
    render();
  });
  h->addWidget(stop_);
  h->addWidget(widgets::toolbar_divider(header));
  QPointer<AiPanel> weak(this);
  auto* explain = widgets::icon_text_button("ai-explain", "icons/book-open.svg", "Explain",
                                            PaletteToken::TextMuted, header);
  explain->setToolTip("Explain the selection or the statement at the cursor");
  connect(explain, &QAbstractButton::clicked, this, [weak] {
    if (weak && weak->link_.require_sql) weak->link_.require_sql("explain");
  });
  h->addWidget(explain);
  auto* opt = widgets::icon_text_button("ai-opt", "icons/gauge.svg", "Optimize",
                                        PaletteToken::TextMuted, header);
  opt->setToolTip("Suggest indexes and rewrites. Sends the query and its EXPLAIN plan (no rows).");
  connect(opt, &QAbstractButton::clicked, this, [weak] {
    if (weak && weak->link_.require_sql) weak->link_.require_sql("optimize");
  });
  h->addWidget(opt);
  h->addWidget(widgets::toolbar_divider(header));
  samples_ = saved::form_field_row("ai-samples", "Sample rows", false, false, header);
  samples_->setFixedHeight(30);
  connect(samples_, &QAbstractButton::clicked, this, [this] { toggle_samples(); });
  h->addWidget(samples_);
  auto* settings = widgets::icon_button("ai-settings", "icons/settings.svg", header);
  settings->setToolTip("AI settings");
  connect(settings, &QAbstractButton::clicked, this, [this] { open_settings(); });
  h->addWidget(settings);
  auto* close = widgets::icon_button("ai-close", "icons/x.svg", header);
  close->setToolTip(q("Close  " + keys::keystroke_label("cmd-j")));
  connect(close, &QAbstractButton::clicked, this, [weak] {
    if (weak && weak->link_.tab && weak->link_.toggle) weak->link_.toggle();
  });
  h->addWidget(close);
  return header;
}

// The shield and what is sent, and the provider.
QWidget* AiPanel::build_notice_line() {
  auto* second = new QWidget(this);
  auto* s = new QHBoxLayout(second);
  s->setContentsMargins(0, 0, 0, 0);
  s->setSpacing(6);
  shield_ = widgets::sized_icon("icons/shield-check.svg", 12, PaletteToken::Success, second);
  // Given as a function so that the colour is worked out when the icon is painted: the
  // shield_->update() in render() is then all it takes to follow the samples switch, the
  // environment or the theme.
  shield_->style().icon_color = [this] {
    return colour(include_samples_ && !production() ? PaletteToken::Warning
                                                    : PaletteToken::Success);
  };
  s->addWidget(shield_);
  notice_label_ = new ElidedLabel(second);
  notice_label_->setTextFormat(Qt::PlainText);
  notice_label_->setFont(kit::ui_font(11));
  notice_label_->setObjectName("ai-notice");
  notice_label_->setMinimumWidth(0);
  // Ignored makes the layout disregard the text's own width. A long notice is then cut with an
  // ellipsis instead of widening the panel.
  notice_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  s->addWidget(notice_label_, 1);
  provider_label_ = text_label(11, second);
  provider_label_->setObjectName("ai-provider");
  s->addWidget(provider_label_);
  return second;
}

// Shown while the assistant is not ready to ask.
QWidget* AiPanel::build_warning() {
  warning_ = new Box(PaletteToken::Warning, true, false, this);
  warning_->setObjectName("ai-warning");
  auto* w = new QHBoxLayout(warning_);
  w->setContentsMargins(8, 8, 8, 8);
  w->setSpacing(8);
  w->addWidget(widgets::sized_icon("icons/key-round.svg", 14, PaletteToken::Warning, warning_));
  warning_text_ = text_label(12, warning_);
  warning_text_->setObjectName("ai-warning-text");
  warning_text_->setWordWrap(true);
  w->addWidget(warning_text_, 1);
  auto* open = widgets::text_button("ai-open-settings", "Open AI Settings", warning_);
  connect(open, &QAbstractButton::clicked, this, [this] { open_settings(); });
  w->addWidget(open);
  return warning_;
}

// The error, the reply's blocks and the status, scrolling.
QWidget* AiPanel::build_output() {
  out_ = new OutArea(this);
  out_->setObjectName("ai-out");
  out_->setWidgetResizable(true);
  out_->setFrameShape(QFrame::NoFrame);
  out_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  out_->setMaximumHeight(280);
  auto* content = new QWidget(out_);
  content->setObjectName("ai-out-content");
  auto* c = new QVBoxLayout(content);
  c->setContentsMargins(0, 0, 0, 0);
  c->setSpacing(6);
  error_box_ = new Box(PaletteToken::Danger, true, false, content);
  error_box_->setObjectName("ai-error");
  auto* e = new QHBoxLayout(error_box_);
  e->setContentsMargins(8, 8, 8, 8);
  e->setSpacing(6);
  e->setAlignment(Qt::AlignTop);
  e->addWidget(widgets::sized_icon("icons/circle-alert.svg", 14, PaletteToken::Danger, error_box_),
               0, Qt::AlignTop);
  error_label_ = text_label(12, error_box_);
  error_label_->setObjectName("ai-error-text");
  error_label_->setWordWrap(true);
  error_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  e->addWidget(error_label_, 1);
  c->addWidget(error_box_);
  blocks_ = new QWidget(content);
  blocks_->setObjectName("ai-reply");
  blocks_layout_ = new QVBoxLayout(blocks_);
  blocks_layout_->setContentsMargins(0, 0, 0, 0);
  blocks_layout_->setSpacing(6);
  c->addWidget(blocks_);
  status_row_ = new QWidget(content);
  auto* st = new QHBoxLayout(status_row_);
  st->setContentsMargins(0, 0, 0, 0);
  st->setSpacing(6);
  spinner_ = new kit::Spinner(14, fn(PaletteToken::Accent), status_row_);
  st->addWidget(spinner_);
  status_label_ = text_label(11.5, status_row_);
  status_label_->setObjectName("ai-status");
  st->addWidget(status_label_, 1);
  c->addWidget(status_row_);
  // Takes up spare height, so that short content stays at the top of the scroll area instead of
  // being spread over it.
  c->addStretch(1);
  out_->setWidget(content);
  // Kept at the end while new text streams in.
  connect(out_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
    // Tied to busy(), so that once a reply is finished a change of range, such as a resize, leaves
    // the reader's scroll position alone.
    if (busy()) out_->verticalScrollBar()->setValue(max);
  });
  return out_;
}

// What to do with a finished reply's SQL, the server's verdict on it, and
// the time it took.
QWidget* AiPanel::build_done_row() {
  done_row_ = new QWidget(this);
  done_row_->setObjectName("ai-done");
  auto* d = new QHBoxLayout(done_row_);
  d->setContentsMargins(0, 0, 0, 0);
  d->setSpacing(6);
  replace_ = widgets::primary_button("ai-replace", "Replace", PaletteToken::Accent,
                                     theme::Hsla{0, 0, 1, 1}, done_row_);
  replace_->setToolTip("Puts the SQL in the editor. Nothing runs until you press Run.");
  insert_ = widgets::text_button("ai-insert", "Insert at Cursor", done_row_);
  copy_ = widgets::text_button("ai-copy", "Copy SQL", done_row_);
  // Each click acts on the SQL shown in the row as it stands.
  connect(replace_, &QAbstractButton::clicked, this, [this] {
    if (auto sql = reply_sql()) replace_with_reply(*sql);
  });
  connect(insert_, &QAbstractButton::clicked, this, [this] {
    if (auto sql = reply_sql()) insert_reply(*sql);
  });
  connect(copy_, &QAbstractButton::clicked, this, [this] {
    if (auto sql = reply_sql()) copy_reply(*sql);
  });
  d->addWidget(replace_);
  d->addWidget(insert_);
  d->addWidget(copy_);
  verdict_ok_ = new QWidget(done_row_);
  verdict_ok_->setObjectName("ai-accepted");
  auto* vo = new QHBoxLayout(verdict_ok_);
  vo->setContentsMargins(0, 0, 0, 0);
  vo->setSpacing(4);
  vo->addWidget(
      widgets::sized_icon("icons/circle-check.svg", 13, PaletteToken::Success, verdict_ok_));
  auto* ok_text = text_label(11.5, verdict_ok_);
  ok_text->setObjectName("ai-accepted-text");
  ok_text->setText("Server accepted it (EXPLAIN only, not run)");
  // The token is stored on the label itself, and `themed_` lists such labels, so restyle() can
  // colour them again without a field for each.
  ok_text->setProperty("tone", static_cast<int>(PaletteToken::Success));
  themed_.push_back(ok_text);
  vo->addWidget(ok_text);
  d->addWidget(verdict_ok_);
  verdict_bad_ = new QWidget(done_row_);
  verdict_bad_->setObjectName("ai-rejected");
  verdict_bad_->setMinimumWidth(0);
  verdict_bad_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* vb = new QHBoxLayout(verdict_bad_);
  vb->setContentsMargins(0, 0, 0, 0);
  vb->setSpacing(4);
  vb->addWidget(
      widgets::sized_icon("icons/triangle-alert.svg", 13, PaletteToken::Warning, verdict_bad_));
  verdict_bad_text_ = new ElidedLabel(verdict_bad_);
  verdict_bad_text_->setTextFormat(Qt::PlainText);
  verdict_bad_text_->setFont(kit::ui_font(11.5));
  verdict_bad_text_->setObjectName("ai-rejected-text");
  verdict_bad_text_->setMinimumWidth(0);
  verdict_bad_text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  verdict_bad_text_->setProperty("tone", static_cast<int>(PaletteToken::Warning));
  themed_.push_back(verdict_bad_text_);
  vb->addWidget(verdict_bad_text_, 1);
  d->addWidget(verdict_bad_, 1);
  d->addStretch(0);
  done_label_ = text_label(11, done_row_);
  done_label_->setObjectName("ai-elapsed");
  d->addWidget(done_label_);
  return done_row_;
}

// Sets colours as fixed values, so it has to run again at each theme change. Reply blocks are not
// covered: the theme handler rebuilds them.
void AiPanel::restyle() {
  set_colour(notice_label_, PaletteToken::TextDim);
  set_colour(provider_label_, PaletteToken::TextDim);
  set_colour(warning_text_, PaletteToken::Text);
  set_colour(error_label_, PaletteToken::Danger);
  set_colour(status_label_, PaletteToken::TextMuted);
  set_colour(done_label_, PaletteToken::TextDim);
  for (QLabel* l : themed_) set_colour(l, static_cast<PaletteToken>(l->property("tone").toInt()));
  // Both the scroll area and its content are made transparent, so that the background painted by
  // paintEvent() shows through.
  out_->setStyleSheet("QScrollArea#ai-out, QWidget#ai-out-content { background: transparent; }");
  out_->viewport()->setAutoFillBackground(false);
  update();
}

void AiPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), colour(PaletteToken::BgPanel));
  p.fillRect(QRect(0, height() - 1, width(), 1), colour(PaletteToken::Border));
}

bool AiPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == input_) {
    // Qt sends ShortcutOverride ahead of the key press; accepting it keeps a shortcut on the same
    // keys from taking the press. The question is asked on KeyPress alone, or one press would ask
    // twice.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(event);
      if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
        // Enter, with or without Ctrl, asks; it never runs the editor.
        event->accept();
        if (event->type() == QEvent::KeyPress) ask_from_input();
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void AiPanel::focus_prompt() { input_->setFocus(); }

void AiPanel::set_phase(AiPhase phase) {
  // Stamped only on entering Finished, so setting that phase again does not move the end time, and
  // done_text() shows a duration that stands still.
  if (phase == AiPhase::Finished && phase_ != AiPhase::Finished) finished_at_ = Clock::now();
  if (phase != AiPhase::Finished) finished_at_.reset();
  phase_ = phase;
  // This stops the timer but does not start it: a caller that enters Streaming starts `poll_`
  // itself.
  if (phase != AiPhase::Streaming) poll_.stop();
  out_->updateGeometry();
}

void AiPanel::ask_from_input() {
  const std::string question(core::trim_unicode(input_->text().toStdString()));
  // A question typed while a request runs is ignored and stays in the input. ask() called directly
  // behaves otherwise: it cancels the running request and takes its place.
  if (question.empty() || busy()) return;
  ask(ai::AiRequest::ask(question));
}

void AiPanel::ask(ai::AiRequest request) {
  // Comes first, so that results still under way carry an old number before any field is cleared
  // for the new request.
  cancel_request();
  ++seq_;
  error_text_.reset();
  notice_.reset();
  check_.reset();
  attempt_ = 1;
  reset_reply();
  const core::AiSettings settings = current_ai_settings();
  refresh_problem();
  if (auto problem = ai::ai_preflight(settings)) {
    error_text_ = *problem;
    set_phase(AiPhase::Idle);
    render();
    return;
  }
  // Fixed here and handed on to on_context_ready(), so a settings change while the schema is read
  // does not alter the provider this first attempt goes to.
  const ai::ProviderConfig config = ai::provider_config(settings, settings.provider);
  // Kept for the whole request: the later EXPLAIN check uses the same database as the context,
  // even if the tab has moved to another one by then.
  database_ = link_.database ? link_.database() : std::string();
  // Read before the switch is cleared on the next line. Consent to send rows lasts for one
  // request, and a Production connection sends none whatever the switch says.
  const bool samples = include_samples_ && !production();
  include_samples_ = false;
  set_phase(AiPhase::ReadingSchema);
  request_ = request;
  started_ = Clock::now();
  render();
  core::session::SessionPtr s = session();
  if (!s) {
    error_text_ = "The connection isn't open yet.";
    set_phase(AiPhase::Idle);
    render();
    return;
  }
  // Captured by value. If Stop raises `seq_` from 5 to 6 while the context is read, the result
  // still arrives with 5 and is dropped.
  const uint64_t seq = seq_;
  context_task_ = kit::deliver_to(
      this, ai_context_task(s, database_, std::move(request), samples, ai::base_url_host(config)),
      [this, seq, config](const core::Task<core::Expected<RequestContext>>& task) {
        // A task that broke down and a task that returned a failure are brought to one form, so
        // on_context_ready() has a single error path.
        if (task.error()) {
          on_context_ready(seq, config, core::Failure{task.error_message()});
        } else {
          on_context_ready(seq, config, task.get());
        }
      });
}

void AiPanel::on_context_ready(uint64_t seq, const ai::ProviderConfig& config,
                               core::Expected<RequestContext> result) {
  // Drops a result of a request that was stopped or replaced, before any field is touched.
  if (seq != seq_ || phase_ != AiPhase::ReadingSchema) return;
  if (!result) {
    error_text_ = result.error();
    set_phase(AiPhase::Idle);
    render();
    return;
  }
  RequestContext& r = *result;
  schema_ = r.summary;
  // The summary arrives without this name. Setting it lets prefetch_schema() see that this
  // database has been read.
  schema_->for_database = database_;
  notice_ = r.notice;
  system_prompt_ = r.system_prompt;
  // Starts a new conversation with a single user message. Repairs append to it, so the provider
  // sees its earlier drafts and the errors they met.
  messages_ = {ai::ChatMessage{ai::quick_action_prompt(r.request), ai::ChatRole::User}};
  // Replaces the copy stored by ask(), as this one carries the plan found while the context was
  // built.
  request_ = r.request;
  start_stream(config);
  render();
}

void AiPanel::start_stream(const ai::ProviderConfig& config) {
  reset_reply();
  set_phase(AiPhase::Streaming);
  // Matters for a repair, where the previous reply is still held; after ask() the pointer is
  // already empty.
  if (reply_state_) ai::cancel_ai_request(*reply_state_);
  reply_state_ = ai::spawn_ai_request(config, system_prompt_, messages_);
  // The number belongs to one reply. Kept from the old one, it could equal the new reply's version
  // and hide its first text.
  seen_version_ = 0;
  poll_.start();
}

void AiPanel::watch_reply(ai::AiReplyPtr reply) {
  cancel_request();
  // An empty question stands in for the request, so that SQL in this reply goes through the same
  // check as in one the panel asked for itself; poll_reply() needs a request that is not an
  // Explain.
  request_ = ai::AiRequest::ask("");
  // The text is read from the new reply's start.
  reset_reply();
  reply_state_ = std::move(reply);
  seen_version_ = 0;
  set_phase(AiPhase::Streaming);
  poll_.start();
  render();
}

void AiPanel::poll_reply() {
  if (!reply_state_) {
    poll_.stop();
    return;
  }
  // Only what came since the last look is copied, a bounded piece per
  // tick; the reply's end is taken once all of its text is read.
  constexpr size_t kReadPerPoll = 1024 * 1024;
  // Read before the text. What is appended in between is picked up now, and the newer version
  // makes the next tick look again, so nothing is missed.
  const uint64_t v = reply_state_->version.load(std::memory_order_acquire);
  if (v != seen_version_) {
    // Read before the text: an end seen here has all of its text appended.
    const bool ended = ai::ai_reply_snapshot(*reply_state_).kind != ai::ReplyStatus::Kind::Running;
    std::string more = reply_state_->text_from(reply_.size(), kReadPerPoll);
    // A full piece means there may be more. `seen_version_` then stays behind, so the next tick
    // reads on even if the reply has not grown: 2.5 MiB that came at once takes three ticks, of 1,
    // 1 and 0.5 MiB.
    const bool behind = more.size() == kReadPerPoll;
    if (!behind) seen_version_ = v;
    if (!more.empty()) {
      reply_ += more;
      more = std::string();
      sql_.reset();
      // When a further layout pass is already due, it will take in the new text too; laying out
      // here as well would put two passes between input events.
      if (!more_.isActive()) lay_out_reply();
    }
    // The switch below is reached only when the version is unchanged, or when the end was seen and
    // its last text has just been read.
    if (behind || !ended) {
      render();
      return;
    }
  }
  const ai::ReplyStatus status = ai::ai_reply_snapshot(*reply_state_);
  switch (status.kind) {
    case ai::ReplyStatus::Kind::Running:
      return;
    case ai::ReplyStatus::Kind::Done: {
      poll_.stop();
      const auto sql = reply_sql();
      // Only a single SELECT is sent to the server's EXPLAIN. Other statements, replies without
      // SQL and answers to Explain finish without a check.
      if (sql && request_ && request_->kind != ai::AiRequest::Kind::Explain &&
          ai::is_single_select(*sql)) {
        set_phase(AiPhase::Checking);
        render();
        start_check(*sql);
      } else {
        set_phase(AiPhase::Finished);
        render();
      }
      return;
    }
    case ai::ReplyStatus::Kind::Failed:
      poll_.stop();
      error_text_ = status.message;
      // Finished and not Idle, so the text received before the failure stays on screen beside the
      // error. render() hides the SQL buttons while an error is set.
      set_phase(AiPhase::Finished);
      render();
      return;
    case ai::ReplyStatus::Kind::Cancelled:
      poll_.stop();
      set_phase(AiPhase::Idle);
      render();
      return;
  }
}

void AiPanel::start_check(const std::string& sql) {
  core::session::SessionPtr s = session();
  const uint64_t seq = seq_;
  if (!s) {
    on_explain_checked(seq, core::Failure{std::string("The connection isn't open yet.")});
    return;
  }
  check_task_ = kit::deliver_to(this, ai_explain_check_task(s, database_, sql),
                                [this, seq](const core::Task<core::Expected<std::string>>& task) {
                                  if (task.error()) {
                                    on_explain_checked(seq, core::Failure{task.error_message()});
                                  } else {
                                    on_explain_checked(seq, task.get());
                                  }
                                });
}

void AiPanel::on_explain_checked(uint64_t seq, core::Expected<std::string> result) {
  // A verdict counts only for the draft that is still waiting for it; Stop, a new question or a
  // repair has changed the number or the phase by then.
  if (seq != seq_ || phase_ != AiPhase::Checking) return;
  if (result) {
    check_ = CheckVerdict{true, {}};
    set_phase(AiPhase::Finished);
  } else if (attempt_ < 3 && result.error().find("took longer") == std::string::npos) {
    // A rejected draft is sent back with the server's message, up to three attempts in all. An
    // error that says the check "took longer" is not sent back but becomes the verdict at once.
    ++attempt_;
    ++seq_;
    // The draft has to be stored before start_stream(), which clears `reply_`. After two
    // rejections the conversation holds five messages: the question, then twice a draft and its
    // error.
    messages_.push_back(ai::ChatMessage{reply_, ai::ChatRole::Assistant});
    messages_.push_back(ai::ChatMessage{"The server rejected that query:\n" + result.error() +
                                            "\nReturn a corrected query in one ```sql block.",
                                        ai::ChatRole::User});
    const core::AiSettings settings = current_ai_settings();
    start_stream(ai::provider_config(settings, settings.provider));
  } else {
    check_ = CheckVerdict{false, result.error()};
    set_phase(AiPhase::Finished);
  }
  render();
}

void AiPanel::cancel_request() {
  // The context and check tasks are not stopped here; raising the number makes their callbacks
  // ignore what they bring. The provider's stream, in contrast, is told to end below.
  ++seq_;
  if (reply_state_) {
    ai::cancel_ai_request(*reply_state_);
    reply_state_.reset();
  }
  poll_.stop();
  // A Finished phase is left as it is, so cancelling with nothing under way keeps the reply and
  // its buttons on screen.
  if (busy()) set_phase(AiPhase::Idle);
}

void AiPanel::prefetch_schema() {
  const std::string db = link_.database ? link_.database() : std::string();
  // Nothing to do without a database, or when the kept summary was read for this very one, so
  // repeated calls cost no further schema read.
  if (db.empty() || (schema_ && schema_->for_database == db)) return;
  core::session::SessionPtr s = session();
  if (!s) return;
  schema_task_ = kit::deliver_to(this, ai_schema_task(s, db),
                                 [this, db](const core::Task<core::Expected<ai::AiSchema>>& task) {
                                   // Failures are passed over in silence, because this read only
                                   // feeds the notice line; ask() reads the schema again and
                                   // reports what goes wrong.
                                   if (task.error()) return;
                                   const core::Expected<ai::AiSchema>& r = task.get();
                                   if (!r) return;
                                   // A summary of a database the tab has left since is not shown.
                                   if (!link_.database || link_.database() != db) return;
                                   // With an empty mention the counts are those of a request that
                                   // names no table. They are replaced by the real ones once a
                                   // context has been built.
                                   const ai::SchemaContext c =
                                       ai::build_schema_context(*r->schema, r->row_estimates, "",
                                                                ai::kSchemaBudget, r->views);
                                   schema_ = summary_of(c);
                                   schema_->for_database = db;
                                   render();
                                 });
}

void AiPanel::toggle_samples() {
  if (production()) return;
  include_samples_ = !include_samples_;
  render();
}

void AiPanel::show_error(std::string text) {
  // The phase is left alone. An error by itself is enough for render() to show the output area,
  // and it hides the finished row.
  error_text_ = std::move(text);
  out_->updateGeometry();
  render();
}

std::optional<std::string> AiPanel::reply_sql() const {
  // Drawn at every render once the reply is done: read once per text.
  if (!sql_) sql_ = ai::extract_fenced_sql(reply_);
  // `sql_` has two levels: the outer one is empty until the text has been searched, the inner one
  // when the search found no SQL. Code that changes `reply_` therefore has to reset `sql_`, or the
  // buttons would act on SQL from an earlier text.
  return *sql_;
}

namespace {

// The positions are Scintilla's byte offsets and are used as indexes into `text`, which is why the
// text is taken as UTF-8 and not as a QString, whose units would drift apart from them at the
// first non-ASCII character.
struct EditorState {
  std::string text;
  size_t sel_start = 0;
  size_t sel_end = 0;
  size_t caret = 0;
};

EditorState editor_state(kit::CodeEditor* ed) {
  EditorState s;
  s.text = ed->text().toUtf8().toStdString();
  s.sel_start = static_cast<size_t>(ed->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART));
  s.sel_end = static_cast<size_t>(ed->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND));
  s.caret = static_cast<size_t>(ed->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
  return s;
}

}  // namespace

QString AiPanel::replace_label() const {
  // Follows the order of choice in replace_with_reply(): a selection, then a statement, then the
  // whole text. The two have to change together, or the button would name something other than
  // what it does.
  kit::CodeEditor* ed = link_.editor ? link_.editor() : nullptr;
  if (!ed) return "Replace";
  const EditorState s = editor_state(ed);
  if (s.sel_start != s.sel_end) return "Replace Selection";
  if (!core::trim_unicode(s.text).empty()) return "Replace Statement";
  return "Use in Editor";
}

void AiPanel::replace_with_reply(const std::string& sql) {
  kit::CodeEditor* ed = link_.editor ? link_.editor() : nullptr;
  if (!ed) return;
  const EditorState s = editor_state(ed);
  // The whole text is the fallback, used when nothing is selected and no statement is found at the
  // caret.
  size_t from = 0;
  size_t to = s.text.size();
  if (s.sel_start < s.sel_end && s.sel_end <= s.text.size()) {
    from = s.sel_start;
    to = s.sel_end;
  } else if (auto st = core::sql::statement_at_offset(s.text, s.caret);
             st && st->start <= s.caret && s.caret <= st->end + 1 &&
             !core::trim_unicode(st->sql).empty()) {
    // The caret may stand up to one place past the end, so it still belongs to the statement when
    // it follows the ";": in "SELECT 1; SELECT 2" with the end at 8, a caret at 9 picks the first
    // one.
    from = st->start;
    to = st->end;
  }
  std::string trimmed(core::trim_unicode(sql));
  // The statement's own ";" stays in the editor: the reply's would double it.
  if (to < s.text.size() && s.text[to] == ';') {
    // Loops because a reply may end in several, with blanks between them: "SELECT 2; ;" is reduced
    // to "SELECT 2".
    while (!trimmed.empty() && trimmed.back() == ';') {
      trimmed.pop_back();
      trimmed = std::string(core::trim_unicode_end(trimmed));
    }
  }
  // The target range is separate from the selection, so the text can be replaced without selecting
  // it first. Both ends must be set before the replace message, which works on whatever the target
  // is.
  ed->SendScintilla(QsciScintillaBase::SCI_SETTARGETSTART, static_cast<unsigned long>(from));
  ed->SendScintilla(QsciScintillaBase::SCI_SETTARGETEND, static_cast<unsigned long>(to));
  ed->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET,
                    static_cast<unsigned long>(trimmed.size()), trimmed.c_str());
  // Selects the new text, so the user sees what changed and a second press replaces exactly that
  // piece. Its end is counted in bytes, like the other positions.
  ed->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(from),
                    static_cast<long>(from + trimmed.size()));
  ed->setFocus();
}

void AiPanel::insert_reply(const std::string& sql) {
  kit::CodeEditor* ed = link_.editor ? link_.editor() : nullptr;
  if (!ed) return;
  const EditorState s = editor_state(ed);
  const size_t caret = std::min(s.caret, s.text.size());
  std::string text;
  // The SQL gets lines of its own: with the caret right after "a", "SELECT 1;" goes in as
  // "\nSELECT 1;\n". At the start of the text or of a line no extra line feed is added.
  if (caret > 0 && s.text[caret - 1] != '\n') text += '\n';
  text += std::string(core::trim_unicode_end(sql));
  text += '\n';
  ed->SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, static_cast<unsigned long>(caret),
                    text.c_str());
  // Inserting does not by itself put the caret behind the new text, so it is moved there.
  ed->SendScintilla(QsciScintillaBase::SCI_GOTOPOS,
                    static_cast<unsigned long>(caret + text.size()));
  ed->setFocus();
}

void AiPanel::copy_reply(const std::string& sql) {
  QApplication::clipboard()->setText(q(sql));
  link_.host->notify("SQL copied");
}

void AiPanel::open_settings() {
  QPointer<AiPanel> weak(this);
  view_api::ViewHost* host = link_.host;
  // Runs from the event loop, once the click that asked for it has been handled. The panel may be
  // gone by then, hence the weak pointer.
  QTimer::singleShot(0, this, [weak, host] {
    if (weak) open_settings_view(*host);
  });
}

// ---------------------------------------------------------------------------
// Drawing.

QString AiPanel::live_notice() const {
  // Builds the sentence for a question as if it were asked now: current settings, the current
  // samples switch and the counts kept from the last schema read, put back into an otherwise empty
  // context.
  const core::AiSettings settings = current_ai_settings();
  const ai::ProviderConfig config = ai::provider_config(settings, settings.provider);
  ai::SchemaContext c;
  if (schema_) {
    c.database = schema_->database;
    c.tables_full = schema_->tables_full;
    c.views_full = schema_->views_full;
    c.columns_full = schema_->columns_full;
    c.tables_by_name_only = schema_->tables_by_name_only;
  } else {
    c.database = link_.database ? link_.database() : std::string();
  }
  const core::session::SessionPtr session = link_.session ? link_.session() : nullptr;
  std::string text = ai::ai_context_summary(
      ai::AiRequest::ask(""), c, include_samples_ && !production(), ai::base_url_host(config),
      session ? session->driver() : core::Driver::MySQL);
  if (!schema_) {
    // Without a summary the counts are zero merely because nothing has been read, so they are cut
    // from the sentence. The text searched for has to match the wording of ai_context_summary(),
    // or the zeros would stay visible.
    const std::string counts = "(0 tables, 0 columns: ";
    for (size_t at = text.find(counts); at != std::string::npos; at = text.find(counts, at)) {
      text.replace(at, counts.size(), "(");
    }
  }
  return q(text);
}

QString AiPanel::second_line_text() const {
  const bool has_output = error_text_.has_value() || !reply_.empty();
  // While a request runs or its output is on screen, the line tells what was sent for it, not what
  // the switches would send now. During the schema read there is no such notice yet, so the live
  // one is shown.
  if (notice_ && (busy() || has_output)) return q(*notice_);
  return live_notice();
}

QString AiPanel::status_text() const {
  switch (phase_) {
    case AiPhase::ReadingSchema:
      return "Reading schema\u2026";
    case AiPhase::Streaming:
      if (!reply_.empty()) return "Writing\u2026";
      // `attempt_` is 1 for the first draft and 2 for its first repair, so the repair text starts
      // at 2. Either gives way to "Writing" as soon as text arrives.
      if (attempt_ < 2) return "Thinking\u2026";
      return QString("Server rejected the draft, repairing (attempt %1)\u2026").arg(attempt_);
    case AiPhase::Checking:
      return "Checking with EXPLAIN (plans it, doesn't run it)\u2026";
    default:
      return {};
  }
}

QString AiPanel::done_text() const {
  // The reply object is kept after its end partly for this: it knows the model's name.
  const std::string model = reply_state_ ? reply_state_->model() : std::string();
  // Time runs from ask(), so the schema read, repairs and checks are included. An end before the
  // start is shown as zero.
  const Clock::time_point end = finished_at_.value_or(Clock::now());
  const auto elapsed = end > started_ ? end - started_ : Clock::duration::zero();
  return q(model + " \u00b7 " + core::format_duration_ms(elapsed));
}

void AiPanel::render() {
  // Works everything out from the fields at each call, and can be called at any time after
  // build(). Several widgets are touched only when their value differs, because this runs on each
  // tick that brings text and a needless change would cost a repaint or a layout.
  const core::AiSettings settings = current_ai_settings();
  const ai::ProviderConfig config = ai::provider_config(settings, settings.provider);
  const bool prod = production();
  const bool is_busy_now = busy();
  const bool has_output = error_text_.has_value() || !reply_.empty();
  const bool prompt_empty = core::trim_unicode(input_->text().toStdString()).empty();

  ask_->setVisible(!is_busy_now);
  stop_->setVisible(is_busy_now);
  const double opacity = prompt_empty || problem_ ? 0.5 : 1.0;
  if (ask_->style().opacity != opacity) {
    ask_->style().opacity = opacity;
    ask_->update();
  }
  // With no question it has nothing to act on; with a problem a press still
  // says what the problem is.
  ask_->setEnabled(!prompt_empty);
  if (samples_->is_checked() != (include_samples_ && !prod) || samples_->is_disabled() != prod) {
    samples_->set_state("Sample rows", include_samples_ && !prod, prod);
  }
  samples_->setToolTip(prod ? "Never available on Production connections."
                            : "Also send up to 3 rows from each table mentioned, for this request "
                              "only. Off by default.");
  shield_->update();
  const QString notice = second_line_text();
  if (notice_label_->text() != notice) notice_label_->setText(notice);
  notice_label_->setToolTip(notice);
  provider_label_->setText(
      q(std::string(ai::provider_label(config.provider)) + " \u00b7 " + config.model));

  warning_->setVisible(problem_.has_value());
  if (problem_) warning_text_->setText(q(*problem_));

  out_->setVisible(is_busy_now || has_output);
  error_box_->setVisible(error_text_.has_value());
  if (error_text_) error_label_->setText(q(*error_text_));
  const QString status = status_text();
  status_row_->setVisible(!status.isEmpty());
  if (status_label_->text() != status) status_label_->setText(status);

  // An error takes the place of the finished row, so SQL from a reply that failed halfway is not
  // offered for use.
  const bool done = phase_ == AiPhase::Finished && !error_text_;
  done_row_->setVisible(done);
  if (done) {
    const bool has_sql = reply_sql().has_value();
    replace_->setVisible(has_sql);
    insert_->setVisible(has_sql);
    copy_->setVisible(has_sql);
    if (has_sql) replace_->set_label(replace_label());
    // With no verdict both stay hidden: the SQL was not checked, which is neither accepted nor
    // rejected.
    verdict_ok_->setVisible(check_ && check_->accepted);
    verdict_bad_->setVisible(check_ && !check_->accepted);
    if (check_ && !check_->accepted) {
      const QString text =
          q("Still rejected after " + std::to_string(attempt_) + " tries: " + check_->message);
      verdict_bad_text_->setText(text);
      verdict_bad_text_->setToolTip(text);
    }
    done_label_->setText(done_text());
  }
  // Once the area is at its full height it only scrolls: the panel keeps
  // its layout as the reply grows.
  if (out_->isVisible() && out_->height() < out_->maximumHeight()) out_->updateGeometry();
}

// ---------------------------------------------------------------------------
// The reply area.

size_t AiPanel::reply_block_count() const { return blocks_made_ + (tail_.widget ? 1 : 0); }

namespace {

// What one block shows of its text, and what the reply area shows of a
// reply: past these a note says how much is left out (Copy SQL still takes
// the whole reply's SQL). They keep the layout of a huge reply, and the
// widgets it needs, small.
constexpr size_t kBlockBytes = 16 * 1024;
constexpr size_t kShownBytes = 512 * 1024;
// Whichever limit is met first ends the drawing: a reply of many short lines meets this one, a
// reply of long pieces the byte limit above.
constexpr size_t kMaxBlocks = 2000;
// Blocks made in one pass; the rest follow in later passes, so input is
// answered between them.
constexpr int kBlocksPerPass = 12;

// The first `n` bytes of `s`, cut before a character that does not fit.
std::string_view utf8_prefix(std::string_view s, size_t n) {
  // Past this test s[n] is inside the text: it is the first byte left out, and while it is a
  // continuation byte the cut moves back. "aé" cut at 2 would split the "é", so "a" is returned.
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

QString cut_note(size_t shown, size_t size) {
  return q("Showing the first " + core::format_size(shown) + " of " + core::format_size(size));
}

}  // namespace

void AiPanel::clear_blocks() {
  // Goes first, so that `tail_` does not keep pointers to widgets that the loop would delete.
  drop_tail();
  // takeAt() hands over the layout item but not its widget, so both are deleted.
  while (QLayoutItem* item = blocks_layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // This label and the current group were in the layout and are deleted by now, so their pointers
  // are cleared. With the counters back at 0, lay_out_reply() starts again from the first byte of
  // `reply_`.
  reply_cut_ = nullptr;
  committed_ = 0;
  scanned_ = 0;
  in_code_ = false;
  capped_ = false;
  blocks_made_ = 0;
  chunk_ = nullptr;
  chunk_count_ = 0;
  out_->updateGeometry();
}

void AiPanel::reset_reply() {
  reply_.clear();
  // clear() alone would keep the memory of a long reply reserved.
  reply_.shrink_to_fit();
  sql_.reset();
  // A pass still due would work on text that is gone.
  more_.stop();
  clear_blocks();
}

QVBoxLayout* AiPanel::chunk_for_block() {
  constexpr int kBlocksPerChunk = 48;
  // A full group gets no more blocks, so its kept height stays valid while the reply grows: 100
  // blocks make groups of 48, 48 and 4, and only the last is measured again.
  if (!chunk_ || chunk_count_ >= kBlocksPerChunk) {
    auto* group = new BlockGroup(blocks_);
    chunk_ = new QVBoxLayout(group);
    chunk_->setContentsMargins(0, 0, 0, 0);
    chunk_->setSpacing(6);
    chunk_count_ = 0;
    // Before the tail, which is always last.
    blocks_layout_->insertWidget(
        tail_.widget ? blocks_layout_->count() - 1 : blocks_layout_->count(), group);
  }
  ++chunk_count_;
  return chunk_;
}

void AiPanel::place_block(QWidget* block) {
  QVBoxLayout* into = chunk_for_block();
  block->setParent(into->parentWidget());
  into->addWidget(block);
  // The cast holds because chunk_for_block() gives each of these layouts a BlockGroup as its
  // parent. Without the call the group would keep the height it had before this block.
  static_cast<BlockGroup*>(into->parentWidget())->grew();
  ++blocks_made_;
}

void AiPanel::drop_tail() {
  if (tail_.widget) {
    blocks_layout_->removeWidget(tail_.widget);
    delete tail_.widget;
  }
  // The label and the note are children of the deleted widget, so their pointers have to go with
  // it. The remembered text goes too, so that show_tail() draws again.
  tail_ = {};
  tail_shown_.clear();
  tail_kind_ = TailKind::None;
}

AiPanel::Block AiPanel::make_block(bool code, bool bullet) {
  Block b;
  QBoxLayout* holder = nullptr;
  if (code) {
    auto* box = new Box(PaletteToken::BgInput, false, true, blocks_);
    box->setObjectName("ai-sql");
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(8, 8, 8, 8);
    b.text = new QLabel(box);
    // Code is shown as rich text because the highlighting is markup. Prose labels use plain text,
    // so markup in a reply appears as typed.
    b.text->setTextFormat(Qt::RichText);
    b.text->setFont(kit::mono_font(12));
    b.text->setWordWrap(true);
    b.text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    b.text->setStyleSheet("color: " + css(PaletteToken::Text) + "; background: transparent;");
    v->addWidget(b.text);
    holder = v;
    b.widget = box;
  } else {
    auto* w = new QWidget(blocks_);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    if (bullet) {
      auto* dot = text_label(12.5, w);
      dot->setText("\u2022");
      set_colour(dot, PaletteToken::TextDim);
      h->addWidget(dot, 0, Qt::AlignTop);
    }
    auto* v = new QVBoxLayout;
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    h->addLayout(v, 1);
    b.text = text_label(12.5, w);
    b.text->setWordWrap(true);
    b.text->setMinimumWidth(0);
    b.text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    set_colour(b.text, PaletteToken::Text);
    v->addWidget(b.text, 0, Qt::AlignTop);
    holder = v;
    b.widget = w;
  }
  // The layout under which note_of() can later add its line. The block itself is in no layout yet:
  // place_block() or show_tail() puts it there.
  b.holder = holder;
  return b;
}

QLabel* AiPanel::note_of(Block& b) {
  // Made only for a block that is cut: most never need one.
  if (!b.note) {
    b.note = text_label(11, b.widget);
    b.note->setObjectName("ai-cut");
    set_colour(b.note, PaletteToken::TextDim);
    b.holder->addWidget(b.note);
  }
  return b.note;
}

// The text a prose line or code piece shows, none when it draws nothing;
// `piece` is at most kBlockBytes (and a little) long.
static std::optional<std::pair<QString, bool>> block_text(std::string_view piece, bool code) {
  if (code) {
    auto sql = code_text(piece);
    if (!sql) return std::nullopt;
    return std::pair{highlighted_sql(*sql), false};
  }
  // Lines are split at the line feed, so a CRLF ending leaves its carriage return here.
  if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
  auto row = prose_row(piece);
  if (!row) return std::nullopt;
  return std::pair{q(row->text), row->bullet};
}

void AiPanel::add_block(std::string_view piece, bool code) {
  // Cut before the text is parsed or highlighted, so a huge piece costs no more than kBlockBytes
  // of work.
  const std::string_view shown = utf8_prefix(piece, kBlockBytes);
  auto text = block_text(shown, code);
  // A blank line or an empty piece makes no widget and does not count as a block; lay_out_reply()
  // relies on that.
  if (!text) return;
  Block b = make_block(code, text->second);
  b.text->setText(text->first);
  if (shown.size() < piece.size()) note_of(b)->setText(cut_note(shown.size(), piece.size()));
  place_block(b.widget);
}

void AiPanel::show_tail(std::string_view rest) {
  const std::string_view shown = utf8_prefix(rest, kBlockBytes);
  const bool code = in_code_;
  if (shown.empty()) {
    drop_tail();
    return;
  }
  // Once the shown part is whole, only the note moves.
  if (!(tail_.widget && tail_code_ == code && shown.size() == tail_shown_.size() &&
        shown == tail_shown_)) {
    auto text = block_text(shown, code);
    // The kind decides whether the widget can be kept. A lone "-" is prose, and turns into a
    // bullet when "- item" arrives, which needs a row with a dot; while the kind stays the same,
    // only the label's text is replaced.
    const TailKind kind = !text          ? TailKind::None
                          : code         ? TailKind::Code
                          : text->second ? TailKind::Bullet
                                         : TailKind::Prose;
    if (kind == TailKind::None) {
      drop_tail();
    } else {
      if (!tail_.widget || kind != tail_kind_) {
        drop_tail();
        tail_ = make_block(code, kind == TailKind::Bullet);
        tail_kind_ = kind;
        blocks_layout_->addWidget(tail_.widget);
      }
      tail_.text->setText(text->first);
    }
    // Remembered so that the next call can tell whether the shown part changed. Beyond kBlockBytes
    // it stays the same while `rest` grows, and highlighting it again would be wasted.
    tail_shown_ = std::string(shown);
    tail_code_ = code;
  }
  if (tail_.widget) {
    const bool cut = shown.size() < rest.size();
    if (cut) note_of(tail_)->setText(cut_note(shown.size(), rest.size()));
    if (tail_.note && tail_.note->isHidden() == cut) tail_.note->setVisible(cut);
  }
}

void AiPanel::apply_reply_text(const std::string& text) {
  // A text that does not extend the shown one (a new request, a repair) is
  // drawn afresh; otherwise only what follows the last finished block is.
  if (text.size() < reply_.size() || text.compare(0, reply_.size(), reply_) != 0) {
    reset_reply();
    reply_ = text;
  } else {
    // Appends from the old length on: "abcd" after "ab" adds "cd". Positions such as `committed_`
    // stay valid because the front is unchanged.
    reply_.append(text, reply_.size());
  }
  sql_.reset();
  lay_out_reply();
}

void AiPanel::lay_out_reply() {
  // Splits at line feeds outside code and at fences anywhere. "Use this:\n```sql\nSELECT 1\n```\n"
  // gives a prose block up to offset 9, a fence at 10 that opens code, then the piece from 13 to
  // the fence at 26, shown as "SELECT 1". `committed_` and `in_code_` carry the position from call
  // to call, so finished text is not read again.
  const std::string_view text = reply_;
  constexpr size_t npos = std::string_view::npos;
  int made = 0;
  size_t pos = committed_;
  while (!capped_) {
    if (pos >= kShownBytes || blocks_made_ >= kMaxBlocks) {
      capped_ = true;
      break;
    }
    if (made >= kBlocksPerPass) break;
    // Compared after the step to see whether a block was drawn. Blank lines are passed without
    // using up the pass's share.
    const size_t before = blocks_made_;
    // What lies before `scanned_` holds no line feed, and no fence but in
    // its last two bytes: a growing tail is searched once.
    const size_t from = std::max(pos, scanned_ >= 2 ? scanned_ - 2 : 0);
    if (!in_code_) {
      const size_t nl = text.find('\n', std::max(pos, scanned_));
      // A fence never holds a line feed: the line is searched, not the rest.
      const size_t fence =
          text.substr(0, nl == npos ? text.size() : nl).find("```", std::min(from, nl));
      if (fence != npos) {
        drop_tail();
        // Text in front of a fence on the same line becomes a prose block of its own; for a fence
        // at the start of a line the piece is empty and draws nothing.
        add_block(text.substr(pos, fence - pos), false);
        pos = fence + 3;
        in_code_ = true;
      } else if (nl != npos) {
        drop_tail();
        add_block(text.substr(pos, nl - pos), false);
        pos = nl + 1;
      } else {
        // The line is unfinished: its end has not arrived. The searched length is kept, and the
        // search for a fence goes back two bytes from it, so "``" at the end of one read and "`"
        // at the start of the next are still found.
        scanned_ = text.size();
        break;
      }
    } else {
      const size_t fence = text.find("```", from);
      if (fence == npos) {
        scanned_ = text.size();
        break;
      }
      drop_tail();
      // The piece still includes its tag line; code_text() takes that off.
      add_block(text.substr(pos, fence - pos), true);
      pos = fence + 3;
      in_code_ = false;
    }
    // Moves along with the position, so that the next search starts at the new piece and not
    // inside the one just finished.
    scanned_ = pos;
    if (blocks_made_ != before) ++made;
  }
  committed_ = pos;
  if (capped_) {
    drop_tail();
    if (!reply_cut_) {
      reply_cut_ = text_label(11, blocks_);
      reply_cut_->setObjectName("ai-reply-cut");
      reply_cut_->setWordWrap(true);
      set_colour(reply_cut_, PaletteToken::TextDim);
      blocks_layout_->addWidget(reply_cut_);
    }
    // Worked out again at each call, because the reply may go on growing after drawing has
    // stopped. `pos` no longer moves then, so the figure is what lies beyond the last drawn block.
    const QString note =
        q("The rest of the reply (" + core::format_size(text.size() - pos) + ") is not shown.");
    if (reply_cut_->text() != note) reply_cut_->setText(note);
    reply_cut_->setVisible(text.size() > pos);
    return;
  }
  if (made >= kBlocksPerPass) {
    // More finished blocks wait: the tail is drawn when they are.
    drop_tail();
    more_.start();
    return;
  }
  // What follows is unfinished: one row or block, drawn again as it grows.
  show_tail(text.substr(pos));
}

}  // namespace quarn::ai
