// The manager's page while no connection is being edited: how many are
// saved, per driver and per environment, and buttons that open the recently
// used ones and those connected now.
#pragma once

#include <QWidget>
#include <array>
#include <memory>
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
  // of a section only as their number grows). The counts are made again
  // only for a new list, the connected ones only when either changed.
  void render(const ConnectionStore::Connections& connections,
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

  // The connected ones' places in `connections`, in the list's order.
  std::vector<size_t> connected_places(const ConnectionStore::Connections& connections,
                                       const std::set<std::string>& connected) const;

  Welcome& owner_;
  // What the page shows now, and what it was made from.
  std::weak_ptr<const std::vector<ConnectionConfig>> shown_list_;
  std::set<std::string> shown_connected_;
  bool shown_loading_ = false;
  bool shown_once_ = false;
  Overview overview_;
  QLabel* total_ = nullptr;
  std::array<QLabel*, 3> per_driver_{};
  std::array<QLabel*, 4> per_environment_{};
  Section recent_;
  Section connected_;
};

}  // namespace quarn::welcome
