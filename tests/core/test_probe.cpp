#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/probe_capture.h"
#include "support/test_support.h"

namespace {

using quarn::test::run_probe;
using Json = nlohmann::json;

// The probe's whole output of one run (documents span several lines).
quarn::test::capture::Output probe_output(const std::vector<std::string>& args,
                                          const std::filesystem::path& dir) {
  return quarn::test::capture::Running(args, dir).wait();
}

Json one_line(const std::vector<std::string>& args) {
  auto lines = run_probe(args).lines;
  EXPECT_EQ(lines.size(), 1u) << args[0];
  return lines.empty() ? Json() : lines[0];
}

std::vector<Json> listed() {
  std::vector<Json> out;
  for (auto& l : run_probe({"list-connections"}).lines) out.push_back(l["connection"]);
  return out;
}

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

// A bundle larger than the library can hold is refused on its size, before
// it is read (a sparse file: its size costs no disk), and nothing is written.
TEST(Probe, SavedImportRefusesABundlePastTheLibraryLimitBeforeReadingIt) {
  quarn::test::TempDataDir data;
  std::filesystem::create_directories(data.data_dir());
  const auto bundle = data.base() / "huge.quarn-queries.json";
  quarn::test::write_file(bundle, "{}");
  std::filesystem::resize_file(bundle, 300ull << 20);
  auto run = run_probe({"saved", "import", bundle.string()});
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0]["error"],
            "Couldn't import " + bundle.string() +
                ": the file takes 300 MB, more than the 256 MB a saved-queries file can "
                "hold; nothing was changed");
  EXPECT_FALSE(std::filesystem::exists(data.data_dir() / "saved_queries.json"));
}

// A probe that was not built fails the test with a sentence that says so,
// instead of a run that printed nothing.
TEST(Probe, AMissingProbeFailsWithASentence) {
  const std::string saved = std::getenv("QUARN_PROBE") ? std::getenv("QUARN_PROBE") : "";
  setenv("QUARN_PROBE", "/nonexistent/quarn-probe", 1);
  EXPECT_NONFATAL_FAILURE(run_probe({"parse-url", "mysql://h/db"}),
                          "quarn-probe is missing: /nonexistent/quarn-probe does not exist");
  unsetenv("QUARN_PROBE");
  EXPECT_NONFATAL_FAILURE(run_probe({"parse-url", "mysql://h/db"}), "QUARN_PROBE is not set");
  setenv("QUARN_PROBE", saved.c_str(), 1);
}

// The store commands as a user of the probe meets them: a saved password is
// counted, an export carries the connection and never its password, a delete
// takes the connection and its password, an import brings the connection back
// without one, and an unknown id deletes nothing.
TEST(Probe, ExportDeleteImportAndPasswordLength) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    if (std::getenv("QUARN_REQUIRE_SERVERS")) FAIL() << "no session bus for the Secret Service";
    GTEST_SKIP() << "no session bus";
  }
  quarn::test::TempDataDir data;
  const std::string secret = "s3cr3t!x";
  const std::string ann =
      one_line({"save-url", "postgres://ann:" + secret + "@pg.local:5433/app", "Ann"})["saved"];
  const std::string bob = one_line({"save-url", "mysql://bob@db.local/shop", "Bob"})["saved"];
  EXPECT_EQ(one_line({"password-length", ann})["password_length"], secret.size());
  EXPECT_TRUE(one_line({"password-length", bob})["password_length"].is_null());

  auto exported = probe_output({"export", ann}, data.base());
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out.find(secret), std::string::npos) << exported.out;
  const Json doc = Json::parse(exported.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << exported.out;
  ASSERT_EQ(doc["connections"].size(), 1u);
  EXPECT_EQ(doc["connections"][0]["id"], ann);
  EXPECT_EQ(doc["connections"][0]["host"], "pg.local");
  const auto file = data.base() / "ann.json";
  quarn::test::write_file(file, exported.out);

  EXPECT_EQ(one_line({"delete", ann})["deleted"], 1);
  auto left = listed();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], bob);
  EXPECT_TRUE(one_line({"password-length", ann})["password_length"].is_null());

  EXPECT_EQ(one_line({"import", file.string()})["imported"], 1);
  auto back = listed();
  ASSERT_EQ(back.size(), 2u);
  const Json& again = back[1];
  for (const char* key : {"name", "driver", "host", "port", "user", "database", "ssl_mode"}) {
    EXPECT_EQ(again[key], doc["connections"][0][key]) << key;
  }
  EXPECT_TRUE(
      one_line({"password-length", again["id"].get<std::string>()})["password_length"].is_null());

  EXPECT_EQ(one_line({"delete", "00000000-0000-4000-8000-000000000000"})["deleted"], 0);
  EXPECT_EQ(listed().size(), 2u);
}

}  // namespace
