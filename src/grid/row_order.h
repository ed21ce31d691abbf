// Orders and filters of a result's loaded rows, computed off the UI thread:
// lists of 32-bit row indexes, never copies of the rows.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quarn::grid {

// The loaded rows stably sorted by one column. Integer and Decimal columns
// compare as exact numbers (no rounding through a double, any length),
// Float columns as doubles; NULL, NaN and cells that are no number come
// before every number, in load order. Other columns compare bytes, NULL
// first. Descending reverses the comparison (so those cells come last);
// equal keys keep load order. A column that does not exist leaves the load
// order.
std::vector<uint32_t> sort_result_rows(const core::Outcome& outcome, size_t column, bool ascending);

// The rows with a non-NULL cell containing `needle`, A-Z folded on both
// sides, in `order` when given, else in load order. `stop` is asked now and
// then whether to give up (the result is then incomplete and unused).
std::vector<uint32_t> match_result_rows(const core::Outcome& outcome, std::string_view needle,
                                        const std::vector<uint32_t>* order,
                                        const std::function<bool()>& stop = {});

}  // namespace quarn::grid
