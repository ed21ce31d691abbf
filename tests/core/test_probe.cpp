#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace {

using quarn::test::run_probe;

TEST(Probe, ParseUrlPrintsStoredFormAndPasswordLength) {
  auto out =
      run_probe({"parse-url", "postgres://u%20x:p%40ss@[::1]:6543/app?sslmode=require"}).lines;
  ASSERT_EQ(out.size(), 1u);
  const auto& c = out[0]["config"];
  EXPECT_EQ(c["driver"], "postgres");
  EXPECT_EQ(c["user"], "u x");
  EXPECT_EQ(c["host"], "::1");
  EXPECT_EQ(c["port"], 6543);
  EXPECT_EQ(c["ssl_mode"], "require");
  EXPECT_EQ(c["tls"], true);
  EXPECT_EQ(out[0]["password_length"], 4);
  auto bad = run_probe({"parse-url", "foo://x"}).lines;
  EXPECT_EQ(bad[0]["error"], "Unsupported URL scheme foo://");
}

TEST(Probe, SavesAndListsConnectionsInTheDataFolder) {
  quarn::test::TempDataDir data;
  auto saved = run_probe({"save-url", "mysql://root@db.local:3307/shop", "Shop"}).lines;
  ASSERT_EQ(saved.size(), 1u) << saved[0].dump();
  auto listed = run_probe({"list-connections"}).lines;
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["connection"]["name"], "Shop");
  EXPECT_EQ(listed[0]["connection"]["id"], saved[0]["saved"]);
  EXPECT_TRUE(std::filesystem::exists(data.data_dir() / "connections.json"));
}

}  // namespace
