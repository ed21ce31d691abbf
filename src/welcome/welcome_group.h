// The page that renames a group, gives it a colour or removes it (its
// connections stay, in no group).
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace quarn::kit {
class TextInput;
}

namespace quarn::welcome {

class Welcome;

class GroupPage : public QWidget {
 public:
  GroupPage(Welcome& owner, QWidget* parent);
  // The group `name` with its colour, nothing typed or asked yet.
  void load(const std::string& name);
  // The swatches and the count of the group's connections.
  void render();
  void focus_name();

 private:
  void build_fields(QVBoxLayout* v);
  void build_buttons(QVBoxLayout* v);
  void build_remove_box(QVBoxLayout* v);
  void save();
  void ask_remove();
  void remove();
  // The ids of the connections in the group being edited.
  std::vector<std::string> members() const;

  Welcome& owner_;
  std::string editing_;
  std::string color_;

  kit::TextInput* name_ = nullptr;
  QLabel* issue_ = nullptr;
  QLabel* count_ = nullptr;
  QWidget* swatches_ = nullptr;
  QWidget* remove_box_ = nullptr;
  QLabel* remove_label_ = nullptr;
};

}  // namespace quarn::welcome
