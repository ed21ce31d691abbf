// The assistant settings dialog: on or off, provider, the provider's API key
// in the system credential store, model (typed or listed), base URL and
// time-out, a short test prompt, and Save. It edits a private copy; only
// Save writes "ai.json" and replaces the settings the application uses.
// Keys are stored and removed at once and never kept by the dialog.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/client.h"
#include "core/ai/sse.h"
#include "core/expected.h"
#include "src/kit/ui_task.h"
#include "src/view_api/view_host.h"

class QLabel;
class QVBoxLayout;

namespace quarn::kit {
class DropdownButton;
class Element;
class Spinner;
class TextInput;
}  // namespace quarn::kit

namespace quarn::saved {
class FormFieldRow;
}

namespace quarn::ai {

struct SettingsStatus {
  bool ok = true;
  std::string message;
};

// The time-out as typed: an optional "+" and decimal digits (64-bit),
// bounded to 10..600; none for anything else.
std::optional<uint64_t> parse_timeout_text(std::string_view text);

inline constexpr const char* kTimeoutNotSaved =
    "Time-out not saved: enter whole seconds from 10 to 600.";

class SettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsView(view_api::ViewHost& host, QWidget* parent = nullptr);

  const core::AiSettings& settings() const { return settings_; }
  const std::optional<SettingsStatus>& status() const { return status_; }
  bool busy() const { return busy_; }
  const std::vector<std::string>& models() const { return models_; }
  kit::TextInput* key_input() const { return key_input_; }
  kit::TextInput* model_input() const { return model_input_; }
  kit::TextInput* timeout_input() const { return timeout_input_; }

  // The handlers of the controls.
  void toggle_ai_enabled();
  void on_provider_changed(core::AiProvider provider);
  void save_api_key_input();
  void remove_api_key_action();
  void list_models_action();
  void pick_listed_model(const std::string& id);
  void test_provider_action();
  void save_ai_settings_action();
  void dismiss();

  // Completions.
  void on_models_listed(core::Expected<std::vector<std::string>> result);
  void on_test_finished(const core::ai::AiReply& reply);

 private:
  // The three field inputs into the copy; false when the time-out did not
  // read (the stored value stays).
  bool save_provider_fields();
  void refresh_key_input();
  void render();
  void restyle();
  // The steps of the constructor, top to bottom.
  void build_heading(QVBoxLayout* v);
  // A row of `v`: the label in the labels' column, then the control.
  QWidget* add_row(QVBoxLayout* v, const QString& label, QWidget* control);
  void build_provider_rows(QVBoxLayout* v);
  void build_key_rows(QVBoxLayout* v);
  void build_model_row(QVBoxLayout* v, const std::string& model);
  void build_timeout_row(QVBoxLayout* v);
  void build_status_row(QVBoxLayout* v);
  void build_note(QVBoxLayout* v);
  void build_footer(QVBoxLayout* v);

  view_api::ViewHost* host_;
  core::AiSettings settings_;
  std::vector<std::string> models_;
  std::optional<SettingsStatus> status_;
  bool busy_ = false;
  bool key_stored_ = false;  // asked of the store on opening and after each change of it
  bool done_ = false;
  std::vector<kit::UiTask> listings_;

  saved::FormFieldRow* enabled_ = nullptr;
  kit::DropdownButton* provider_ = nullptr;
  QWidget* hint_row_ = nullptr;
  QLabel* hint_ = nullptr;
  QWidget* key_row_ = nullptr;
  QWidget* key_help_row_ = nullptr;
  kit::TextInput* key_input_ = nullptr;
  kit::Element* remove_key_ = nullptr;
  QLabel* key_help_ = nullptr;
  kit::Element* key_url_ = nullptr;
  kit::TextInput* model_input_ = nullptr;
  kit::Element* fetch_ = nullptr;
  kit::DropdownButton* model_list_ = nullptr;
  kit::TextInput* base_url_input_ = nullptr;
  kit::TextInput* timeout_input_ = nullptr;
  QWidget* status_row_ = nullptr;
  kit::Spinner* spinner_ = nullptr;
  QLabel* status_label_ = nullptr;
  QLabel* title_ = nullptr;
  // Why the settings start from the defaults, when the file could not be used.
  QWidget* damaged_ = nullptr;
  QLabel* damaged_text_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* timeout_help_ = nullptr;
  std::vector<QLabel*> labels_;
};

// Opens the dialog in the window's dialog layer.
SettingsView* open_settings_view(view_api::ViewHost& host);

inline constexpr const char* kPrivacyNote =
    "What is sent: your request and the current database's schema (table and column names, "
    "types, keys, foreign keys, row estimates). Row data is never sent unless you tick "
    "\u201cSample "
    "rows\u201d for a single request, and never on Production connections. \u201cAsk AI to "
    "fix\u201d also sends the failed statement and the server's error message, which can quote "
    "values. Optimize also sends the EXPLAIN plan. The assistant never runs SQL: replies go into "
    "the editor and you press Run.";

}  // namespace quarn::ai
