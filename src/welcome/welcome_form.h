// The page that edits one connection: the URL to paste or type, then the
// titled sections "GENERAL" (name, group, colour, favourite, active),
// "DATABASE TYPE" (the driver), "SERVER" (address, login, TLS), "SAFETY"
// (environment, safe mode, read-only, row limit) and "NOTES", and the footer
// with the test line and Test, Cancel, Save and Save and Connect. The title
// and the sections are built anew from its state on every render; the URL
// field is built once, so that typing in it keeps its focus and caret while
// the fields below follow what it holds.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/kit/ui_task.h"
#include "src/welcome/model.h"

class QGridLayout;
class QHBoxLayout;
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
  // Drops a stale test line, then builds the form and its footer.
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
  void render_title(QVBoxLayout* v);
  void render_general(QVBoxLayout* v);
  void render_database_type(QVBoxLayout* v);
  void render_server(QVBoxLayout* v);
  void render_safety(QVBoxLayout* v);
  void render_notes(QVBoxLayout* v);
  // A titled section holding `rows`, with a line between each two.
  void add_section(QVBoxLayout* v, const QString& title, const std::vector<QWidget*>& rows);
  // A row of a section, with its padding.
  QWidget* section_row(QGridLayout*& grid);
  QWidget* section_row(QHBoxLayout*& line);
  QWidget* password_row();
  kit::TextInput* group_input();
  QWidget* swatches();
  template <class Values, class KeyOf, class LabelOf, class Value, class OnPick>
  QWidget* options_row(const QString& title, const Values& values, KeyOf key_of, LabelOf label_of,
                       Value current, const char* prefix, OnPick on_pick);
  struct Toggle {
    const char* id;
    const char* text;
    bool FormState::*flag;
  };
  QWidget* toggles_row(const std::vector<Toggle>& toggles);
  void render_footer();
  kit::TextInput* edit(const char* id, const std::string& value, const QString& placeholder,
                       int width = 0);
  // A field's title over its input, and the line for its issue under it.
  void field(QGridLayout* g, int row, int col, const QString& name, QWidget* input,
             const char* issue_key, int span = 1);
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
  QWidget* head_ = nullptr;  // the title row, rebuilt
  QWidget* body_ = nullptr;  // the sections, rebuilt
  kit::TextInput* url_ = nullptr;
  // The URL field before its next change: its text and selection.
  QString url_before_;
  int url_sel_start_ = -1;
  int url_sel_length_ = 0;
  QWidget* footer_ = nullptr;
};

}  // namespace quarn::welcome
