#include "support/test_home.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace quarn::test {

namespace {

// Names the home a test program made for itself, for the test programs it
// starts in turn (a test that runs its own program as a child).
constexpr const char* kOwnHome = "QUARN_TEST_OWN_HOME";

}  // namespace

ThrowawayHome::ThrowawayHome() {
  std::error_code ec;
  // Started by a test program that has a throwaway home of its own: the
  // environment is the one that test gave it, folders and all.
  const char* outer = std::getenv(kOwnHome);
  const char* home = std::getenv("HOME");
  if (outer != nullptr && *outer != '\0' && home != nullptr && std::string(outer) == home &&
      std::filesystem::is_directory(outer, ec)) {
    return;
  }
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string tmpl = (tmp / "quarn-home-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    // Better no test than one that writes into the caller's own files.
    std::perror("quarn tests: no throwaway home");
    std::exit(1);
  }
  path_ = tmpl;
  setenv(kOwnHome, path_.c_str(), 1);
  const struct {
    const char* name;
    const char* below;
  } folders[] = {{"HOME", ""},
                 {"XDG_CONFIG_HOME", ".config"},
                 {"XDG_CACHE_HOME", ".cache"},
                 {"XDG_DATA_HOME", ".local/share"},
                 {"XDG_STATE_HOME", ".local/state"},
                 {"XDG_DOCUMENTS_DIR", "Documents"}};
  for (const auto& f : folders) {
    const std::filesystem::path dir = *f.below != '\0' ? path_ / f.below : path_;
    std::filesystem::create_directories(dir, ec);
    setenv(f.name, dir.c_str(), 1);
  }
}

ThrowawayHome::~ThrowawayHome() { remove(); }

namespace {

// The program's own arguments (the test ctest runs, in --gtest_filter).
std::string command_line() {
  std::string text;
  if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// Where QUARN_TEST_HOME_REPORT names a file, one line is added to it for a
// program that left files in its home: the program and its test, then the
// files. It finds the tests that write documents without a data folder of
// their own, which would otherwise have written into the caller's home.
void report_files(const std::filesystem::path& home) {
  const char* report = std::getenv("QUARN_TEST_HOME_REPORT");
  if (report == nullptr || *report == '\0') return;
  std::string files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(home, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry;
    if (!it->is_directory(entry)) files += " " + it->path().lexically_relative(home).string();
  }
  if (files.empty()) return;
  const std::string line = command_line() + "|" + files + "\n";
  if (FILE* f = std::fopen(report, "a")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

}  // namespace

void ThrowawayHome::remove() {
  if (path_.empty()) return;
  report_files(path_);
  std::error_code ec;
  // A test may have left a folder without write rights (a read-only data
  // folder): given back first so that the whole tree goes.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry;
    if (it->is_directory(entry) && !it->is_symlink(entry)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, entry);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace quarn::test
