// Transcripts of quarn-probe runs compared byte for byte with reference files
// under tests/fixtures/probe_capture/, after masking only what differs from
// one run or machine to the next.
//
// The reference files are the probe's output as it was before the core was
// restructured. They are regenerated (QUARN_PROBE_CAPTURE_WRITE=1) only when
// the probe's output is meant to change, never to make a change pass.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace quarn::test::capture {

// What one probe run left: its exit status (-1 when it did not exit) and
// both output streams as written.
struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

// A probe started with its streams going to files of `dir`; wait() collects
// them. The destructor waits too, so no run outlives its test.
class Running {
 public:
  Running(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    static int serial = 0;
    const std::string stem = std::to_string(getpid()) + "-" + std::to_string(++serial);
    out_ = dir / (stem + ".out");
    err_ = dir / (stem + ".err");
    const auto program = probe_program();
    if (!program) return;
    const char* bin = program->c_str();
    std::vector<std::string> words{*program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, bin, &fa, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "couldn't start " << bin;
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Running() { wait(); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  Output wait() {
    if (pid_ > 0) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      if (WIFEXITED(status)) result_.status = WEXITSTATUS(status);
      result_.out = read_file(out_);
      result_.err = read_file(err_);
      std::error_code ec;
      std::filesystem::remove(out_, ec);
      std::filesystem::remove(err_, ec);
    }
    return result_;
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_;
  std::filesystem::path err_;
  Output result_;
};

// The masks of one transcript: values of this run written as tokens, then
// timings, clock times, server versions and server-chosen ids by their keys,
// then generated UUIDs numbered in the order they first appear. Everything
// else stays as the probe wrote it.
inline std::string normalise(std::string text,
                             const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<std::pair<std::string, std::string>> longest_first = values;
  std::stable_sort(longest_first.begin(), longest_first.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [value, token] : longest_first) {
    if (value.empty()) continue;
    for (size_t at = text.find(value); at != std::string::npos;
         at = text.find(value, at + token.size())) {
      text.replace(at, value.size(), token);
    }
  }
  static const std::vector<std::pair<std::regex, std::string>> keyed{
      {std::regex(
           R"re("(ms|first_row_us|first_row_taken_us|total_us|elapsed_us)":(null|-?[0-9][0-9.eE+-]*))re"),
       "\"$1\":<elapsed>"},
      {std::regex(R"re("(at|created|updated)":"[^"]*")re"), "\"$1\":\"<time>\""},
      {std::regex(R"re("server_version":"[^"]*")re"), "\"server_version\":\"<version>\""},
      {std::regex(R"re("(connection_id|backend_pid|killed)":[0-9]+)re"), "\"$1\":<id>"},
  };
  for (const auto& [re, replacement] : keyed) text = std::regex_replace(text, re, replacement);
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  std::map<std::string, std::string> numbered;
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), uuid), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    auto [pos, fresh] = numbered.emplace(it->str(), "");
    if (fresh) pos->second = "<uuid-" + std::to_string(numbered.size()) + ">";
    out += pos->second;
    last = (*it)[0].second;
  }
  out.append(last, text.cend());
  return out;
}

// One command word as a shell would need it.
inline std::string shown_word(const std::string& w) {
  bool plain = !w.empty();
  for (char c : w) {
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                      std::string_view("_{}./:=@%+,-").find(c) != std::string_view::npos);
  }
  if (plain) return w;
  if (w.find_first_of("\"\\$`") == std::string::npos) return "\"" + w + "\"";
  std::string out = "'";
  for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The probe commands of one test and what each printed, masked, compared with
// tests/fixtures/probe_capture/<name>.txt at the end.
class Transcript {
 public:
  explicit Transcript(std::string name) : name_(std::move(name)) {}

  // `token` stands for `value` in the commands; with `mask`, the value is
  // also written as the token wherever the output shows it.
  void define(const std::string& token, const std::string& value, bool mask = true) {
    auto known = std::find_if(tokens_.begin(), tokens_.end(),
                              [&](const auto& entry) { return entry.first == token; });
    if (known != tokens_.end()) {
      known->second = value;
    } else {
      tokens_.emplace_back(token, value);
    }
    if (mask) masks_.emplace_back(value, token);
  }
  // Only masks: the output shows `token` where it shows `value`.
  void mask(const std::string& value, const std::string& token) {
    masks_.emplace_back(value, token);
  }

  std::string expand(std::string text) const {
    for (const auto& [token, value] : tokens_) {
      for (size_t at = text.find(token); at != std::string::npos;
           at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
      }
    }
    return text;
  }
  std::vector<std::string> expand(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    for (const auto& a : args) out.push_back(expand(a));
    return out;
  }

  // Runs the probe to its end and records the command and its output.
  Output run(const std::vector<std::string>& args) {
    Output o = Running(expand(args), dir_.path()).wait();
    record(args, o);
    return o;
  }
  // As run(), and the run must succeed (fixture set-up).
  Output must(const std::vector<std::string>& args) {
    Output o = run(args);
    EXPECT_EQ(o.status, 0) << "quarn-probe " << expand(join(args)) << "\n" << o.out << o.err;
    return o;
  }
  // Starts the probe without waiting; record() its output later.
  std::unique_ptr<Running> start(const std::vector<std::string>& args) const {
    return std::make_unique<Running>(expand(args), dir_.path());
  }

  // The command shows with its tokens, the output masked.
  void record(const std::vector<std::string>& args, const Output& o) {
    if (!text_.empty()) text_ += "\n";
    text_ += join(args).empty() ? "$\n" : "$ " + join(args) + "\n";
    std::string block = o.out;
    if (!o.out.empty() && o.out.back() != '\n') block += "\n(no newline at the end)\n";
    size_t start = 0;
    while (start < o.err.size()) {
      size_t end = o.err.find('\n', start);
      if (end == std::string::npos) end = o.err.size();
      block += "stderr: " + o.err.substr(start, end - start) + "\n";
      start = end + 1;
    }
    block += "exit " + std::to_string(o.status) + "\n";
    text_ += normalise(block, masks_);
  }
  // A line of the test's own after the last command's output, e.g. what a
  // test server received; line breaks in it show as \n.
  void note(const std::string& line) {
    std::string one;
    for (char c : line) one += c == '\n' ? std::string("\\n") : std::string(1, c);
    text_ += normalise(one + "\n", masks_);
  }

  const std::filesystem::path& scratch() const { return dir_.path(); }

  // Compares with the reference, or writes it under QUARN_PROBE_CAPTURE_WRITE=1.
  void check() const {
    const char* fixtures = std::getenv("QUARN_FIXTURES");
    ASSERT_NE(fixtures, nullptr) << "QUARN_FIXTURES is not set";
    const auto file = std::filesystem::path(fixtures) / "probe_capture" / (name_ + ".txt");
    const char* write = std::getenv("QUARN_PROBE_CAPTURE_WRITE");
    if (write != nullptr && std::string_view(write) == "1") {
      std::filesystem::create_directories(file.parent_path());
      write_file(file, text_);
      return;
    }
    ASSERT_TRUE(std::filesystem::exists(file)) << "no reference output " << file;
    const std::string expected = read_file(file);
    if (expected == text_) return;
    // The whole output goes beside the test for a diff; the failure names
    // the first line that differs.
    const auto actual = std::filesystem::current_path() / ("probe_capture_" + name_ + ".txt");
    write_file(actual, text_);
    size_t line = 1;
    size_t at = 0;
    while (at < expected.size() && at < text_.size() && expected[at] == text_[at]) {
      if (expected[at] == '\n') ++line;
      ++at;
    }
    auto line_at = [](const std::string& text, size_t pos) {
      size_t start = text.rfind('\n', pos == 0 ? 0 : pos - 1);
      start = start == std::string::npos || pos == 0 ? 0 : start + 1;
      return text.substr(start, text.find('\n', pos) - start);
    };
    ADD_FAILURE() << "the probe's output differs from " << file << " at line " << line
                  << "\nexpected: " << line_at(expected, at) << "\nactual:   " << line_at(text_, at)
                  << "\nwhole output: " << actual;
  }

 private:
  static std::string join(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + shown_word(a);
    return out;
  }

  std::string name_;
  TempDir dir_;
  std::vector<std::pair<std::string, std::string>> tokens_;
  std::vector<std::pair<std::string, std::string>> masks_;
  std::string text_;
};

// A server URL with its database replaced (the path after host and port).
inline std::string with_database(const std::string& url, const std::string& database) {
  size_t scheme = url.find("://");
  size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  size_t query = url.find('?', slash == std::string::npos ? 0 : slash);
  std::string base = slash == std::string::npos ? url.substr(0, query) : url.substr(0, slash);
  return base + "/" + database + (query == std::string::npos ? "" : url.substr(query));
}

// The host:port and the password of a server URL, for masking.
struct UrlParts {
  std::string host_port;
  std::string port;
  std::string password;
};
inline UrlParts url_parts(const std::string& url) {
  UrlParts p;
  size_t scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?", start);
  std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    std::string user_info = authority.substr(0, at);
    size_t colon = user_info.find(':');
    if (colon != std::string::npos) p.password = user_info.substr(colon + 1);
    authority = authority.substr(at + 1);
  }
  p.host_port = authority;
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos) p.port = authority.substr(colon + 1);
  return p;
}

}  // namespace quarn::test::capture
