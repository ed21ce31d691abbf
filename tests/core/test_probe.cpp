#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace {

std::vector<nlohmann::json> probe(const std::string& args) {
  const char* bin = std::getenv("QUARN_PROBE");
  EXPECT_NE(bin, nullptr);
  std::string cmd = std::string(bin) + " " + args + " 2>/dev/null";
  std::vector<nlohmann::json> lines;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[8192];
  std::string out;
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    lines.push_back(nlohmann::json::parse(out.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

TEST(Probe, ParseUrlPrintsStoredFormAndPasswordLength) {
  auto out = probe("parse-url 'postgres://u%20x:p%40ss@[::1]:6543/app?sslmode=require'");
  ASSERT_EQ(out.size(), 1u);
  const auto& c = out[0]["config"];
  EXPECT_EQ(c["driver"], "postgres");
  EXPECT_EQ(c["user"], "u x");
  EXPECT_EQ(c["host"], "::1");
  EXPECT_EQ(c["port"], 6543);
  EXPECT_EQ(c["ssl_mode"], "require");
  EXPECT_EQ(c["tls"], true);
  EXPECT_EQ(out[0]["password_length"], 4);
  auto bad = probe("parse-url 'foo://x'");
  EXPECT_EQ(bad[0]["error"], "Unsupported URL scheme foo://");
}

TEST(Probe, SavesAndListsConnectionsInTheDataFolder) {
  quarn::test::TempDataDir data;
  auto saved = probe("save-url 'mysql://root@db.local:3307/shop' Shop");
  ASSERT_EQ(saved.size(), 1u) << saved[0].dump();
  auto listed = probe("list-connections");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["connection"]["name"], "Shop");
  EXPECT_EQ(listed[0]["connection"]["id"], saved[0]["saved"]);
  EXPECT_TRUE(std::filesystem::exists(data.data_dir() / "connections.json"));
}

}  // namespace
