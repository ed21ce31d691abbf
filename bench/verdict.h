// One line per goal of a benchmark, "met" or "MISSED" with the figure and the
// goal, and the exit status that says whether every goal was met. A goal
// missed must fail the run, or a slower build lands unnoticed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quarn::bench {

class Verdicts {
 public:
  // QUARN_BENCH_GOAL_SCALE multiplies every limit (a goal set out of reach,
  // 0.01, shows that a miss fails the run).
  Verdicts() {
    if (const char* s = std::getenv("QUARN_BENCH_GOAL_SCALE"); s != nullptr && *s != '\0') {
      scale_ = std::strtod(s, nullptr);
    }
  }

  // Met when `figure` <= `limit`. `unit` follows both numbers ("x", " ms").
  bool at_most(const std::string& goal, double figure, double limit, const char* unit = "x") {
    limit *= scale_;
    return report(goal, figure, figure <= limit, "at most", limit, unit);
  }
  // Met when `figure` < `limit`.
  bool under(const std::string& goal, double figure, double limit, const char* unit = " ms") {
    limit *= scale_;
    return report(goal, figure, figure < limit, "under", limit, unit);
  }
  // Met when `figure` >= `limit`.
  bool at_least(const std::string& goal, double figure, double limit, const char* unit = "x") {
    limit /= scale_;
    return report(goal, figure, figure >= limit, "at least", limit, unit);
  }

  bool all_met() const { return missed_ == 0; }
  // The benchmark's exit status: 1 when a goal was missed.
  int status() const {
    if (missed_ > 0) std::printf("%d goal(s) MISSED\n", missed_);
    return missed_ > 0 ? 1 : 0;
  }

 private:
  bool report(const std::string& goal, double figure, bool met, const char* relation, double limit,
              const char* unit) {
    std::printf("goal %s: %s (%.3f%s, goal %s %.3g%s)\n", goal.c_str(), met ? "met" : "MISSED",
                figure, unit, relation, limit, unit);
    std::fflush(stdout);
    if (!met) ++missed_;
    return met;
  }

  double scale_ = 1;
  int missed_ = 0;
};

}  // namespace quarn::bench
