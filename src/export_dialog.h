// The export dialog of a result. Stand-in until the export dialog is built:
// it holds the outcome it was handed and shows how many rows it covers.
#pragma once

#include <QWidget>
#include <cstdint>
#include <vector>

#include "core/result.h"

namespace quarn::grid::export_dialog {

class ExportDialog : public QWidget {
  Q_OBJECT
 public:
  ExportDialog(core::OutcomePtr outcome, std::vector<uint32_t> row_order, std::string table,
               QWidget* parent = nullptr);

  const core::OutcomePtr& outcome() const { return outcome_; }
  const std::vector<uint32_t>& row_order() const { return row_order_; }

 private:
  core::OutcomePtr outcome_;
  std::vector<uint32_t> row_order_;
};

}  // namespace quarn::grid::export_dialog
