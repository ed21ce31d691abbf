// The join builder: a SELECT over up to four tables, built by picking
// tables, kinds, condition pairs and columns, with the SQL shown as it is
// written, row counts of the join in focus on request, and the hand-over of
// the SQL to a query editor.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/join.h"
#include "core/session/session.h"
#include "src/kit/ui_task.h"
#include "src/view_api/rules.h"

class QVBoxLayout;
class QScrollArea;
class QLabel;
class QLineEdit;

namespace quarn::kit {
class CodeEditor;
class TextInput;
}  // namespace quarn::kit

namespace quarn::join_builder {

// What the development hooks ask of a builder once its tables are read.
struct JoinSeed {
  std::optional<std::string> add_table;
  bool show_counts = false;
  bool show_columns = false;
  bool pick_columns = false;
  std::optional<bool> insert;  // true: insert and run
  std::optional<app::JoinKind> kind;
};

// Takes the SQL and whether to run it.
using SqlTarget = std::function<void(std::string, bool)>;

// One entry of a pick list.
struct PickItem {
  std::string value;
  std::string label;
  std::string detail;
  bool related = false;
};

class PickPopup;

class JoinBuilder : public QWidget {
  Q_OBJECT
 public:
  JoinBuilder(core::session::SessionCorePtr session, std::string database,
              std::optional<std::string> first, std::optional<std::string> second,
              std::optional<JoinSeed> seed, SqlTarget on_sql, QWidget* parent = nullptr);
  ~JoinBuilder() override;

  const std::optional<std::string>& first_table() const { return first_; }
  const std::optional<std::string>& second_table() const { return second_; }
  const std::string& database() const { return database_; }
  const core::JoinBuilderModel& model() const { return model_; }
  // The preview's text as shown.
  QString preview_text() const;
  QWidget* focus_target() const;

  // The footer's actions; each builds the SQL afresh.
  void on_copy_sql();
  void on_insert_sql();
  void on_run_sql();
  // Starts the count of the focused join unless it runs or is known.
  void spawn_join_session_task();

  // Applies a finished count (the count task reaches the builder here).
  void apply_join_counts(const std::string& statement, core::MatchCountState state);

  QSize sizeHint() const override;

 private:
  // The steps of the constructor: the header, the plan's column, the SQL
  // side and its footer, and the catalog read.
  QWidget* build_header();
  QWidget* build_left(QWidget* body);
  QWidget* build_right(QWidget* body);
  QWidget* build_footer(QWidget* right);
  void read_catalog();
  void loaded(core::Expected<core::JoinCatalog, std::string> read);
  void emit_sql(bool run);
  void close_builder();
  // Redraws what follows the model.
  void render();
  void sync_preview();
  QWidget* left_content();
  QWidget* tables_section();
  QWidget* join_card(size_t a);
  QWidget* columns_section();
  QWidget* details_card();
  QWidget* kind_tiles();
  QWidget* pick_field(const QString& id, const QString& text, int width, const QString& placeholder,
                      std::vector<PickItem> items, std::function<void(const std::string&)> on_pick);
  void open_pick_list(QWidget* trigger, const QString& placeholder, std::vector<PickItem> items,
                      std::function<void(const std::string&)> on_pick);
  std::vector<PickItem> table_items(size_t slot) const;

  core::session::SessionCorePtr session_;
  std::string database_;
  std::optional<std::string> first_;
  std::optional<std::string> second_;
  SqlTarget on_sql_;
  core::JoinBuilderModel model_;
  bool open_first_picker_ = false;
  std::string last_sql_;

  kit::TextInput* table_search_ = nullptr;
  kit::TextInput* limit_input_ = nullptr;
  kit::CodeEditor* sql_editor_ = nullptr;
  QScrollArea* left_ = nullptr;
  QVBoxLayout* right_top_ = nullptr;
  QWidget* top_piece_ = nullptr;
  QWidget* note_row_ = nullptr;
  QLabel* note_text_ = nullptr;
  QWidget* copy_ = nullptr;
  QWidget* insert_ = nullptr;
  QWidget* run_ = nullptr;
  PickPopup* popup_ = nullptr;
  kit::UiTask load_task_;
  bool rendering_ = false;
};

}  // namespace quarn::join_builder
