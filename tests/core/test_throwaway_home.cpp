// Every test program runs in a home of its own, whatever home it was given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "core/store.h"
#include "support/test_home.h"

namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path rel = fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(folder));
  return !rel.empty() && *rel.begin() != "..";
}

TEST(ThrowawayHome, TheProgramRunsInAFreshHomeOfItsOwn) {
  const fs::path home = env("HOME");
  ASSERT_FALSE(home.empty());
  EXPECT_TRUE(fs::is_directory(home)) << home;
  EXPECT_TRUE(inside(home, fs::temp_directory_path())) << home;
  EXPECT_EQ(home.filename().string().rfind("quarn-home-", 0), 0u) << home;
  // Not the home the run gave every test, which must stay as it was.
  const std::string given = env("QUARN_TEST_SUITE_HOME");
  if (!given.empty()) {
    EXPECT_FALSE(inside(home, given)) << home << " in " << given;
    EXPECT_FALSE(inside(given, home)) << given << " in " << home;
  }
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                           "XDG_DOCUMENTS_DIR"}) {
    EXPECT_TRUE(inside(env(name), home)) << name << "=" << env(name);
    EXPECT_TRUE(fs::is_directory(env(name))) << name << "=" << env(name);
  }
  // The data folder, where the documents go.
  EXPECT_TRUE(inside(quarn::core::app_data_dir(), home)) << quarn::core::app_data_dir();
}

TEST(ThrowawayHome, GoesWithEverythingInIt) {
  const char* names[] = {
      "HOME",           "XDG_CONFIG_HOME",   "XDG_CACHE_HOME",     "XDG_DATA_HOME",
      "XDG_STATE_HOME", "XDG_DOCUMENTS_DIR", "QUARN_TEST_OWN_HOME"};
  std::string saved[std::size(names)];
  for (size_t i = 0; i < std::size(names); ++i) saved[i] = env(names[i]);
  fs::path made;
  {
    // As a program of its own would make it.
    unsetenv("QUARN_TEST_OWN_HOME");
    quarn::test::ThrowawayHome inner;
    made = inner.path();
    EXPECT_EQ(env("HOME"), made.string());
    EXPECT_NE(made.string(), saved[0]);
    // A read-only folder in it, as a test of a folder that cannot be written.
    fs::create_directories(made / ".config/Quarn-rs/ro");
    fs::permissions(made / ".config/Quarn-rs/ro", fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(made)) << made;
  for (size_t i = 0; i < std::size(names); ++i) setenv(names[i], saved[i].c_str(), 1);
}

// A test that runs its own program as a child gives it the folders to use;
// the child keeps them (the outer program's home is a throwaway already).
TEST(ThrowawayHome, AProgramStartedByATestKeepsTheFoldersItWasGiven) {
  const std::string home = env("HOME");
  const std::string config = env("XDG_CONFIG_HOME");
  ASSERT_EQ(env("QUARN_TEST_OWN_HOME"), home);
  setenv("XDG_CONFIG_HOME", "/nowhere/given", 1);
  {
    quarn::test::ThrowawayHome child;
    EXPECT_TRUE(child.path().empty());
    EXPECT_EQ(env("HOME"), home);
    EXPECT_EQ(env("XDG_CONFIG_HOME"), "/nowhere/given");
  }
  EXPECT_TRUE(fs::is_directory(home));
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

}  // namespace
