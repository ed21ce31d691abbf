// Checks the include rules of the tree under the given root; prints each
// refused include and fails when there is one.
#include <iostream>

#include "tools/layering/layering.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quarn-layering ROOT\n";
    return 2;
  }
  const auto violations = quarn::tools::layering::check_tree(argv[1]);
  for (const auto& v : violations) {
    std::cerr << quarn::tools::layering::format_violation(v) << "\n";
  }
  return violations.empty() ? 0 : 1;
}
