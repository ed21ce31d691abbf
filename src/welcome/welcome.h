// The connection manager: the list of saved connections (groups, colours,
// favourites, search, multi-select and bulk actions, drag onto groups, a menu
// per row), the overview page, the password prompt, export and import through
// a file dialog, the group page (rename, colour, remove), and the connection
// form with its test. It asks its owner to open a connection by emitting
// `connect_requested`; the owner reports back with mark_connecting,
// mark_connected, mark_failed and mark_disconnected.
//
// The list, the overview, the form and the group page are classes of their
// own (welcome_*.h); this one owns them, reads the store for them on every
// render and switches between them. An edit of the form changes nothing the
// others show until it is saved: the form renders itself alone. The prompt,
// the delete confirmation and the export and import pages are small enough
// to stay here.
#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/store.h"
#include "src/kit/menu.h"
#include "src/kit/self_drawn.h"
#include "src/kit/ui_task.h"
#include "src/welcome/model.h"
#include "src/welcome/welcome_list.h"

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace quarn::kit {
class TextInput;
}

namespace quarn::welcome {

class OverviewPage;
class FormPage;
class GroupPage;

class Welcome : public kit::SelfDrawn<QWidget>, private ListHost {
  Q_OBJECT
 public:
  explicit Welcome(std::shared_ptr<ConnectionStore> store, QWidget* parent = nullptr);
  ~Welcome() override;

  // State the owner writes.
  std::optional<std::string> connecting_id;
  std::optional<std::string> connect_error;
  std::set<std::string> connected_ids;

  // Loads a saved connection (none: a fresh one) into the form and shows it.
  void open_connection_form(const std::optional<ConnectionConfig>& saved) override;
  void open_overview() override;
  // Shows the import page; with a path, reads that file and shows what an
  // import would do (nothing is written before Import is clicked).
  void open_import(const QString& path = {}) override;
  // Writes the export page's choice to `path` (what its file dialog calls).
  void export_to(const QString& path);
  // The file dialog of the export or import page while it is open.
  QFileDialog* file_dialog() const {
    return file_dialog_ && file_dialog_->isVisible() ? file_dialog_.data() : nullptr;
  }
  // The page that renames a group, gives it a colour or removes it.
  void open_group_editor(const std::string& name) override;
  void open_export() override;
  void mark_connecting(const std::string& id);
  void mark_connected(const std::string& id);
  // After a failed connect: "<name>: <message>".
  void mark_failed(const std::string& id, const std::string& message);
  void mark_disconnected(const std::string& id);
  // Opens with the known password, or asks for it first.
  void connect_or_ask_password(const ConnectionConfig& c) override;
  // The entries of a connection row's menu (right click): connect, edit,
  // duplicate, favourite, activate or deactivate, delete.
  std::vector<kit::MenuEntry> row_menu(const std::string& id);

  const Selection& selection() const;
  const ListQuery& query() const;
  const FormState& form() const;
  // Brings the view in line with the store and its own state.
  void render() override;

 signals:
  void connect_requested(const quarn::welcome::ConnectRequest& request);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // Nothing it paints shows its focus: the base class would repaint the
  // whole manager each time it takes or loses it.
  void focusInEvent(QFocusEvent*) override {}
  void focusOutEvent(QFocusEvent*) override {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class OverviewPage;
  friend class FormPage;
  friend class GroupPage;

  // What the pages share: the store, and the connections and groups as the
  // last render read them (the store's own lists, not copies).
  ConnectionStore& store() const override { return *store_; }
  const std::vector<ConnectionConfig>& connections() const { return *connections_; }
  const std::vector<Group>& groups() const { return *groups_; }
  const ConnectionStore::Connections& connection_list() const override { return connections_; }
  const ConnectionStore::Groups& group_list() const override { return groups_; }
  bool connected(const std::string& id) const override { return connected_ids.count(id) != 0; }
  bool connecting(const std::string& id) const override {
    return connecting_id && *connecting_id == id;
  }
  QWidget* key_widget() override { return this; }
  bool rendering() const { return rendering_; }
  // The store is still reading its document: there is nothing to list yet.
  bool loading() const override { return loading_; }
  void finish_loading();
  // A notice over the top of the pages: an error stays until it is closed or
  // the form is edited; any other goes after a few seconds too.
  void set_notice(std::string text, bool error) override;
  // A password the credential store did not take: the notice, and a toast
  // too when the window is leaving for the workspace, where the notice is
  // not seen.
  void tell_password_problem(const std::string& text, bool leaving);
  void dismiss_notice();
  // The list's selection follows the connection the form shows (none: a new
  // one).
  void form_shows(const std::string& id);
  bool form_shown() const override;
  void request_connect(const ConnectRequest& request) { emit connect_requested(request); }

  void build_notice_bar();
  // A page beside the list, added to the stack with the margins all of them
  // share.
  QVBoxLayout* side_page(const char* name, QWidget*& page);
  void build_prompt_page();
  void build_delete_page();
  void build_export_page();
  void build_import_page();
  void render_notice();
  void place_notice();
  void submit_password();
  void confirm_delete();
  void cancel_delete();
  void show_row_menu(const std::string& id, const QPoint& at) override;
  void ask_delete(std::vector<std::string> ids) override;
  void show_page(QWidget* page);
  // A bulk edit touched the connection the form shows: it is read again.
  void reload_form_if_shown(const std::vector<std::string>& ids) override;
  void run_import(bool confirm);
  void choose_import_file() override;
  QFileDialog* new_file_dialog(const QString& id, const QString& title,
                               QFileDialog::AcceptMode mode);

  std::shared_ptr<ConnectionStore> store_;
  ConnectionStore::Connections connections_ =
      std::make_shared<const std::vector<ConnectionConfig>>();
  ConnectionStore::Groups groups_ = std::make_shared<const std::vector<Group>>();
  std::optional<std::string> notice_;
  bool notice_error_ = false;
  QTimer notice_timer_;
  std::optional<ConnectionConfig> prompt_for_;
  // Passwords typed into the prompt, kept once the connect succeeded.
  std::map<std::string, std::pair<ConnectionConfig, std::string>> typed_passwords_;
  std::vector<std::string> delete_ids_;
  std::optional<ImportPlan> import_plan_;
  std::vector<std::string> export_ids_;
  bool rendering_ = false;
  bool loading_ = false;
  QTimer load_timer_;

  // The pages, and the widgets of those the manager keeps itself.
  ListPanel* list_ = nullptr;
  QWidget* right_ = nullptr;  // the pages, with the notice floating over them
  QStackedWidget* pages_ = nullptr;
  OverviewPage* overview_ = nullptr;
  FormPage& form_page() const;
  FormPage* form_page_ = nullptr;
  GroupPage* group_page_ = nullptr;
  QWidget* notice_bar_ = nullptr;
  QLabel* notice_label_ = nullptr;
  QWidget* prompt_page_ = nullptr;
  QWidget* delete_page_ = nullptr;
  QWidget* export_page_ = nullptr;
  QWidget* import_page_ = nullptr;
  QLabel* delete_label_ = nullptr;
  QLabel* prompt_label_ = nullptr;
  kit::TextInput* prompt_input_ = nullptr;
  QWidget* prompt_save_ = nullptr;
  QWidget* export_pw_ = nullptr;
  QLabel* export_warning_ = nullptr;
  QLabel* export_status_ = nullptr;
  QLabel* import_file_ = nullptr;
  QString import_path_;
  QPointer<QFileDialog> file_dialog_;
  QPointer<QFileDialog> import_dialog_;
  QPointer<QFileDialog> export_dialog_;
  QLabel* import_report_ = nullptr;
  QWidget* import_confirm_ = nullptr;
  QWidget* import_choose_ = nullptr;
  QWidget* import_cancel_ = nullptr;
  // Reading a file or writing an import, off the UI thread.
  kit::UiTask import_task_;
  QTimer import_progress_timer_;
  bool importing_ = false;
  // Last uses being written, off the UI thread.
  std::vector<kit::UiTask> last_use_tasks_;
  // The lists were just taken off the UI thread: the next render uses them.
  bool lists_fresh_ = false;
};

}  // namespace quarn::welcome
