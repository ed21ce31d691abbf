// The dialog that stores SQL in the saved-queries library, as a new query or
// as an update of the query the tab holds, and the checkbox row it shares.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "core/records/connection.h"
#include "core/records/saved_query.h"
#include "src/kit/ui_task.h"
#include "src/view_api/view_host.h"

class QLabel;
class QVBoxLayout;

namespace quarn::kit {
class TextInput;
class DropdownButton;
}  // namespace quarn::kit

namespace quarn::view_api {
class TabView;
}

namespace quarn::widgets {
class SegmentedControl;
}

namespace quarn::saved {

// A 26 px row: a 16 px check box and its label; dimmed when disabled. The
// caller decides what a click does.
class FormFieldRow : public QAbstractButton {
  Q_OBJECT
 public:
  FormFieldRow(const QString& id, const QString& label, bool checked, bool disabled,
               QWidget* parent = nullptr);
  void set_state(const QString& label, bool checked, bool disabled);
  bool is_checked() const { return checked_; }
  bool is_disabled() const { return disabled_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool checked_ = false;
  bool disabled_ = false;
};

FormFieldRow* form_field_row(const QString& id, const QString& label, bool checked, bool disabled,
                             QWidget* parent = nullptr);

// Where the SQL comes from.
struct SaveContext {
  std::string connection_id;
  std::string connection_name;
  std::string database;
  std::string title;
  // Whose quotes the database is named in.
  core::Driver driver = core::Driver::MySQL;
};

// The query tab a save binds and renames.
struct SaveTarget {
  const view_api::TabView* tab_id = nullptr;
  QPointer<QWidget> tab;
  // The tab's title becomes the saved name and its modified mark clears.
  std::function<void(const std::string& name)> apply_saved_title;
};

class SaveDialog : public QWidget {
  Q_OBJECT
 public:
  SaveDialog(view_api::ViewHost& host, std::string sql, SaveContext context,
             std::optional<SaveTarget> target, std::optional<std::string> initial_folder,
             QWidget* parent = nullptr);

  bool update_mode() const { return bound_query_.has_value(); }
  const std::optional<std::string>& error() const { return error_; }
  kit::TextInput* name_input() const { return name_; }
  // The save of the main button and of Enter in an input.
  void save();
  void dismiss();

 private:
  void render();
  void restyle();
  // The steps of the constructor, top to bottom. A row of `v`: the label in
  // the labels' column, then the control if any.
  void add_row(QVBoxLayout* v, const QString& label, QWidget* control);
  // A field's input; Enter in it saves.
  kit::TextInput* dialog_input(const char* id, const std::string& text, const char* placeholder);
  void build_folder_row(QVBoxLayout* v);
  void build_checks(QVBoxLayout* v);
  void build_preview(QVBoxLayout* v);
  void build_footer(QVBoxLayout* v);
  // What became of the save that save() started.
  void saved(const core::Expected<core::SavedQuery, std::string>& stored);

  view_api::ViewHost* host_;
  std::string sql_;
  SaveContext context_;
  std::optional<SaveTarget> target_;
  std::optional<core::SavedQuery> bound_query_;
  std::optional<std::string> error_;
  bool this_connection_ = false;
  bool remember_database_ = false;
  bool save_as_new_ = false;
  bool done_ = false;
  bool saving_ = false;

  kit::TextInput* name_ = nullptr;
  kit::TextInput* folder_ = nullptr;
  kit::TextInput* description_ = nullptr;
  kit::TextInput* tags_ = nullptr;
  kit::DropdownButton* folders_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* scope_ = nullptr;
  FormFieldRow* db_row_ = nullptr;
  FormFieldRow* new_row_ = nullptr;
  QLabel* preview_ = nullptr;
  QLabel* params_ = nullptr;
  QLabel* error_label_ = nullptr;
  QLabel* note_ = nullptr;
  QAbstractButton* save_button_ = nullptr;
  std::vector<QLabel*> labels_;
  // The library's folders for the folder menu, once made.
  std::optional<std::vector<std::string>> folder_paths_;
  kit::UiTask folder_paths_task_;
};

// Opens the dialog in the window's dialog layer, its name input focused.
SaveDialog* save_dialog_new(view_api::ViewHost& host, std::string sql, SaveContext context,
                            std::optional<SaveTarget> target,
                            std::optional<std::string> initial_folder);

// The notice of the save command when the editor holds only white space.
inline constexpr const char* kNothingToSave = "Nothing to save: the editor is empty.";

}  // namespace quarn::saved
