#include "src/ai/settings_view.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>
#include <memory>

#include "core/text.h"
#include "src/ai/settings_cache.h"
#include "src/kit/controls.h"
#include "src/kit/spinner.h"
#include "src/kit/theme.h"
#include "src/saved/save_dialog.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/widgets.h"

namespace quarn::ai {

namespace ai = core::ai;
using core::AiProvider;
using theme::PaletteToken;

namespace {

QColor colour(PaletteToken t) { return theme::ui_global().qcolor(t); }
QString css(PaletteToken t) { return colour(t).name(QColor::HexArgb); }
QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QLabel* text_label(double px, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(kit::ui_font(px));
  return l;
}

bool local_or_custom(AiProvider p) {
  return p == AiProvider::Ollama || p == AiProvider::LmStudio || p == AiProvider::Custom;
}

bool key_rows_shown(AiProvider p) { return p != AiProvider::Ollama && p != AiProvider::LmStudio; }

const char* hint_of(AiProvider p) {
  switch (p) {
    case AiProvider::Gemini:
      return "Free tier available: create a key at aistudio.google.com.";
    case AiProvider::OpenRouter:
      return "Free models available: pick one ending in \":free\".";
    case AiProvider::Groq:
      return "Free tier available: create a key at console.groq.com.";
    case AiProvider::Ollama:
      return "Free and private: runs on this machine. Install from ollama.com, then `ollama pull "
             "qwen2.5-coder`.";
    case AiProvider::LmStudio:
      return "Free and private: runs on this machine. Start LM Studio's local server.";
    case AiProvider::Custom:
      return "Any server that speaks the OpenAI chat/completions API (vLLM, llama.cpp, LiteLLM, a "
             "proxy\u2026). Key optional.";
    default:
      return nullptr;
  }
}

const char* key_page(AiProvider p) {
  switch (p) {
    case AiProvider::Anthropic:
      return "https://console.anthropic.com/settings/keys";
    case AiProvider::OpenAi:
      return "https://platform.openai.com/api-keys";
    case AiProvider::Gemini:
      return "https://aistudio.google.com/app/apikey";
    case AiProvider::OpenRouter:
      return "https://openrouter.ai/keys";
    case AiProvider::Groq:
      return "https://console.groq.com/keys";
    case AiProvider::Mistral:
      return "https://console.mistral.ai/api-keys";
    case AiProvider::DeepSeek:
      return "https://platform.deepseek.com/api_keys";
    default:
      return nullptr;
  }
}

// The first `max` characters of a UTF-8 text.
std::string first_chars(std::string_view text, size_t max) {
  size_t i = 0;
  size_t count = 0;
  while (i < text.size() && count < max) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

// A one-line input of the dialog's height and font.
kit::TextInput* settings_input(const char* id, const std::string& text, const char* placeholder,
                               QWidget* parent) {
  auto* in = new kit::TextInput(id, placeholder, parent);
  in->setText(q(text));
  in->setFixedHeight(36);
  in->setFont(kit::ui_font(13));
  in->setTextMargins(4, 0, 4, 0);
  return in;
}

// A button as tall as the inputs beside it.
kit::Element* sized_button(kit::Element* b) {
  b->style().height = 36;
  b->updateGeometry();
  return b;
}

class NoteBox : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* e) override {
    {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 6, 6);
      p.fillPath(path, colour(PaletteToken::BgInput));
    }
    QLabel::paintEvent(e);
  }
};

}  // namespace

std::optional<uint64_t> parse_timeout_text(std::string_view text) {
  text = core::trim_unicode(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return std::clamp<uint64_t>(v, 10, 600);
}

SettingsView::SettingsView(view_api::ViewHost& host, QWidget* parent)
    : QWidget(parent), host_(&host), settings_(current_ai_settings()) {
  setObjectName("ai-settings-view");
  const ai::ProviderConfig config = ai::provider_config(settings_, settings_.provider);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(18, 16, 18, 16);
  v->setSpacing(10);
  build_heading(v);
  enabled_ = saved::form_field_row("ai-enabled", "Enable the AI assistant", settings_.enabled,
                                   false, this);
  connect(enabled_, &QAbstractButton::clicked, this, [this] { toggle_ai_enabled(); });
  add_row(v, {}, enabled_);
  build_provider_rows(v);
  build_key_rows(v);
  build_model_row(v, config.model);
  base_url_input_ = settings_input("ai-base", config.base_url, "https://\u2026", this);
  add_row(v, "Base URL", base_url_input_);
  build_timeout_row(v);
  build_status_row(v);
  build_note(v);
  build_footer(v);

  refresh_key_input();
  restyle();
  connect(kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, this,
          [this] { restyle(); });
  render();
}

// The title, and why the settings start from the defaults when the file
// could not be used.
void SettingsView::build_heading(QVBoxLayout* v) {
  title_ = text_label(14, this);
  title_->setObjectName("ai-settings-title");
  title_->setFont(kit::ui_font(14, 600));
  title_->setText("AI Assistant");
  v->addWidget(title_);
  if (auto trouble = ai::ai_settings_trouble()) {
    damaged_ = new QWidget(this);
    damaged_->setObjectName("ai-damaged");
    damaged_->setAttribute(Qt::WA_StyledBackground);
    auto* dl = new QVBoxLayout(damaged_);
    dl->setContentsMargins(12, 9, 12, 9);
    damaged_text_ = text_label(12.5, damaged_);
    damaged_text_->setObjectName("ai-damaged-text");
    damaged_text_->setWordWrap(true);
    // A long path may break after any "/".
    damaged_text_->setText(q(*trouble).replace('/', QStringLiteral("/\u200b")));
    dl->addWidget(damaged_text_);
    v->addWidget(damaged_);
  }
}

QWidget* SettingsView::add_row(QVBoxLayout* v, const QString& label, QWidget* control) {
  auto* r = new QWidget(this);
  auto* h = new QHBoxLayout(r);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(10);
  auto* l = text_label(12.5, r);
  l->setText(label);
  l->setFixedWidth(96);
  labels_.push_back(l);
  h->addWidget(l);
  control->setParent(r);
  h->addWidget(control, 1);
  v->addWidget(r);
  return r;
}

// The provider menu, grouped by where the model runs, and its hint.
void SettingsView::build_provider_rows(QVBoxLayout* v) {
  provider_ = new kit::DropdownButton("ai-prov", {}, this);
  provider_->setFixedHeight(36);
  provider_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QPointer<SettingsView> weak(this);
  provider_->set_menu_builder([weak] {
    std::vector<kit::MenuEntry> entries;
    if (!weak) return entries;
    auto heading = [&](const char* label) {
      kit::MenuEntry e;
      e.label = label;
      e.disabled = true;
      entries.push_back(e);
    };
    auto item = [&](AiProvider p) {
      kit::MenuEntry e;
      e.label = q(ai::provider_label(p));
      e.checked = weak->settings_.provider == p;
      e.on_trigger = [weak, p] {
        if (weak) weak->on_provider_changed(p);
      };
      entries.push_back(e);
    };
    auto separator = [&] {
      kit::MenuEntry e;
      e.kind = kit::MenuEntry::Kind::Separator;
      entries.push_back(e);
    };
    heading("Free & private (runs on this machine)");
    item(AiProvider::Ollama);
    item(AiProvider::LmStudio);
    separator();
    heading("Your API key");
    for (AiProvider p :
         {AiProvider::Anthropic, AiProvider::OpenAi, AiProvider::Gemini, AiProvider::OpenRouter,
          AiProvider::Groq, AiProvider::Mistral, AiProvider::DeepSeek}) {
      item(p);
    }
    separator();
    item(AiProvider::Custom);
    return entries;
  });
  add_row(v, "Provider", provider_);

  hint_ = text_label(11.5, this);
  hint_->setObjectName("ai-hint");
  hint_->setWordWrap(true);
  hint_row_ = add_row(v, {}, hint_);
}

// The key's input with Save Key and Remove, and the line that says where
// the key is kept and where to get one.
void SettingsView::build_key_rows(QVBoxLayout* v) {
  auto* key_box = new QWidget(this);
  auto* kh = new QHBoxLayout(key_box);
  kh->setContentsMargins(0, 0, 0, 0);
  kh->setSpacing(6);
  key_input_ = settings_input("ai-key", {}, "", this);
  key_input_->setEchoMode(QLineEdit::Password);
  key_input_->setParent(key_box);
  key_input_->setMinimumWidth(0);
  kh->addWidget(key_input_, 1);
  auto* save_key = sized_button(widgets::text_button("ai-savekey", "Save Key", key_box));
  connect(save_key, &QAbstractButton::clicked, this, [this] {
    save_api_key_input();
    render();
  });
  kh->addWidget(save_key);
  remove_key_ = sized_button(widgets::text_button("ai-delkey", "Remove", key_box));
  connect(remove_key_, &QAbstractButton::clicked, this, [this] { remove_api_key_action(); });
  kh->addWidget(remove_key_);
  key_row_ = add_row(v, "API key", key_box);

  auto* help_box = new QWidget(this);
  auto* hh = new QHBoxLayout(help_box);
  hh->setContentsMargins(0, 0, 0, 0);
  hh->setSpacing(8);
  hh->addWidget(widgets::sized_icon("icons/lock.svg", 12, PaletteToken::TextDim, help_box));
  key_help_ = text_label(11.5, help_box);
  key_help_->setObjectName("ai-keyhelp");
  // A narrow settings page wraps the sentence instead of cutting it.
  key_help_->setWordWrap(true);
  hh->addWidget(key_help_);
  key_url_ = widgets::text_button("ai-keyurl", "Get a key \u2197", help_box);
  key_url_->style().border = nullptr;
  key_url_->style().background = nullptr;
  key_url_->style().text_color = [] { return colour(PaletteToken::Accent); };
  key_url_->style().height = 20;
  key_url_->style().padding_x = 0;
  key_url_->setCursor(Qt::PointingHandCursor);
  connect(key_url_, &QAbstractButton::clicked, this, [this] {
    if (const char* url = key_page(settings_.provider)) QDesktopServices::openUrl(QUrl(url));
  });
  hh->addWidget(key_url_);
  hh->addStretch(1);
  key_help_row_ = add_row(v, {}, help_box);
}

// The model's id as typed, Fetch, and the list the provider answered.
void SettingsView::build_model_row(QVBoxLayout* v, const std::string& model) {
  QPointer<SettingsView> weak(this);
  auto* model_box = new QWidget(this);
  auto* mh = new QHBoxLayout(model_box);
  mh->setContentsMargins(0, 0, 0, 0);
  mh->setSpacing(6);
  model_input_ = settings_input("ai-model", model, "model id", this);
  model_input_->setParent(model_box);
  mh->addWidget(model_input_, 1);
  fetch_ = sized_button(widgets::text_button("ai-models", "Fetch", model_box));
  connect(fetch_, &QAbstractButton::clicked, this, [this] { list_models_action(); });
  mh->addWidget(fetch_);
  model_list_ = new kit::DropdownButton("ai-models", "0 models", model_box);
  model_list_->setFixedHeight(36);
  model_list_->set_menu_max_height(360);
  model_list_->set_menu_builder([weak] {
    std::vector<kit::MenuEntry> entries;
    if (!weak) return entries;
    for (const std::string& id : weak->models_) {
      kit::MenuEntry e;
      e.label = q(id);
      e.on_trigger = [weak, id] {
        if (weak) weak->pick_listed_model(id);
      };
      entries.push_back(std::move(e));
    }
    return entries;
  });
  mh->addWidget(model_list_);
  add_row(v, "Model", model_box);
}

void SettingsView::build_timeout_row(QVBoxLayout* v) {
  auto* timeout_box = new QWidget(this);
  auto* th = new QHBoxLayout(timeout_box);
  th->setContentsMargins(0, 0, 0, 0);
  th->setSpacing(8);
  timeout_input_ = settings_input("ai-timeout", std::to_string(settings_.timeout_secs), "90", this);
  timeout_input_->setParent(timeout_box);
  timeout_input_->setFixedWidth(90);
  th->addWidget(timeout_input_);
  timeout_help_ = text_label(11.5, timeout_box);
  timeout_help_->setText("seconds to wait for the first token and between chunks");
  th->addWidget(timeout_help_, 1);
  add_row(v, "Timeout", timeout_box);
}

// The spinner and the last listing's or test's outcome.
void SettingsView::build_status_row(QVBoxLayout* v) {
  auto* status_box = new QWidget(this);
  auto* sh = new QHBoxLayout(status_box);
  sh->setContentsMargins(0, 0, 0, 0);
  sh->setSpacing(6);
  spinner_ = new kit::Spinner(
      14, [] { return colour(PaletteToken::Accent); }, status_box);
  sh->addWidget(spinner_);
  status_label_ = text_label(12, status_box);
  status_label_->setObjectName("ai-status");
  status_label_->setWordWrap(true);
  status_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  sh->addWidget(status_label_, 1);
  status_row_ = add_row(v, {}, status_box);
}

// What the assistant sends, in a box of its own.
void SettingsView::build_note(QVBoxLayout* v) {
  note_ = new NoteBox(this);
  note_->setObjectName("ai-privacy");
  note_->setTextFormat(Qt::PlainText);
  note_->setFont(kit::ui_font(11.5));
  note_->setWordWrap(true);
  note_->setContentsMargins(10, 10, 10, 10);
  note_->setText(kPrivacyNote);
  // The dialog is 620 px wide: the note takes all of its inner width.
  note_->setMinimumHeight(note_->heightForWidth(620 - 2 * 18));
  v->addWidget(note_);
}

void SettingsView::build_footer(QVBoxLayout* v) {
  auto* footer = new QWidget(this);
  auto* f = new QHBoxLayout(footer);
  f->setContentsMargins(0, 0, 0, 0);
  f->setSpacing(8);
  auto* test = sized_button(widgets::text_button("ai-test", "Test Connection", footer));
  connect(test, &QAbstractButton::clicked, this, [this] { test_provider_action(); });
  f->addWidget(test);
  f->addStretch(1);
  auto* cancel = sized_button(widgets::text_button("ai-cancel", "Cancel", footer));
  connect(cancel, &QAbstractButton::clicked, this, [this] { dismiss(); });
  f->addWidget(cancel);
  auto* save = sized_button(widgets::primary_button("ai-done", "Save", PaletteToken::Accent,
                                                    theme::Hsla{0, 0, 1, 1}, footer));
  connect(save, &QAbstractButton::clicked, this, [this] { save_ai_settings_action(); });
  f->addWidget(save);
  v->addWidget(footer);
}

void SettingsView::restyle() {
  title_->setStyleSheet("color: " + css(PaletteToken::Text) + ";");
  for (auto* l : labels_) l->setStyleSheet("color: " + css(PaletteToken::TextMuted) + ";");
  hint_->setStyleSheet("color: " + css(PaletteToken::Accent) + ";");
  key_help_->setStyleSheet("color: " + css(PaletteToken::TextDim) + ";");
  timeout_help_->setStyleSheet("color: " + css(PaletteToken::TextDim) + ";");
  note_->setStyleSheet("color: " + css(PaletteToken::TextMuted) + "; background: transparent;");
  if (damaged_) {
    QColor fill = colour(PaletteToken::Danger);
    fill.setAlphaF(0.12);
    damaged_->setStyleSheet("#ai-damaged { background: " + fill.name(QColor::HexArgb) +
                            "; border: 1px solid " + css(PaletteToken::Danger) +
                            "; border-radius: 7px; }");
    damaged_text_->setStyleSheet("color: " + css(PaletteToken::Text) +
                                 "; background: transparent;");
  }
  render();
}

void SettingsView::refresh_key_input() {
  key_input_->clear();
  key_stored_ = ai::ai_load_key(settings_.provider).has_value();
  if (key_stored_) {
    key_input_->setPlaceholderText(
        "A key is saved in the system credential store. Paste a new one to replace it.");
  } else if (local_or_custom(settings_.provider)) {
    key_input_->setPlaceholderText("Optional");
  } else {
    key_input_->setPlaceholderText("Paste your API key");
  }
}

void SettingsView::render() {
  const AiProvider p = settings_.provider;
  enabled_->set_state("Enable the AI assistant", settings_.enabled, false);
  provider_->setText(q(ai::provider_label(p)));
  provider_->update();
  const char* hint = hint_of(p);
  hint_row_->setVisible(hint != nullptr);
  if (hint) hint_->setText(hint);
  key_row_->setVisible(key_rows_shown(p));
  key_help_row_->setVisible(key_rows_shown(p));
  remove_key_->setVisible(key_stored_);
  key_help_->setText(
      key_stored_ ? "Stored in the system credential store, never in files or logs."
                  : "Keys are stored in the system credential store, never in files or logs.");
  key_url_->setVisible(p != AiProvider::Custom);
  fetch_->setVisible(models_.empty());
  model_list_->setVisible(!models_.empty());
  model_list_->setText(
      QString::fromStdString(std::to_string(models_.size()) + " " +
                             std::string(core::count_noun(models_.size(), "model", "models"))));
  status_row_->setVisible(status_.has_value());
  spinner_->setVisible(busy_);
  if (status_) {
    status_label_->setText(q(status_->message));
    status_label_->setStyleSheet(
        "color: " + css(status_->ok ? PaletteToken::Success : PaletteToken::Danger) + ";");
  }
}

void SettingsView::toggle_ai_enabled() {
  settings_.enabled = !settings_.enabled;
  render();
}

bool SettingsView::save_provider_fields() {
  ai::set_provider_settings(settings_, settings_.provider, model_input_->text().toStdString(),
                            base_url_input_->text().toStdString());
  if (auto t = parse_timeout_text(timeout_input_->text().toStdString())) {
    settings_.timeout_secs = *t;
    return true;
  }
  return false;
}

void SettingsView::on_provider_changed(AiProvider provider) {
  save_provider_fields();
  settings_.provider = provider;
  const ai::ProviderConfig c = ai::provider_config(settings_, provider);
  model_input_->setText(q(c.model));
  base_url_input_->setText(q(c.base_url));
  models_.clear();
  status_.reset();
  refresh_key_input();
  render();
}

void SettingsView::save_api_key_input() {
  const std::string key(core::trim_unicode(key_input_->text().toStdString()));
  if (key.empty()) return;
  const core::Status stored = ai::ai_store_key(settings_.provider, key);
  status_ = stored ? SettingsStatus{true, "Key saved in the system credential store."}
                   : SettingsStatus{false, stored.error()};
  refresh_key_input();
  render();
}

void SettingsView::remove_api_key_action() {
  const core::Status removed = ai::ai_delete_key(settings_.provider);
  status_ = removed ? SettingsStatus{true, "Key removed from the system credential store."}
                    : SettingsStatus{false, removed.error()};
  refresh_key_input();
  render();
}

void SettingsView::list_models_action() {
  save_api_key_input();
  save_provider_fields();
  const ai::ProviderConfig config = ai::provider_config(settings_, settings_.provider);
  busy_ = true;
  status_ = SettingsStatus{true, "Listing models\u2026"};
  render();
  listings_.push_back(
      kit::deliver_to(this, ai::list_models(config),
                      [this](const core::Task<core::Expected<std::vector<std::string>>>& task) {
                        if (task.error()) {
                          on_models_listed(core::Failure{task.error_message()});
                        } else {
                          on_models_listed(task.get());
                        }
                      }));
}

void SettingsView::on_models_listed(core::Expected<std::vector<std::string>> result) {
  busy_ = false;
  if (!result) {
    status_ = SettingsStatus{false, result.error()};
  } else if (!result->empty()) {
    models_ = *result;
    status_ = SettingsStatus{
        true, std::to_string(models_.size()) + " models available. Pick one from the list."};
  } else {
    status_ = SettingsStatus{false, "The endpoint returned no models."};
  }
  render();
}

void SettingsView::pick_listed_model(const std::string& id) { model_input_->setText(q(id)); }

void SettingsView::test_provider_action() {
  save_api_key_input();
  save_provider_fields();
  if (auto problem = ai::ai_preflight(settings_)) {
    status_ = SettingsStatus{false, *problem};
    render();
    return;
  }
  const ai::ProviderConfig config = ai::provider_config(settings_, settings_.provider);
  busy_ = true;
  status_ = SettingsStatus{true, "Asking " + config.model + "\u2026"};
  render();
  ai::AiReplyPtr reply = ai::spawn_ai_request(config, "Reply with exactly: OK",
                                              {ai::ChatMessage{"ping", ai::ChatRole::User}});
  QPointer<SettingsView> weak(this);
  // The timer belongs to the application: it keeps looking after the dialog
  // closed, and then does nothing.
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(100);
  connect(timer, &QTimer::timeout, timer, [timer, weak, reply] {
    if (ai::ai_reply_snapshot(*reply).kind == ai::ReplyStatus::Kind::Running) return;
    timer->stop();
    timer->deleteLater();
    if (weak) weak->on_test_finished(*reply);
  });
  timer->start();
}

void SettingsView::on_test_finished(const ai::AiReply& reply) {
  busy_ = false;
  const ai::ReplyStatus s = ai::ai_reply_snapshot(reply);
  if (s.kind == ai::ReplyStatus::Kind::Done) {
    const std::string model = reply.model();
    const std::string text = first_chars(core::trim_unicode(reply.text()), 40);
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed =
        now > reply.started ? now - reply.started : std::chrono::steady_clock::duration::zero();
    status_ = SettingsStatus{true, model + " replied \u201c" + text + "\u201d in " +
                                       core::format_duration_ms(elapsed) + "."};
  } else if (s.kind == ai::ReplyStatus::Kind::Failed) {
    status_ = SettingsStatus{false, s.message};
  } else {
    status_ = SettingsStatus{false, "Cancelled."};
  }
  render();
}

void SettingsView::save_ai_settings_action() {
  const bool timeout_read = save_provider_fields();
  const core::Status saved = ai::save_ai_settings(settings_);
  replace_ai_settings(settings_);
  if (!saved) {
    status_ = SettingsStatus{false, saved.error()};
    render();
    return;
  }
  if (!timeout_read) {
    // The rest is saved; the dialog stays so that the time-out can be fixed.
    status_ = SettingsStatus{false, kTimeoutNotSaved};
    render();
    return;
  }
  host_->changed();
  dismiss();
}

void SettingsView::dismiss() {
  if (done_) return;
  done_ = true;
  hide();
  deleteLater();
}

SettingsView* open_settings_view(view_api::ViewHost& host) {
  auto* view = new SettingsView(host);
  host.request_modal(view_api::ModalRequest::hosted(view, view->model_input(), 620));
  return view;
}

}  // namespace quarn::ai
