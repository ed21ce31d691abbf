// The workspace's modal layer: one modal at a time, inside the main window.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "src/app.h"
#include "src/app_render/rules.h"
#include "src/app_render/settings_view.h"
#include "src/app_render/stand_in.h"
#include "src/keys.h"
#include "src/kit/editor.h"
#include "src/kit/theme.h"
#include "src/query/query_tab.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"

namespace quarn::app {

using theme::PaletteToken;

namespace {

// The modal field holds the one open request and its input state; render_modal builds a box from
// it, or closes the layer when it is empty. open_modal fills the field, while close_modal and
// confirm_modal empty it and go through finish_modal, except that a hosted view survives a
// confirm. finish_modal redraws, then shows the next deferred message or hands back the focus.
// Answers are read from the box's own widgets, so they have to be collected before the redraw.
QString css(PaletteToken t) { return theme::ui_global().qcolor(t).name(QColor::HexArgb); }

QLabel* title_label(const std::string& text, QWidget* parent) {
  auto* l = new QLabel(QString::fromStdString(text), parent);
  l->setObjectName("m-title");
  l->setFont(kit::ui_font(15, 600));
  l->setStyleSheet("color: " + css(PaletteToken::Text) + ";");
  return l;
}

// Mouse selection lets the user copy the text of a message.
QLabel* body_label(const std::string& text, QWidget* parent) {
  auto* l = new QLabel(QString::fromStdString(text), parent);
  l->setObjectName("m-message");
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->setStyleSheet("color: " + css(PaletteToken::TextMuted) + ";");
  return l;
}

QLineEdit* modal_input(const QString& id, const QString& text, const QString& placeholder,
                       QWidget* parent) {
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(id);
  e->setPlaceholderText(placeholder);
  // The colours are written into the style sheet as they are now; a later change of theme does not
  // alter this field's sheet.
  e->setStyleSheet(
      QString("QLineEdit { color: %1; background: %2; border: 1px solid %3;"
              " border-radius: 6px; padding: 5px 8px; }")
          .arg(css(PaletteToken::Text), css(PaletteToken::BgApp), css(PaletteToken::Border)));
  return e;
}

// Decides the OK button, the MenuConfirm action and the wording Cancel or Close together, so the
// keyboard and the buttons offer the same choice.
bool shows_confirm(ModalKind k) {
  return k == ModalKind::Confirm || k == ModalKind::QueryParams || k == ModalKind::BenchmarkForm ||
         k == ModalKind::RenameTab;
}

// Narrower than shows_confirm: a message waits behind these two kinds but replaces a rename or
// benchmark form.
bool is_question(ModalKind k) { return k == ModalKind::Confirm || k == ModalKind::QueryParams; }

}  // namespace

// Apart from that case the new request replaces the open modal at once, and the callbacks of the
// replaced one are not run.
void Workspace::open_modal(ModalRequest request) {
  // A failure message never pushes an open question away: it waits until
  // the question is answered.
  if (modal && is_question(modal->request.kind) && request.kind == ModalKind::Message) {
    deferred_messages.push_back(std::move(request));
    return;
  }
  ModalState state;
  state.request = std::move(request);
  modal = std::move(state);
  bench_inputs_.reset();
  render_modal();
}

void Workspace::render_modal() {
  // The text viewer's editor lives as long as the workspace.
  if (value_editor_->parentWidget() != this) {
    // A Qt parent deletes its children, so the editor has to leave the old box before that box
    // goes; the next text viewer needs it again.
    value_editor_->hide();
    value_editor_->setParent(this);
  }
  if (!modal) {
    if (modal_layer_->is_open()) modal_layer_->close();
    modal_box_ = nullptr;
    return;
  }
  // Both references point into the modal field, which therefore must not be reset or replaced
  // until the box is built.
  ModalState& m = *modal;
  const ModalRequest& r = m.request;
  auto* box = new QWidget;
  // The number is the kind's enum value, so a Confirm box is named "modal-0".
  box->setObjectName(QString("modal-%1").arg(static_cast<int>(r.kind)));
  box->setFocusPolicy(Qt::StrongFocus);
  keys::set_key_context(box, keys::kOverlay);
  keys::on_action(box, Action::MenuCancel, [this] { close_modal(); });
  if (shows_confirm(r.kind)) keys::on_action(box, Action::MenuConfirm, [this] { confirm_modal(); });
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(20, 18, 20, 18);
  v->setSpacing(12);
  QWidget* focus = box;
  int width = 480;
  std::string confirm_label = "OK";
  const auto enter_confirms = [this](QLineEdit* e) {
    QObject::connect(e, &QLineEdit::returnPressed, this, [this] { confirm_modal(); });
  };
  switch (r.kind) {
    case ModalKind::Confirm:
      v->addWidget(title_label(r.title, box));
      v->addWidget(body_label(r.message, box));
      confirm_label = r.confirm_label;
      break;
    case ModalKind::QueryParams: {
      v->addWidget(title_label("Query parameters", box));
      v->addWidget(body_label(
          "Values are quoted as strings unless SQL/raw is on. Remembered per name.", box));
      for (size_t i = 0; i < r.params.size(); ++i) {
        auto* row = new QHBoxLayout;
        auto* name = new QLabel(QString::fromStdString(r.params[i].name), box);
        name->setStyleSheet("color: " + css(PaletteToken::Text) + ";");
        name->setMinimumWidth(100);
        auto* input = modal_input(QString("m-param-%1").arg(i),
                                  QString::fromStdString(r.params[i].value), "value", box);
        enter_confirms(input);
        auto* raw = new QPushButton("SQL/raw", box);
        raw->setObjectName(QString("m-raw-%1").arg(i));
        raw->setCheckable(true);
        raw->setChecked(r.params[i].raw);
        QObject::connect(raw, &QPushButton::toggled, this, [this, i](bool on) {
          // The handler keeps an index instead of a reference, as the modal may be gone or
          // replaced by the time it runs.
          if (modal && i < modal->raw.size()) modal->raw[i] = on;
        });
        row->addWidget(name);
        row->addWidget(input, 1);
        row->addWidget(raw);
        v->addLayout(row);
        // inputs and raw grow in step with params, because confirm_modal matches the three by
        // index.
        m.inputs.push_back(input);
        m.raw.push_back(r.params[i].raw);
        if (i == 0) focus = input;
      }
      confirm_label = "Run";
      break;
    }
    case ModalKind::TextViewer:
      v->addWidget(title_label(r.title, box));
      value_editor_->setText(
          QString::fromStdString(r.json ? pretty_json_or_text(r.message, false) : r.message));
      value_editor_->setParent(box);
      value_editor_->setMinimumHeight(320);
      value_editor_->show();
      v->addWidget(value_editor_, 1);
      width = 720;
      break;
    case ModalKind::Message:
      v->addWidget(title_label(r.title, box));
      v->addWidget(body_label(r.message, box));
      break;
    case ModalKind::BenchmarkForm: {
      v->addWidget(title_label("Run Benchmark", box));
      std::string table;
      if (const OpenConnection* c = active_connection(); c != nullptr && c->objects) {
        const core::session::TableInfo* best = nullptr;
        for (const auto& t : c->objects->tables) {
          if (t.kind != core::session::ObjectKind::Table) continue;
          // Prefills the table with the most rows, the later one on a tie: 200, 900 and 900 pick
          // the third. Without a connection or listed objects the field starts empty.
          if (best == nullptr || t.rows >= best->rows) best = &t;
        }
        if (best != nullptr) table = c->objects->database + "." + best->name;
      }
      auto* tl = new QLabel("Table", box);
      auto* ti = modal_input("m-bench-table", QString::fromStdString(table), "db.table", box);
      auto* rl = new QLabel("Rows (N)", box);
      auto* ri = modal_input("m-bench-rows", "1000000", "", box);
      for (QLabel* l : {tl, rl}) l->setStyleSheet("color: " + css(PaletteToken::TextMuted) + ";");
      v->addWidget(tl);
      v->addWidget(ti);
      v->addWidget(rl);
      v->addWidget(ri);
      // These pointers turn null when the fields are destroyed, and confirm_modal reads a null one
      // as empty text.
      bench_inputs_ = std::make_pair(QPointer<QLineEdit>(ti), QPointer<QLineEdit>(ri));
      focus = ti;
      confirm_label = "Run";
      break;
    }
    case ModalKind::BenchmarkResults:
      v->addWidget(title_label("Benchmark results", box));
      v->addWidget(body_label(pretty_json_or_text(r.bench_record, false), box));
      break;
    case ModalKind::Settings: {
      v->addWidget(title_label("Settings", box));
      v->addWidget(settings_view_new(*this, box));
      width = 640;
      break;
    }
    case ModalKind::RenameTab: {
      v->addWidget(title_label("Rename query tab", box));
      auto* input = modal_input("m-rename", r.tab ? r.tab->title() : QString(), "", box);
      enter_confirms(input);
      input->selectAll();
      v->addWidget(input);
      m.inputs.push_back(input);
      focus = input;
      confirm_label = "Rename";
      break;
    }
    case ModalKind::View:
      if (r.view) {
        // A hosted view fills the box to its edges. If it was destroyed after the request was
        // made, this part is skipped and the box itself takes the focus.
        v->setContentsMargins(0, 0, 0, 0);
        r.view->setParent(box);
        r.view->show();
        v->addWidget(r.view, 1);
        focus = r.focus ? r.focus.data() : r.view.data();
      }
      width = static_cast<int>(r.width);
      break;
  }
  // A hosted view gets no button row, but the box's MenuCancel action still closes it.
  if (r.kind != ModalKind::View) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(shows_confirm(r.kind) ? "Cancel" : "Close", box);
    cancel->setObjectName("m-cancel");
    cancel->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: 1px "
                                  "solid %2; border-radius: 6px; padding: 6px 12px; }")
                              .arg(css(PaletteToken::Text), css(PaletteToken::Border)));
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { close_modal(); });
    row->addWidget(cancel);
    if (shows_confirm(r.kind)) {
      auto* ok = new QPushButton(QString::fromStdString(confirm_label), box);
      ok->setObjectName("m-ok");
      ok->setStyleSheet(
          QString("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                  " padding: 6px 12px; }")
              .arg(css(r.danger ? PaletteToken::Danger : PaletteToken::Accent)));
      QObject::connect(ok, &QPushButton::clicked, this, [this] { confirm_modal(); });
      row->addWidget(ok);
    }
    v->addLayout(row);
  }
  modal_box_ = box;
  modal_layer_->open(box, width);
  // Focus comes last: until the layer has taken the box, it is a parentless widget outside the
  // window.
  focus->setFocus(Qt::OtherFocusReason);
}

// Callers empty the modal field first, so that render_modal closes the layer here.
void Workspace::finish_modal(bool focus) {
  bench_inputs_.reset();
  render_modal();
  if (!deferred_messages.empty() && !modal) {
    // The message leaves the queue before it is opened. One is shown per call and closing it leads
    // back here, so three waiting messages appear one by one in the order they arrived. Focus and
    // render are left until the queue is empty.
    ModalRequest next = std::move(deferred_messages.front());
    deferred_messages.erase(deferred_messages.begin());
    open_modal(std::move(next));
    return;
  }
  if (focus) focus_active_tab();
  render();
}

void Workspace::confirm_modal() {
  if (!modal) return;
  // The state moves into a local, which keeps the request's callbacks and input pointers alive
  // after the field is reset, even if a callback opens another modal.
  ModalState state = std::move(*modal);
  modal.reset();
  const ModalRequest& r = state.request;
  switch (r.kind) {
    case ModalKind::Confirm:
      // The old modal is finished before the callback runs; in the other order, a modal opened by
      // the callback would be redrawn and lose the focus to the tab.
      finish_modal(true);
      if (r.on_confirm) r.on_confirm();
      return;
    case ModalKind::QueryParams: {
      std::vector<ParamValue> values;
      // The smallest of the three sizes bounds the loop, so no index runs past a shorter list.
      const size_t n = std::min({r.params.size(), state.inputs.size(), state.raw.size()});
      for (size_t i = 0; i < n; ++i) {
        values.push_back(ParamValue{r.params[i].name,
                                    state.inputs[i] ? state.inputs[i]->text().toStdString() : "",
                                    state.raw[i]});
      }
      finish_modal(true);
      if (r.on_submit) r.on_submit(std::move(values));
      return;
    }
    case ModalKind::RenameTab:
      if (!state.inputs.empty() && state.inputs[0] && r.tab) {
        // When renamed_title returns nothing, the tab keeps its title and the modal closes all the
        // same.
        if (auto t = renamed_title(state.inputs[0]->text().toStdString())) {
          r.tab->set_title(QString::fromStdString(*t));
        }
      }
      finish_modal(true);
      return;
    case ModalKind::BenchmarkForm: {
      if (!bench_inputs_) {
        finish_modal(true);
        return;
      }
      // Both fields are read before finish_modal, which drops bench_inputs_.
      const std::string table =
          bench_inputs_->first ? bench_inputs_->first->text().toStdString() : "";
      const uint64_t rows = bench_rows_from_text(
          bench_inputs_->second ? bench_inputs_->second->text().toStdString() : "");
      // The focus is not handed back to the present tab, since a select tab is opened next.
      finish_modal(false);
      open_select_tab(table, rows);
      return;
    }
    case ModalKind::View:
      // The hosted view handles its own keys; the modal stays.
      modal = std::move(state);
      return;
    default:
      // The remaining kinds carry no answer, so confirming them just closes them.
      finish_modal(true);
      return;
  }
}

// Cancelling drops the request with its callbacks unrun and the typed values unread.
void Workspace::close_modal() {
  modal.reset();
  finish_modal(true);
}

}  // namespace quarn::app
