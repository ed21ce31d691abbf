// The page that edits one connection: the URL to paste or type, then the
// titled sections "GENERAL" (name, group, colour, favourite, active),
// "DATABASE TYPE" (the driver), "SERVER" (address, login, TLS), "SAFETY"
// (environment, safe mode, read-only, row limit) and "NOTES", and the footer
// with the test line and Test, Cancel, Save and Save and Connect. Its widgets
// are built once, with every field any driver has; a render sets what they
// hold and shows the ones the form's driver uses. Nothing is made anew while
// the form is in use, so the field being typed in keeps its focus and caret
// while the others follow what the URL holds.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/kit/ui_task.h"
#include "src/welcome/model.h"

class QAbstractButton;
class QCompleter;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace quarn::kit {
class Element;
class TextInput;
}  // namespace quarn::kit

namespace quarn::welcome {

class Welcome;

// The environment's option of the form: "env-" and its label ("Local",
// "Dev", "Staging", "Production"), selected while it is `current`; a chosen
// Production is drawn in the danger colour.
kit::Element* environment_option(Environment code, Environment current, QWidget* parent);

class FormPage : public QWidget {
 public:
  FormPage(Welcome& owner, QWidget* parent);

  const FormState& state() const { return form_; }
  // Shown, or to be shown again once a page in front of it closes.
  bool is_open() const { return open_; }
  // A saved connection (none: a fresh one), with no test line, issue or notice.
  void load(const std::optional<ConnectionConfig>& saved);
  void focus_url();
  // Drops a stale test line, then sets the form's widgets to what it holds.
  void render();
  // A bulk edit touched the connection the form shows: it is read again.
  void reload_if_shown(const std::vector<std::string>& ids);
  // The connection it shows was deleted: it is no longer open.
  void forget_if_deleted(const std::vector<std::string>& ids);
  void run_test(const ConnectionConfig& c, const std::string& password);

 private:
  void build_url(QVBoxLayout* v);
  void url_edited(const QString& text);
  // How many characters the last change of the URL field put in: more than
  // one is a paste (or a drop), not typing.
  int url_inserted(const QString& now) const;
  // What the URL field holds now, for telling the next change.
  void remember_url();
  void build_title(QVBoxLayout* v);
  void build_general(QVBoxLayout* v);
  void build_database_type(QVBoxLayout* v);
  void build_server(QVBoxLayout* v);
  void build_safety(QVBoxLayout* v);
  void build_notes(QVBoxLayout* v);
  void build_footer();
  // A titled section holding `rows`, with a line between each two.
  void add_section(QVBoxLayout* v, const QString& title, const std::vector<QWidget*>& rows);
  // A row of a section, with its padding.
  QWidget* section_row(QGridLayout*& grid);
  QWidget* section_row(QHBoxLayout*& line);
  // A row of a section and the line above it, shown or hidden together.
  void show_row(QWidget* row, bool shown);
  QWidget* password_row();
  kit::TextInput* group_input();
  QWidget* swatches();
  template <class Values, class KeyOf, class LabelOf, class Value, class OnPick>
  QWidget* options_row(const QString& title, const Values& values, KeyOf key_of, LabelOf label_of,
                       Value FormState::*current, const char* prefix, OnPick on_pick);
  struct Toggle {
    const char* id;
    const char* text;
    bool FormState::*flag;
    // The drivers that have it; none: all of them.
    bool (*shown)(Driver) = nullptr;
  };
  QWidget* toggles_row(const std::vector<Toggle>& toggles);
  // A one-line input standing for `value` of the form.
  kit::TextInput* edit(const char* id, std::string FormState::*value, const QString& placeholder,
                       int width = 0);
  // A field's title over its input, and the line for its issue under it.
  // Returns the title.
  QLabel* field(QGridLayout* g, int row, int col, const QString& name, QWidget* input,
                const char* issue_key, int span = 1);
  // The widgets brought in line with the form's state.
  void update_title();
  void update_body();
  void update_footer();
  // The colours that are set in style sheets, for a new theme.
  void restyle();
  const FieldIssue* issue_of(const char* field) const;
  void changed_from_inputs();
  // Every edit of the form: the manager's notice goes, and once a save or a
  // test showed issues they follow the fields.
  void edited();
  void revalidate();
  // The issue lines under the fields, brought in line with `issues_`.
  void show_issues();
  // A test line that no longer describes what the form holds goes away.
  void drop_stale_test();
  void test_clicked();
  void save(bool then_connect);

  Welcome& owner_;
  FormState form_;
  bool open_ = false;
  bool password_known_ = false;  // a password was stored when the form opened
  bool validated_ = false;       // a save or a test checked the fields
  std::vector<FieldIssue> issues_;
  std::string notice_;
  std::string test_text_;
  bool test_ok_ = false;
  bool testing_ = false;
  // What the shown test line was about: the settings and the password.
  std::optional<std::pair<ConnectionConfig, std::string>> tested_;
  kit::UiTask test_task_;

  QWidget* box_ = nullptr;
  QWidget* head_ = nullptr;
  QWidget* body_ = nullptr;
  kit::TextInput* url_ = nullptr;
  // The URL field before its next change: its text and selection.
  QString url_before_;
  int url_sel_start_ = -1;
  int url_sel_length_ = 0;
  QWidget* footer_ = nullptr;
  // A render is setting the widgets: their change signals are not edits.
  bool updating_ = false;

  QLabel* title_ = nullptr;
  QWidget* dup_ = nullptr;
  QWidget* del_ = nullptr;
  struct Input {
    kit::TextInput* edit;
    std::string FormState::*value;
  };
  std::vector<Input> inputs_;
  kit::TextInput* port_ = nullptr;
  kit::TextInput* user_ = nullptr;
  kit::TextInput* password_ = nullptr;
  kit::TextInput* instance_ = nullptr;
  QLabel* instance_title_ = nullptr;
  QWidget* password_eye_ = nullptr;
  QCompleter* groups_ = nullptr;
  QPlainTextEdit* notes_ = nullptr;
  QWidget* ssl_row_ = nullptr;
  // Painted from the form's state; a render repaints them.
  std::vector<QWidget*> painted_;
  struct Option {
    kit::Element* element;
    std::function<bool()> on;
  };
  std::vector<Option> options_;
  struct ToggleWidgets {
    QAbstractButton* button;
    QLabel* text;
    Toggle toggle;
  };
  std::vector<ToggleWidgets> switches_;
  // The line drawn above a section's row.
  std::map<QWidget*, QWidget*> line_above_;
  QLabel* test_line_ = nullptr;
  QLabel* notice_line_ = nullptr;
  QWidget* test_button_ = nullptr;
};

}  // namespace quarn::welcome
