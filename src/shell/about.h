// The About card shown in the workspace's modal layer: the product's name,
// version and site, and the copy of the system information for bug reports.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

#include "core/version.h"
#include "src/kit/ui_task.h"

class QLabel;
class QPushButton;

namespace quarn::about {

inline constexpr const char* kAppVersion = core::kAppVersion;
inline constexpr const char* kAppBuild = "2";
const char* app_revision();
const char* app_build_date();

// The assistant line: the provider's label and model, or "Off".
std::string assistant_text();
// "Linux <release> · <machine>" (on Windows the version of "ver").
std::string system_line();
// The four lines, joined by line feeds, without a final one.
std::string system_info_text(const std::string& shell_text, const std::string& os_line,
                             const std::string& ai_text);

class About : public QWidget {
  Q_OBJECT
 public:
  explicit About(QWidget* parent = nullptr);

  std::string shell_text = "Checking…";
  bool copied() const { return copied_; }
  QWidget* focus_target() { return this; }
  // The click of "about-copy": the text is made off the UI thread; "Copied"
  // shows once the clipboard holds it.
  void copy_system_info();

 signals:
  void close_requested();

 private:
  void render();
  bool copied_ = false;
  QPushButton* copy_ = nullptr;
  kit::UiTask probe_;
  kit::UiTask info_;
};

}  // namespace quarn::about
