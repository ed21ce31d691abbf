/*
 * Calls the given getter on both spans and copies the results into a new vector, reserved at
 * first.size() + wrapped.size(), so appending does not reallocate.
 */
#include "src/backup/dashboard_series.h"

namespace quarn::backup {

std::vector<double> dashboard_series(std::span<const core::session::Sample> first,
                                     std::span<const core::session::Sample> wrapped,
                                     SampleField get) {
  std::vector<double> out;
  out.reserve(first.size() + wrapped.size());
  for (const auto& s : first) out.push_back(get(s));
  for (const auto& s : wrapped) out.push_back(get(s));
  return out;
}

}  // namespace quarn::backup
