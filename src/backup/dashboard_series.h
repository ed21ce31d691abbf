// One field of the server dashboard's points as a list, oldest first: what a
// chart of the dashboard draws.
#pragma once

#include <span>
#include <vector>

#include "core/session/server_read.h"

namespace quarn::backup {

using SampleField = double (*)(const core::session::Sample&);

// `get` of every point of `first`, then of `wrapped` (the ring's two parts).
std::vector<double> dashboard_series(std::span<const core::session::Sample> first,
                                     std::span<const core::session::Sample> wrapped,
                                     SampleField get);

}  // namespace quarn::backup
