// The page that edits one connection: the URL to paste, the driver, the
// server fields, colour, environment, options and notes, and the footer with
// the test line and Test, Cancel, Save and Save and Connect. It is built anew
// from its state on every render.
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
class QVBoxLayout;

namespace quarn::kit {
class TextInput;
}

namespace quarn::welcome {

class Welcome;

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
  void render_title(QVBoxLayout* v);
  void render_url(QVBoxLayout* v);
  void render_driver_tiles(QVBoxLayout* v);
  void render_fields(QVBoxLayout* v);
  QWidget* password_row();
  kit::TextInput* group_input();
  void render_swatches(QVBoxLayout* v);
  void render_choices(QVBoxLayout* v);
  template <class Values, class KeyOf, class LabelOf, class Value, class OnPick>
  void add_options(QVBoxLayout* v, const QString& title, const Values& values, KeyOf key_of,
                   LabelOf label_of, Value current, const char* prefix, OnPick on_pick);
  void render_toggles(QVBoxLayout* v);
  void render_notes(QVBoxLayout* v);
  void render_footer();
  kit::TextInput* edit(const char* id, const std::string& value, const QString& placeholder,
                       int width = 0);
  // A field's title over its input, and its issue under it.
  void field(QGridLayout* g, int row, int col, const QString& name, QWidget* input,
             const char* issue_key, int span = 1);
  const FieldIssue* issue_of(const char* field) const;
  void changed_from_inputs();
  // A test line that no longer describes what the form holds goes away.
  void drop_stale_test();
  void test_clicked();
  void save(bool then_connect);

  Welcome& owner_;
  FormState form_;
  bool open_ = false;
  bool password_known_ = false;  // a password was stored when the form opened
  std::vector<FieldIssue> issues_;
  std::string notice_;
  std::string test_text_;
  bool test_ok_ = false;
  bool testing_ = false;
  // What the shown test line was about: the settings and the password.
  std::optional<std::pair<ConnectionConfig, std::string>> tested_;
  kit::UiTask test_task_;

  QWidget* box_ = nullptr;
  QWidget* footer_ = nullptr;
};

}  // namespace quarn::welcome
