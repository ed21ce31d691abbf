/*
 * Builds a small form whose OK button and Enter key both lead to submit(), while Cancel goes
 * straight to dismiss(). submit() trims the text and asks the caller's callback; a refusal is
 * shown under the input and the form stays, an acceptance dismisses it. Dismissal happens once: it
 * sets a flag that turns later calls into no-ops, then hides the widget and leaves its deletion to
 * the event loop.
 */
#include "src/view_api/text_prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/text.h"
#include "src/kit/controls.h"
#include "src/kit/theme.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/widgets.h"

namespace quarn::view_api {

using theme::PaletteToken;

namespace {

// Written as #AARRGGBB, so a translucent theme colour keeps its alpha in the style sheet.
QString css(PaletteToken t) { return theme::ui_global().qcolor(t).name(QColor::HexArgb); }

QLabel* line(const QString& id, const std::string& text, double px, int weight, QWidget* parent) {
  auto* l = new QLabel(QString::fromStdString(text), parent);
  l->setObjectName(id);
  // Plain text, so that markup in a caller's message or a refusal is shown literally instead of
  // being rendered.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setFont(kit::ui_font(px, weight));
  return l;
}

}  // namespace

TextPrompt::TextPrompt(const std::string& title, const std::string& message,
                       const std::string& initial, const std::string& ok_label, TextPromptOk on_ok,
                       QWidget* parent)
    : QWidget(parent), on_ok_(std::move(on_ok)) {
  setObjectName("text-prompt");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(17, 15, 17, 14);
  v->setSpacing(8);
  title_ = line("tp-title", title, 14, 600, this);
  v->addWidget(title_);
  v->addSpacing(2);
  message_ = line("tp-message", message, 12, 400, this);
  v->addWidget(message_);
  input_ = new kit::TextInput("tp-input", QString(), this);
  input_->setText(QString::fromStdString(initial));
  input_->setFixedHeight(36);
  input_->setFont(kit::ui_font(13));
  v->addWidget(input_);
  error_label_ = line("tp-error", {}, 12, 400, this);
  error_label_->hide();
  v->addWidget(error_label_);

  auto* footer = new QWidget(this);
  footer->setObjectName("tp-footer");
  auto* f = new QHBoxLayout(footer);
  f->setContentsMargins(0, 6, 0, 0);
  f->setSpacing(8);
  f->addStretch(1);
  auto* cancel = widgets::text_button("tp-cancel", "Cancel", footer);
  cancel->style().height = 36;
  // The height was changed in the button's own style, so the layout is told to ask for its size
  // again.
  cancel->updateGeometry();
  f->addWidget(cancel);
  auto* ok = widgets::primary_button("tp-ok", QString::fromStdString(ok_label),
                                     PaletteToken::Accent, theme::Hsla{0, 0, 1, 1}, footer);
  ok->style().height = 36;
  ok->updateGeometry();
  f->addWidget(ok);
  v->addWidget(footer);

  connect(cancel, &QAbstractButton::clicked, this, [this] { dismiss(); });
  connect(ok, &QAbstractButton::clicked, this, [this] { submit(); });
  connect(input_, &QLineEdit::returnPressed, this, [this] { submit(); });
  restyle();
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this,
          [this] { restyle(); });
}

void TextPrompt::restyle() {
  title_->setStyleSheet("color: " + css(PaletteToken::Text) + ";");
  message_->setStyleSheet("color: " + css(PaletteToken::TextMuted) + ";");
  error_label_->setStyleSheet("color: " + css(PaletteToken::Danger) + ";");
}

void TextPrompt::submit() {
  // Deletion is deferred, so a click or Enter may still arrive after dismissal; the callback must
  // not run again then.
  if (done_) return;
  const std::string typed = input_->text().toStdString();
  const std::string text(core::trim_unicode(typed));
  std::optional<std::string> refused;
  if (text.empty()) {
    refused = kEnterAName;
  } else if (on_ok_) {
    refused = on_ok_(text);
  }
  if (!refused) {
    dismiss();
    return;
  }
  // The text stays as typed, and so does the focus.
  error_ = std::move(refused);
  error_label_->setText(QString::fromStdString(*error_));
  error_label_->show();
}

void TextPrompt::dismiss() {
  if (done_) return;
  done_ = true;
  // The window's modal layer closes the dialog of a hosted view that goes.
  hide();
  // Deferred because this can run inside a signal from one of the prompt's own children, which
  // must outlive its handler.
  deleteLater();
}

// The returned pointer is for short use and not owning: the prompt deletes itself after dismissal.
TextPrompt* open_text_prompt(ViewHost& host, const std::string& title, const std::string& message,
                             const std::string& initial, const std::string& ok_label,
                             TextPromptOk on_ok) {
  auto* prompt = new TextPrompt(title, message, initial, ok_label, std::move(on_ok));
  host.request_modal(ModalRequest::hosted(prompt, prompt->input(), 440));
  return prompt;
}

}  // namespace quarn::view_api
