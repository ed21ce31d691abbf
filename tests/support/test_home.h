// The throwaway home every test program runs in.
#pragma once

#include <filesystem>

namespace quarn::test {

// A fresh folder in the temporary folder made the program's home for the
// lifetime of the object: HOME, the XDG folders beneath it (configuration,
// where the data folder lies; cache; data; state) and the documents folder
// point into it, so that no test writes into the home of whoever runs it,
// whatever home it was given. Made first thing in main, before any thread.
// A test program started by another one (a test of its own program as a
// child) keeps the environment that test gave it: the outer one's home is
// a throwaway already.
class ThrowawayHome {
 public:
  ThrowawayHome();
  ~ThrowawayHome();
  ThrowawayHome(const ThrowawayHome&) = delete;
  ThrowawayHome& operator=(const ThrowawayHome&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Removes the folder now (for a program that leaves without destructors).
  void remove();

 private:
  std::filesystem::path path_;
};

}  // namespace quarn::test
