// The manager's page while no connection is being edited: how many are
// saved, per driver and per environment, and buttons that open the recently
// used ones and those connected now.
#pragma once

#include <QWidget>
#include <set>
#include <string>
#include <vector>

#include "src/welcome/model.h"

class QVBoxLayout;

namespace quarn::welcome {

class Welcome;

class OverviewPage : public QWidget {
 public:
  OverviewPage(Welcome& owner, QWidget* parent);
  // Built anew from the saved connections and the ids connected now.
  void render(const std::vector<ConnectionConfig>& connections,
              const std::set<std::string>& connected);

 private:
  void add_counts(QVBoxLayout* v, const std::vector<ConnectionConfig>& connections,
                  const Overview& o);
  // A titled list of buttons, each opening one of `connections` by index.
  void add_section(QVBoxLayout* v, const std::vector<ConnectionConfig>& connections,
                   const QString& title, const std::vector<size_t>& idx, const char* prefix,
                   const QString& empty);

  Welcome& owner_;
};

}  // namespace quarn::welcome
