// What the workspace's modal layer is built of: the shared dialog frame
// (header, body, footer with "m-cancel" and "m-ok", the danger strip), the
// frame of a hosted view, and the bodies of the kinds.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/perf.h"

class QLineEdit;

namespace quarn::kit {
class CodeEditor;
}

namespace quarn::app {

// The dialog "modal": its own rounded surface in "bg.elevated", a border in
// "border.strong" (the "danger" colour at 70% when `danger`), and with
// `danger` a 3 px strip along its top.
class ModalDialog : public QWidget {
  Q_OBJECT
 public:
  ModalDialog(bool danger, QWidget* parent = nullptr);
  bool danger() const { return danger_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  bool danger_;
};

struct ModalFrame {
  QString title;
  QWidget* body = nullptr;
  std::optional<QString> ok_label;  // none: one "Close" button
  int width = 480;
  bool danger = false;
};

// The shared frame around a kind's body. The buttons run `on_cancel` and
// `on_ok`; the caller registers the keys.
ModalDialog* modal_frame(ModalFrame frame, std::function<void()> on_cancel,
                         std::function<void()> on_ok);
// The box around a hosted view: no header, no footer.
ModalDialog* view_frame(QWidget* view);

// The bodies.
QWidget* confirm_body(const std::string& message, const std::optional<std::string>& sql);
QWidget* error_body(const std::string& message);
QWidget* text_view_body(kit::CodeEditor* editor, float zoom);
QWidget* query_params_body(const std::vector<QString>& names, const std::vector<QLineEdit*>& inputs,
                           const std::vector<bool>& raw_flags,
                           const std::function<void(size_t)>& on_toggle);
QWidget* rename_body(QLineEdit* input);
QWidget* bench_form_body(QLineEdit* table, QLineEdit* rows, const std::string& refusal);
QWidget* bench_results_body(const core::BenchResult& result);

// A one-line input of the prompts: 36 px high, 13 px text, 10 px padding.
void style_modal_input(QLineEdit* input);

}  // namespace quarn::app
