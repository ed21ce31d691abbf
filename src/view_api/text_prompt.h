// The one-line text prompt of the views (a name, a folder path): a message,
// the input, an error line and Cancel / OK, as the window's modal dialog.
// OK trims the text; a blank one is refused here ("Enter a name."), any other
// goes to the caller, who accepts it or says why not, and the prompt stays
// open with that sentence under the input.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "src/view_api/view_host.h"

class QLabel;

namespace quarn::kit {
class TextInput;
}

namespace quarn::view_api {

// None: the text is taken and the prompt closes; a sentence: why not.
using TextPromptOk = std::function<std::optional<std::string>(const std::string& text)>;

inline constexpr const char* kEnterAName = "Enter a name.";

class TextPrompt : public QWidget {
  Q_OBJECT
 public:
  TextPrompt(const std::string& title, const std::string& message, const std::string& initial,
             const std::string& ok_label, TextPromptOk on_ok, QWidget* parent = nullptr);

  kit::TextInput* input() const { return input_; }
  const std::optional<std::string>& error() const { return error_; }
  // The OK step, run by the OK button and by Enter in the input.
  void submit();
  // Closes the prompt unrun: its dialog goes with it.
  void dismiss();

 private:
  void restyle();

  kit::TextInput* input_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* error_label_ = nullptr;
  std::optional<std::string> error_;
  TextPromptOk on_ok_;
  bool done_ = false;
};

// Opens a prompt as the window's modal dialog, its input focused.
TextPrompt* open_text_prompt(ViewHost& host, const std::string& title, const std::string& message,
                             const std::string& initial, const std::string& ok_label,
                             TextPromptOk on_ok);

}  // namespace quarn::view_api
