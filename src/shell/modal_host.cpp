/*
 * Turns modal requests into dialogs on the workspace's modal layer and hands their answers back.
 * open() makes the inputs and stores them with the request; render() draws from that stored state,
 * so a flipped switch or a refused row count can redraw the prompt without losing typed text. An
 * ending prompt empties modal_ first and then goes through finish(), which takes the layer down
 * and opens the next waiting message. Input texts have to be read before finish(), because the
 * inputs may be destroyed with their dialog.
 */
#include "src/shell/modal_host.h"

#include <QApplication>
#include <QLineEdit>

#include "core/sql/quote.h"
#include "src/dialogs/export_dialog.h"
#include "src/kit/controls.h"
#include "src/kit/editor.h"
#include "src/shell/modal.h"
#include "src/shell/settings_view.h"
#include "src/shell/table_text.h"
#include "src/shell/workspace.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"
#include "src/view_api/rules.h"
#include "src/view_api/widgets.h"

namespace quarn::app {

namespace {

// While one of these is open, an Error waits in deferred_. The other kinds have no such
// protection: an Error that arrives during RenameTab or BenchmarkForm replaces it, and what was
// typed there is lost.
bool is_question(ModalKind k) { return k == ModalKind::Confirm || k == ModalKind::QueryParams; }

// For these kinds the request's own widget is the content: render() gives it no OK button and no
// MenuConfirm action, and confirm() leaves it open.
bool is_hosted(ModalKind k) { return k == ModalKind::View || k == ModalKind::ExportAll; }

kit::TextInput* prompt_input(const QString& id, const QString& text, const QString& placeholder) {
  auto* e = new kit::TextInput(id, placeholder);
  e->setText(text);
  return e;
}

}  // namespace

ModalHost::ModalHost(Workspace& workspace) : QObject(&workspace), ws_(workspace) {}

// Bypasses finish(), so messages waiting in deferred_ stay queued and none is opened here.
void ModalHost::drop() {
  modal_.reset();
  render();
}

void ModalHost::open(ModalRequest request) {
  // A failure message never pushes an open question away: it waits until
  // the question is answered.
  if (modal_ && is_question(modal_->request.kind) && request.kind == ModalKind::Error) {
    deferred_.push_back(std::move(request));
    return;
  }
  // A tab's export of every row: the dialog is made here, for the rows in
  // the order the tab shows them.
  if (request.kind == ModalKind::ExportAll && !request.view) {
    // Without a source that has an outcome the request is ignored, and a modal already open stays
    // as it is.
    if (!request.export_source || !request.export_source->outcome) return;
    auto* dialog = grid::export_dialog::export_dialog_new(*request.export_source);
    request.view = dialog;
    request.focus = dialog;
    request.width = static_cast<float>(dialog->preferred_width());
  }
  // The open modal's inputs and callbacks go with its dialog, unrun.
  ModalState state;
  state.request = std::move(request);
  bench_inputs_.reset();
  bench_refusal_.clear();
  const ModalRequest& r = state.request;
  const auto enter_confirms = [this](QLineEdit* e) {
    QPointer<QLineEdit> input = e;
    QObject::connect(e, &QLineEdit::returnPressed, this, [this, input] {
      // Only an input of the open prompt confirms it; a prompt that the
      // first Enter replaced is not confirmed by the same key.
      if (!modal_ || !input) return;
      for (const auto& mine : modal_->inputs) {
        if (mine == input) {
          confirm();
          return;
        }
      }
    });
  };
  switch (r.kind) {
    case ModalKind::QueryParams:
      for (size_t i = 0; i < r.params.size(); ++i) {
        auto* e = prompt_input(widgets::element_id("m-param", i),
                               QString::fromStdString(r.params[i].value), "value");
        state.inputs.push_back(e);
        state.raw_flags.push_back(r.params[i].raw);
      }
      break;
    case ModalKind::RenameTab: {
      // For a rename, request.view is the tab being renamed and not content to host. If it is no
      // tab view, the input starts empty.
      const view_api::TabView* renamed = view_api::tab_view_of(r.view.data());
      auto* e = prompt_input("m-rename", renamed != nullptr ? renamed->look().title : QString(),
                             QString());
      e->selectAll();
      state.inputs.push_back(e);
      break;
    }
    case ModalKind::BenchmarkForm: {
      // The largest table of the active connection's cached catalog, a later
      // one winning a tie; views are skipped.
      std::string table;
      if (const OpenConnection* c = ws_.active_connection(); c != nullptr && c->objects) {
        const core::session::TableInfo* best = nullptr;
        for (const auto& t : c->objects->tables) {
          if (t.kind != core::session::ObjectKind::Table) continue;
          if (best == nullptr || t.rows >= best->rows) best = &t;
        }
        if (best != nullptr) {
          const core::Driver dialect = c->config.driver;
          table = typed_text_of_table(
              dialect, core::sql::table_ref_of_label(dialect, c->objects->database, best->name));
        }
      }
      auto* t = prompt_input("m-bench-table", QString::fromStdString(table), "db.table");
      auto* n = prompt_input("m-bench-rows", "1000000", QString());
      // Kept apart from state.inputs, so enter_confirms is not attached to these two; the form is
      // confirmed by its button or the dialog's MenuConfirm action.
      bench_inputs_ = std::make_pair(QPointer<QLineEdit>(t), QPointer<QLineEdit>(n));
      break;
    }
    case ModalKind::TextView:
    case ModalKind::ValueViewer:
      ws_.value_editor()->setText(
          QString::fromStdString(r.pretty_json ? pretty_json_or_text(r.text, false) : r.text));
      break;
    default:
      break;
  }
  for (const auto& e : state.inputs) enter_confirms(e);
  // Inputs made here but not yet in a dialog belong to the workspace until
  // the dialog takes them.
  for (const auto& e : state.inputs) e->setParent(&ws_);
  if (bench_inputs_) {
    bench_inputs_->first->setParent(&ws_);
    bench_inputs_->second->setParent(&ws_);
  }
  modal_ = std::move(state);
  // A hosted view that goes (a prompt answered) takes its dialog with it.
  if (is_hosted(modal_->request.kind) && modal_->request.view) {
    QObject* hosted = modal_->request.view.data();
    // The raw address serves only as an identity: destroyed() is emitted from the QObject
    // destructor, when the widget can no longer be used. A later hosted view overwrites hosted_,
    // so the late end of an earlier one does not match and cannot close the modal that followed
    // it.
    hosted_ = hosted;
    QObject::connect(hosted, &QObject::destroyed, this, [this, hosted] {
      if (modal_ && is_hosted(modal_->request.kind) && hosted_ == hosted) close();
    });
  }
  render();
  // The focus: the view's own, the first input, the Table input, or the
  // dialog.
  const ModalRequest& now = modal_->request;
  QWidget* focus = ws_.modal_layer()->content();
  if (is_hosted(now.kind)) {
    focus = now.focus ? now.focus.data() : now.view.data();
  } else if (now.kind == ModalKind::BenchmarkForm && bench_inputs_) {
    focus = bench_inputs_->first;
  } else if (!modal_->inputs.empty() && modal_->inputs[0]) {
    focus = modal_->inputs[0];
  }
  if (focus != nullptr) focus->setFocus(Qt::OtherFocusReason);
}

QWidget* ModalHost::dialog() const {
  return modal_ && ws_.modal_open() ? ws_.modal_layer()->content() : nullptr;
}

void ModalHost::render() {
  // The text viewer's editor lives as long as the workspace.
  if (ws_.has_value_editor() && ws_.value_editor()->parentWidget() != &ws_) {
    ws_.value_editor()->hide();
    ws_.value_editor()->setParent(&ws_);
  }
  if (!modal_ || (modal_->request.kind == ModalKind::BenchmarkForm && !bench_inputs_)) {
    // A form without its inputs draws nothing; its state stays until closed.
    if (ws_.modal_open()) ws_.modal_layer()->close();
    return;
  }
  // The layer outlives the single dialogs, so its signal is connected once. A connection per
  // render would call close() several times for one press, and the second call would dismiss the
  // deferred message that the first had just opened.
  if (!layer_wired_) {
    layer_wired_ = true;
    QObject::connect(ws_.modal_layer(), &kit::ModalLayer::backdrop_pressed, this,
                     [this] { close(); });
  }
  // Taken before the old dialog is replaced, through a QPointer because the focused widget may be
  // destroyed with it. Focus outside the layer is not moved here.
  QPointer<QWidget> had_focus = QApplication::focusWidget();
  const bool focus_inside = had_focus && ws_.modal_layer()->isAncestorOf(had_focus);
  ModalState& m = *modal_;
  const ModalRequest& r = m.request;
  const theme::Ui& ui = theme::ui_global();
  ws_.modal_layer()->setObjectName("modal-layer");
  // The alpha is cut to a whole number: 0.55 * 255 = 140.25 gives 140 for a dark theme, 0.30 * 255
  // = 76.5 gives 76 for a light one.
  ws_.modal_layer()->set_dim(QColor(0, 0, 0, static_cast<int>((ui.is_dark ? 0.55 : 0.30) * 255)));

  ModalDialog* dialog = nullptr;
  if (is_hosted(r.kind)) {
    dialog = view_frame(r.view);
    ws_.modal_layer()->open(dialog, static_cast<int>(r.width), 0.94, 0.92);
  } else {
    ModalFrame f;
    switch (r.kind) {
      case ModalKind::Confirm:
        f.title = QString::fromStdString(r.title);
        f.body = confirm_body(r.message, r.sql);
        f.ok_label = QString::fromStdString(r.ok_label);
        f.width = 520;
        f.danger = r.danger;
        break;
      case ModalKind::QueryParams: {
        f.title = "Query parameters";
        std::vector<QString> names;
        std::vector<QLineEdit*> inputs;
        for (size_t i = 0; i < r.params.size() && i < m.inputs.size(); ++i) {
          if (!m.inputs[i]) break;
          names.push_back(QString::fromStdString(r.params[i].name));
          inputs.push_back(m.inputs[i]);
        }
        f.body = query_params_body(names, inputs, m.raw_flags,
                                   [this](size_t i) { toggle_param_raw(i); });
        f.ok_label = "Run";
        f.width = 460;
        break;
      }
      case ModalKind::TextView:
      case ModalKind::ValueViewer:
        f.title = QString::fromStdString(r.title);
        f.body = text_view_body(ws_.value_editor(), ui.zoom);
        f.width = 760;
        break;
      case ModalKind::Error:
        f.title = QString::fromStdString(r.title);
        f.body = error_body(r.message);
        f.width = 560;
        break;
      case ModalKind::BenchmarkForm:
        f.title = "Run Benchmark";
        f.body = bench_form_body(bench_inputs_->first, bench_inputs_->second, bench_refusal_);
        f.ok_label = "Start";
        f.width = 480;
        break;
      case ModalKind::BenchmarkResults:
        f.title = "Benchmark results";
        f.body = bench_results_body(r.bench);
        f.width = 600;
        break;
      case ModalKind::Settings:
        f.title = "Settings";
        f.body = settings_view_new(ws_, nullptr);
        f.width = 780;
        break;
      case ModalKind::RenameTab:
        f.title = "Rename query tab";
        if (!m.inputs.empty() && m.inputs[0]) f.body = rename_body(m.inputs[0]);
        f.ok_label = "Rename";
        f.width = 380;
        break;
      default:
        break;
    }
    const int width = f.width;
    dialog = modal_frame(
        std::move(f), [this] { close(); }, [this] { confirm(); });
    // Also set for kinds without an OK label, such as Error or Settings: confirm() reaches its
    // default case there and simply closes them.
    keys::on_action(dialog, Action::MenuConfirm, [this] { confirm(); });
    ws_.modal_layer()->open(dialog, width);
  }
  keys::set_key_context(dialog, keys::kOverlay);
  keys::on_action(dialog, Action::MenuCancel, [this] { close(); });
  box_ = dialog;
  if (focus_inside) {
    if (had_focus && dialog->isAncestorOf(had_focus)) {
      had_focus->setFocus(Qt::OtherFocusReason);
    } else {
      dialog->setFocus(Qt::OtherFocusReason);
    }
  }
}

// The flag is held twice, in raw_flags, which the dialog is built from and confirm() reads, and in
// request.params; both are flipped to keep them equal. An index out of range changes nothing but
// still redraws.
void ModalHost::toggle_param_raw(size_t i) {
  if (!modal_) return;
  if (i < modal_->raw_flags.size()) modal_->raw_flags[i] = !modal_->raw_flags[i];
  if (modal_->request.kind == ModalKind::QueryParams && i < modal_->request.params.size()) {
    modal_->request.params[i].raw = !modal_->request.params[i].raw;
  }
  render();
  // Typing goes on in the row whose switch was clicked.
  if (i < modal_->inputs.size() && modal_->inputs[i])
    modal_->inputs[i]->setFocus(Qt::OtherFocusReason);
}

// Runs with modal_ already empty, so render() closes the layer. Waiting messages come out oldest
// first, one per call: with A and B queued, this opens A, and closing A opens B. On that path the
// early return skips both the tab focus and the workspace redraw, which then happen once the last
// message is closed.
void ModalHost::finish(bool focus) {
  bench_inputs_.reset();
  bench_refusal_.clear();
  render();
  box_ = nullptr;
  if (!deferred_.empty() && !modal_) {
    ModalRequest next = std::move(deferred_.front());
    deferred_.erase(deferred_.begin());
    open(std::move(next));
    return;
  }
  if (focus) ws_.focus_active_tab();
  ws_.render();
}

void ModalHost::confirm() {
  if (!modal_) return;
  if (modal_->request.kind == ModalKind::BenchmarkForm && bench_inputs_) {
    // A Rows text that is no number is refused in the form; it never turns
    // into a run the person did not ask for.
    const QPointer<QLineEdit> rows_input = bench_inputs_->second;
    // Checked before the state is moved out of modal_, so a refusal leaves the prompt and its
    // inputs open and only redraws them with the reason.
    if (!bench_rows_from_text(rows_input ? rows_input->text().toStdString() : "")) {
      bench_refusal_ = kBenchRowsRefused;
      render();
      if (rows_input) {
        rows_input->setFocus(Qt::OtherFocusReason);
        rows_input->selectAll();
      }
      return;
    }
  }
  ModalState state = std::move(*modal_);
  modal_.reset();
  const ModalRequest& r = state.request;
  switch (r.kind) {
    case ModalKind::Confirm:
      // The old dialog goes first. Were on_ok to open a modal before finish(), finish() would
      // redraw that one, clear its benchmark inputs and move the focus to the tab.
      finish(true);
      if (r.on_ok) r.on_ok();
      return;
    case ModalKind::QueryParams: {
      std::vector<QueryParamValue> values;
      // Values are copied out while the inputs still exist; an input that is gone yields an empty
      // text, so the later parameters keep their places.
      const size_t n = std::min({r.params.size(), state.inputs.size(), state.raw_flags.size()});
      for (size_t i = 0; i < n; ++i) {
        values.push_back(QueryParamValue{
            r.params[i].name, state.inputs[i] ? state.inputs[i]->text().toStdString() : "",
            state.raw_flags[i]});
      }
      finish(true);
      if (r.on_run) r.on_run(std::move(values));
      return;
    }
    case ModalKind::RenameTab: {
      // A blank name keeps the old title.
      view_api::TabView* renamed = view_api::tab_view_of(r.view.data());
      if (!state.inputs.empty() && state.inputs[0] && renamed != nullptr) {
        if (auto t = renamed_title(state.inputs[0]->text().toStdString())) {
          renamed->rename(QString::fromStdString(*t));
        }
      }
      finish(true);
      return;
    }
    case ModalKind::BenchmarkForm: {
      if (!bench_inputs_) {
        finish(true);
        return;
      }
      const std::string table =
          bench_inputs_->first ? bench_inputs_->first->text().toStdString() : "";
      const uint64_t rows =
          bench_rows_from_text(bench_inputs_->second ? bench_inputs_->second->text().toStdString()
                                                     : "")
              .value_or(1'000'000);
      // Both texts are already copied, since finish() resets bench_inputs_. Passing false leaves
      // the old tab unfocused, as open_select_tab() comes next.
      finish(false);
      ws_.open_select_tab(table, rows);
      return;
    }
    case ModalKind::View:
    case ModalKind::ExportAll:
      // The hosted view handles its own keys; the modal stays.
      modal_ = std::move(state);
      return;
    default:
      finish(true);
      return;
  }
}

// Also reached from the hosted view's destroyed handler. Emptying modal_ before finish() makes
// that handler do nothing if closing the layer is what destroys the view, so close() is not
// entered again.
void ModalHost::close() {
  modal_.reset();
  finish(true);
}

}  // namespace quarn::app
