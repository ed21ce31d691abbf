// The painted picture of a join kind: two circles with the kept regions
// filled, or for a cross join a grid of lines between two columns of dots.
#pragma once

#include <QWidget>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "core/join.h"

namespace quarn::join_builder {

class JoinDiagram : public QWidget {
  Q_OBJECT
 public:
  JoinDiagram(core::JoinKind kind, int width, int height,
              std::optional<std::pair<std::string, std::string>> names,
              std::optional<std::array<uint64_t, 3>> counts, QWidget* parent = nullptr);
  // The label texts in painting order, for checks.
  std::vector<QString> label_texts() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  core::JoinKind kind_;
  std::optional<std::pair<std::string, std::string>> names_;
  std::optional<std::array<uint64_t, 3>> counts_;
};

}  // namespace quarn::join_builder
