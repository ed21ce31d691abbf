// The join builder: a SELECT over up to four tables. Stand-in until the
// builder is built: it keeps the tables and the seed it was opened with.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "core/session/session.h"
#include "src/view_api/rules.h"

namespace quarn::join_builder {

struct JoinSeed {
  std::optional<std::string> add_table;
  bool show_counts = false;
  bool show_columns = false;
  bool pick_columns = false;
  std::optional<bool> insert;
  std::optional<app::JoinKind> kind;
};

class JoinBuilder : public QWidget {
  Q_OBJECT
 public:
  JoinBuilder(core::session::SessionCorePtr session, std::string database,
              std::optional<std::string> first, std::optional<std::string> second,
              std::optional<JoinSeed> seed, std::function<void(std::string)> insert,
              QWidget* parent = nullptr);

  const std::optional<std::string>& first_table() const { return first_; }
  const std::optional<std::string>& second_table() const { return second_; }
  const std::optional<JoinSeed>& seed() const { return seed_; }
  // Hands a statement to the active query tab.
  void insert(std::string sql) const {
    if (insert_) insert_(std::move(sql));
  }

 private:
  core::session::SessionCorePtr session_;
  std::string database_;
  std::optional<std::string> first_;
  std::optional<std::string> second_;
  std::optional<JoinSeed> seed_;
  std::function<void(std::string)> insert_;
};

}  // namespace quarn::join_builder
