// The window's one modal at a time, over the whole window: it builds the
// request's dialog (or hosts a view's), keeps its inputs, answers Enter and
// Escape, runs the continuation on confirm, and keeps failure messages that
// come while a question is open until it is answered.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/view_api/view_host.h"

namespace quarn::app {

class Workspace;

// The open modal: the inputs made for it (one per query parameter, one for
// a rename), one "SQL/raw" flag per query parameter, and the request.
struct ModalState {
  std::vector<QPointer<QLineEdit>> inputs;
  std::vector<bool> raw_flags;
  view_api::ModalRequest request;
};

class ModalHost : public QObject {
  Q_OBJECT
 public:
  // It draws on the workspace's modal layer and shows texts in its value
  // editor.
  explicit ModalHost(Workspace& workspace);

  void open(view_api::ModalRequest request);
  void confirm();
  void close();
  // Rebuilds the open modal from the state.
  void render();
  // Flips the "SQL/raw" switch of parameter i of the open prompt.
  void toggle_param_raw(size_t i);
  // Drops the open modal unrun, without the focus and redraw of a close.
  void drop();
  // The dialog of the open modal, null when none is drawn.
  QWidget* dialog() const;

  const std::optional<ModalState>& state() const { return modal_; }
  const std::vector<view_api::ModalRequest>& deferred_messages() const { return deferred_; }

 private:
  void finish(bool focus);

  Workspace& ws_;
  std::optional<ModalState> modal_;
  // Failure messages that came while a question was open; shown after it.
  std::vector<view_api::ModalRequest> deferred_;
  // The benchmark form's Table and Rows inputs, and why it refused Rows.
  std::optional<std::pair<QPointer<QLineEdit>, QPointer<QLineEdit>>> bench_inputs_;
  std::string bench_refusal_;
  bool layer_wired_ = false;
  QWidget* box_ = nullptr;
  // The hosted view last opened, compared only.
  const QObject* hosted_ = nullptr;
};

}  // namespace quarn::app
