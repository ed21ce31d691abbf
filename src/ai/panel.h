// The assistant panel of a query tab: a question or a quick action is turned
// into a request with the database's context, the reply streams in, a drafted
// SELECT is planned by the server (never run) and repaired when rejected, and
// its SQL goes into the editor or onto the clipboard.
//
// The panel reaches its tab only through the link the tab hands it, so it
// knows no tab class; it never keeps the tab alive.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/client.h"
#include "core/ai/prompt.h"
#include "core/ai/sse.h"
#include "core/session/session.h"
#include "src/ai/context.h"
#include "src/kit/ui_task.h"
#include "src/view_api/view_host.h"

class QBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace quarn::kit {
class CodeEditor;
class Element;
class Spinner;
class TextInput;
}  // namespace quarn::kit

namespace quarn::saved {
class FormFieldRow;
}

namespace quarn::ai {

// What the panel may ask of its query tab. Every function copes with a tab
// that is gone (null editor, empty database, null session).
struct AiTabLink {
  QPointer<QWidget> tab;
  view_api::ViewHost* host = &view_api::null_host();
  std::function<kit::CodeEditor*()> editor;
  std::function<std::string()> database;
  std::function<core::session::SessionPtr()> session;
  // The quick actions: "explain" or "optimize" of the editor's SQL.
  std::function<void(std::string_view kind)> require_sql;
  // Hides the panel (deferred by the tab).
  std::function<void()> toggle;
};

enum class AiPhase : uint8_t { Idle, ReadingSchema, Streaming, Checking, Finished };

struct CheckVerdict {
  bool accepted = false;
  std::string message;  // rejected
};

inline constexpr const char* kPromptPlaceholder =
    "Ask in plain English, e.g. top 10 customers by revenue this month";

class AiPanel : public QWidget {
  Q_OBJECT
 public:
  explicit AiPanel(AiTabLink link, QWidget* parent = nullptr);
  ~AiPanel() override;

  // The operations behind the controls.
  void ask_from_input();
  void ask(core::ai::AiRequest request);
  void cancel_request();
  void prefetch_schema();
  void toggle_samples();
  void replace_with_reply(const std::string& sql);
  void insert_reply(const std::string& sql);
  void copy_reply(const std::string& sql);
  void open_settings();
  // The quick actions' empty-editor message.
  void show_error(std::string text);
  void focus_prompt();

  // State, for the tab and for checks.
  AiPhase phase() const { return phase_; }
  bool busy() const;
  const std::string& reply() const { return reply_; }
  const std::optional<std::string>& error_text() const { return error_text_; }
  const std::optional<std::string>& notice() const { return notice_; }
  const std::optional<SchemaSummary>& schema() const { return schema_; }
  const std::optional<CheckVerdict>& check() const { return check_; }
  const std::vector<core::ai::ChatMessage>& messages() const { return messages_; }
  const std::string& system_prompt() const { return system_prompt_; }
  uint32_t attempt() const { return attempt_; }
  bool include_samples() const { return include_samples_; }
  kit::TextInput* prompt() const { return input_; }
  // The texts as drawn now.
  QString second_line_text() const;
  QString status_text() const;
  QString done_text() const;
  QString replace_label() const;
  // The SQL the apply buttons act on.
  std::optional<std::string> reply_sql() const;
  // The shown reply's blocks, for checks: prose rows and SQL blocks, in order.
  size_t reply_block_count() const;

  // One poll of the reply (the timer's tick).
  void poll_reply();
  // Follows `reply` as the running request's, polled from now on
  // (benchmarks feed a reply of their own).
  void watch_reply(core::ai::AiReplyPtr reply);
  // Brings the reply area up to `text` (appended when it extends the shown
  // one, rebuilt otherwise).
  void apply_reply_text(const std::string& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void build();
  QWidget* build_header();
  QWidget* build_notice_line();
  QWidget* build_warning();
  QWidget* build_output();
  QWidget* build_done_row();
  void render();
  void restyle();
  void set_phase(AiPhase phase);
  bool production() const;
  // The readiness check, asked again when an ask starts and when the
  // settings change (it reads the credential store).
  void refresh_problem();
  core::session::SessionPtr session();
  void start_stream(const core::ai::ProviderConfig& config);
  void on_context_ready(uint64_t seq, const core::ai::ProviderConfig& config,
                        core::Expected<RequestContext> result);
  void on_explain_checked(uint64_t seq, core::Expected<std::string> result);
  void start_check(const std::string& sql);
  QString live_notice() const;
  // The reply area.
  struct Block {
    QWidget* widget = nullptr;
    QLabel* text = nullptr;
    QLabel* note = nullptr;  // what a cut block leaves out
    QBoxLayout* holder = nullptr;
  };
  enum class TailKind : uint8_t { None, Prose, Bullet, Code };
  void reset_reply();
  void clear_blocks();
  // Lays out what follows the last finished block, a bounded number of
  // blocks per pass.
  void lay_out_reply();
  Block make_block(bool code, bool bullet);
  QLabel* note_of(Block& b);
  void add_block(std::string_view piece, bool code);
  void show_tail(std::string_view rest);
  // Where a finished block goes: finished blocks are kept in groups, so a
  // new one lays out its group and the list of groups, not every block.
  QVBoxLayout* chunk_for_block();
  void place_block(QWidget* block);
  void drop_tail();

  AiTabLink link_;
  core::session::SessionPtr session_;

  std::optional<core::ai::AiRequest> request_;
  std::vector<core::ai::ChatMessage> messages_;
  std::string system_prompt_;
  std::string reply_;
  std::string database_;
  std::optional<std::string> error_text_;
  std::optional<std::string> problem_;
  std::optional<std::string> notice_;
  std::optional<SchemaSummary> schema_;
  std::optional<CheckVerdict> check_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> finished_at_;
  core::ai::AiReplyPtr reply_state_;
  uint64_t seen_version_ = 0;
  uint32_t attempt_ = 0;
  bool include_samples_ = false;
  AiPhase phase_ = AiPhase::Idle;
  // Raised by every ask, repair and cancel; a result carries the number of
  // its start and lands only while that is still the current one.
  uint64_t seq_ = 0;
  QTimer poll_;
  kit::UiTask context_task_;
  kit::UiTask check_task_;
  kit::UiTask schema_task_;

  // Widgets, made once.
  kit::TextInput* input_ = nullptr;
  kit::Element* ask_ = nullptr;
  kit::Element* stop_ = nullptr;
  saved::FormFieldRow* samples_ = nullptr;
  kit::Element* shield_ = nullptr;
  QLabel* notice_label_ = nullptr;
  QLabel* provider_label_ = nullptr;
  QWidget* warning_ = nullptr;
  QLabel* warning_text_ = nullptr;
  QScrollArea* out_ = nullptr;
  QWidget* error_box_ = nullptr;
  QLabel* error_label_ = nullptr;
  QWidget* blocks_ = nullptr;
  QVBoxLayout* blocks_layout_ = nullptr;
  QWidget* status_row_ = nullptr;
  kit::Spinner* spinner_ = nullptr;
  QLabel* status_label_ = nullptr;
  QWidget* done_row_ = nullptr;
  kit::Element* replace_ = nullptr;
  kit::Element* insert_ = nullptr;
  kit::Element* copy_ = nullptr;
  QWidget* verdict_ok_ = nullptr;
  QWidget* verdict_bad_ = nullptr;
  QLabel* verdict_bad_text_ = nullptr;
  QLabel* done_label_ = nullptr;
  std::vector<QLabel*> themed_;  // labels whose colour is set again on a theme change

  // The reply as the area shows it: blocks up to `committed_` are final.
  size_t committed_ = 0;
  size_t scanned_ = 0;
  bool in_code_ = false;
  bool capped_ = false;  // the area shows no more of the reply
  size_t blocks_made_ = 0;
  QVBoxLayout* chunk_ = nullptr;
  int chunk_count_ = 0;
  Block tail_;
  TailKind tail_kind_ = TailKind::None;
  std::string tail_shown_;  // at most a block's worth
  bool tail_code_ = false;
  QLabel* reply_cut_ = nullptr;
  QTimer more_;
  mutable std::optional<std::optional<std::string>> sql_;
};

// The panel's look as a tab draws it: the SQL of a reply block, coloured.
QString highlighted_sql(std::string_view sql);

}  // namespace quarn::ai
