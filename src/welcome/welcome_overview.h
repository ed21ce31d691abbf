// The manager's page while no connection is being edited: how many are
// saved, per driver and per environment, and buttons that open the recently
// used ones and those connected now.
#pragma once

#include <QWidget>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "src/kit/self_drawn.h"
#include "src/welcome/model.h"

class QLabel;
class QVBoxLayout;

namespace quarn::kit {
class Element;
}

namespace quarn::welcome {

class Welcome;

class OverviewPage : public kit::SelfDrawn<QWidget> {
 public:
  OverviewPage(Welcome& owner, QWidget* parent);
  // Sets its widgets to the saved connections and the ids connected now;
  // those that show the same keep what they show (built once, the buttons
  // of a section only as their number grows).
  void render(const std::vector<ConnectionConfig>& connections,
              const std::set<std::string>& connected);

 private:
  // A titled list of buttons, each opening the connection it names.
  struct Section {
    const char* prefix = "";
    QWidget* box = nullptr;
    QVBoxLayout* rows = nullptr;
    QLabel* empty = nullptr;
    std::vector<kit::Element*> buttons;
    // What each shown button stands for, and what it shows.
    std::vector<std::string> ids;
    std::vector<std::string> shown;
  };
  void build_counts(QVBoxLayout* v);
  void build_section(QVBoxLayout* v, Section& section, const QString& title, const char* prefix,
                     const QString& empty);
  void render_section(Section& section, const std::vector<ConnectionConfig>& connections,
                      const std::vector<size_t>& idx);
  void open(const Section& section, size_t n);

  Welcome& owner_;
  QLabel* total_ = nullptr;
  std::array<QLabel*, 3> per_driver_{};
  std::array<QLabel*, 4> per_environment_{};
  Section recent_;
  Section connected_;
};

}  // namespace quarn::welcome
