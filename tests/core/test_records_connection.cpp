/*
 * Pins down how connection records and their groups are read from JSON and written back. Most
 * tests parse a small document into a StoreFile and check the filled-in defaults or the wording of
 * the refusal. One compares a written document character by character and reads it again to prove
 * the round trip. A table of single connections, each wrapped in a document by the parameterized
 * test, covers the limits of the individual fields.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/records/connection.h"

namespace json = quarn::core::json;
using quarn::core::ConnectionConfig;
using quarn::core::Driver;
using quarn::core::Group;
using quarn::core::StoreFile;

namespace {

// Accepts lower-case hex only. The third group must start with the version digit 4, and the fourth
// with one of 8, 9, a or b.
bool is_uuid_v4(const std::string& s) {
  static const std::regex re(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(s, re);
}

TEST(Records, NewConnectionDefaults) {
  auto a = quarn::core::new_connection_config();
  auto b = quarn::core::new_connection_config();
  EXPECT_TRUE(is_uuid_v4(a.id)) << a.id;
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.name, "Local MySQL");
  EXPECT_EQ(a.port, 3306);
  EXPECT_EQ(a.auto_limit, 1000u);
  EXPECT_FALSE(a.last_used);
}

TEST(Records, NewUuidsAreDistinctVersionFourWithEveryVariant) {
  constexpr int kMany = 20000;
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < kMany; ++i) {
    std::string id = quarn::core::new_uuid_v4();
    ASSERT_TRUE(is_uuid_v4(id)) << id;
    // Index 19 is the first character of the fourth group: 8 + 4 + 4 digits and three hyphens come
    // before it.
    variants.insert(id[19]);
    seen.insert(std::move(id));
  }
  // A set drops duplicates, so its size equals the number of rounds only if no id came twice.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kMany));
  // Two random bits choose among 8, 9, a and b: a stuck bit shows here.
  EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
}

TEST(Records, EmptyConnectionReadsAsNewConnection) {
  auto r = json::from_text<StoreFile>("{\"connections\":[{}]}");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->connections.size(), 1u);
  auto c = r->connections[0];
  EXPECT_TRUE(is_uuid_v4(c.id));
  ConnectionConfig expected;  // defaults of a new connection
  // The generated id can't be predicted, so it is copied over; the comparison then covers the
  // defaults of all other fields.
  expected.id = c.id;
  EXPECT_EQ(c, expected);
  EXPECT_TRUE(r->groups.empty());
}

// A stored id is kept as written, an empty one too; only a record without
// the key gets a new one, each its own, in the object and the array form.
TEST(Records, OnlyAConnectionWithoutAnIdGetsANewOne) {
  auto r = json::from_text<StoreFile>(
      "{\"connections\":[{\"id\":\"kept\"},{\"id\":\"\"},{},{\"name\":\"b\"},"
      "[\"listed\"],[]]}");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->connections.size(), 6u);
  EXPECT_EQ(r->connections[0].id, "kept");
  EXPECT_EQ(r->connections[1].id, "");
  EXPECT_TRUE(is_uuid_v4(r->connections[2].id)) << r->connections[2].id;
  EXPECT_TRUE(is_uuid_v4(r->connections[3].id)) << r->connections[3].id;
  EXPECT_NE(r->connections[2].id, r->connections[3].id);
  EXPECT_EQ(r->connections[4].id, "listed");
  EXPECT_TRUE(is_uuid_v4(r->connections[5].id)) << r->connections[5].id;
}

TEST(Records, WrittenDocumentHasAllKeysInOrder) {
  StoreFile doc;
  ConnectionConfig c;
  c.id = "11111111-2222-4333-8444-555555555555";
  c.name = "Prod \"db\"";
  c.driver = Driver::Postgres;
  c.port = 5432;
  c.environment = quarn::core::Environment::Production;
  c.ssl_mode = quarn::core::SslMode::VerifyFull;
  c.group = "Team";
  // The largest unsigned 64-bit value must come through with every digit. Passing it through a
  // double on the way would round it, as a double is exact only up to 2^53.
  c.auto_limit = 18446744073709551615ull;
  doc.connections.push_back(c);
  doc.groups.push_back(Group{"Team", "#FF0000", true});
  std::string expected =
      "{\n"
      "  \"connections\": [\n"
      "    {\n"
      "      \"id\": \"11111111-2222-4333-8444-555555555555\",\n"
      "      \"name\": \"Prod \\\"db\\\"\",\n"
      "      \"driver\": \"postgres\",\n"
      "      \"host\": \"127.0.0.1\",\n"
      "      \"port\": 5432,\n"
      "      \"user\": \"root\",\n"
      "      \"database\": \"\",\n"
      "      \"color\": \"#3B82F6\",\n"
      "      \"environment\": \"production\",\n"
      "      \"read_only\": false,\n"
      "      \"tls\": false,\n"
      "      \"instance\": \"\",\n"
      "      \"trust_cert\": true,\n"
      "      \"ssl_mode\": \"verify-full\",\n"
      "      \"save_password\": true,\n"
      "      \"group\": \"Team\",\n"
      "      \"auto_limit\": 18446744073709551615,\n"
      "      \"safe_mode\": true,\n"
      "      \"active\": true,\n"
      "      \"favorite\": false,\n"
      "      \"notes\": \"\",\n"
      "      \"last_used\": null\n"
      "    }\n"
      "  ],\n"
      "  \"groups\": [\n"
      "    {\n"
      "      \"name\": \"Team\",\n"
      "      \"color\": \"#FF0000\",\n"
      "      \"collapsed\": true\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(json::to_document(doc), expected);
  // Reading the expected text, not the output of the writer, checks the reader on its own against
  // the same fixed form.
  auto back = json::from_text<StoreFile>(expected);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->connections[0], c);
  EXPECT_EQ(back->groups[0], doc.groups[0]);
  EXPECT_EQ(json::to_document(StoreFile{}), "{\n  \"connections\": [],\n  \"groups\": []\n}");
}

// One row of the table. A null error_part means that any error will do; when ok is true, the field
// is not looked at.
struct Case {
  const char* name;
  const char* connection;  // one connection object or array
  bool ok;
  const char* error_part;
};

class ConnectionRead : public ::testing::TestWithParam<Case> {};

TEST_P(ConnectionRead, Rules) {
  const auto& c = GetParam();
  std::string doc = std::string("{\"connections\":[") + c.connection + "]}";
  auto r = json::from_text<StoreFile>(doc);
  // The error is asked for only when reading failed, since a successful result holds none.
  EXPECT_EQ(bool(r), c.ok) << c.name << (r ? "" : ": " + r.error().text());
  if (!r && c.error_part) {
    EXPECT_NE(r.error().message.find(c.error_part), std::string::npos)
        << c.name << ": " << r.error().message;
  }
}

// The port must fit 16 bits: 0 and 65535 read, 65536 and -1 do not. last_used takes null or any
// text without being parsed as a date, whereas group takes an empty string but not null. An array
// may stop early, with the rest filled by defaults, but may not exceed the 22 fields; in the row
// of 23 the first 22 items are all acceptable, so the length alone causes the refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionRead,
    ::testing::Values(
        Case{"driver MySQL", "{\"driver\":\"MySQL\"}", false,
             "unknown variant `MySQL`, expected one of `mysql`, `mssql`, `postgres`"},
        Case{"driver PostgreSQL", "{\"driver\":\"PostgreSQL\"}", false, "unknown variant"},
        Case{"ssl_mode allow", "{\"ssl_mode\":\"allow\"}", false, "unknown variant `allow`"},
        Case{"ssl_mode verify-ca", "{\"ssl_mode\":\"verify-ca\"}", false, nullptr},
        Case{"port 0", "{\"port\":0}", true, nullptr},
        Case{"port 65535", "{\"port\":65535}", true, nullptr},
        Case{"port 65536", "{\"port\":65536}", false, "expected u16"},
        Case{"negative port", "{\"port\":-1}", false, nullptr},
        Case{"fraction port", "{\"port\":3306.5}", false, nullptr},
        Case{"auto_limit 0", "{\"auto_limit\":0}", true, nullptr},
        Case{"negative auto_limit", "{\"auto_limit\":-5}", false, nullptr},
        Case{"last_used null", "{\"last_used\":null}", true, nullptr},
        Case{"last_used any text", "{\"last_used\":\"yesterday\"}", true, nullptr},
        Case{"group null", "{\"group\":null}", false, "invalid type: null"},
        Case{"group empty", "{\"group\":\"\"}", true, nullptr},
        Case{"key twice", "{\"name\":\"a\",\"name\":\"b\"}", false, "duplicate field `name`"},
        Case{"password key skipped", "{\"password\":\"secret\"}", true, nullptr},
        Case{"array of two", "[\"id-1\",\"Name\"]", true, nullptr},
        Case{"array of 23",
             "[\"i\",\"n\",\"mysql\",\"h\",1,\"u\",\"d\",\"c\",\"local\",false,false,\"\",true,"
             "\"prefer\",true,\"\",1,true,true,false,\"\",null,1]",
             false, "invalid length 23"},
        Case{"string in place of record", "\"x\"", false, "expected struct ConnectionConfig"},
        Case{"enum object form", "{\"environment\":{\"staging\":null}}", true, nullptr}));

// Keys match by exact case, so "Name" counts as unknown and the name keeps its default. Unknown
// keys are not carried along, which means that loading and saving a document removes them, a
// stored password included.
TEST(Records, SkippedKeysAreNotWrittenBack) {
  auto r = json::from_text<StoreFile>(
      "{\"connections\":[{\"id\":\"x\",\"Name\":\"upper\",\"password\":\"secret\"}],\"v\":2}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->connections[0].name, "Local MySQL");
  EXPECT_EQ(r->connections[0].id, "x");
  std::string out = json::to_document(*r);
  EXPECT_EQ(out.find("secret"), std::string::npos);
  EXPECT_EQ(out.find("Name"), std::string::npos);
}

// Both lists may be absent, yet a list that is present can't be null or an object. The array form
// takes connections first and groups second, and a third item is an error. A leading byte order
// mark is refused, as is the byte C3 followed by 28, which is not a valid UTF-8 sequence.
TEST(Records, DocumentRules) {
  struct D {
    const char* text;
    bool ok;
  } docs[] = {
      {"{}", true},
      {"{\"other\":[1,2]}", true},
      {"{\"groups\":[{\"name\":\"G\"}]}", true},
      {"{\"connections\":null}", false},
      {"{\"connections\":{}}", false},
      {"{\"groups\":[],\"groups\":[]}", false},
      {"[[], [{\"name\":\"G\"}]]", true},
      {"[[], [], []]", false},
      {"\xEF\xBB\xBF{}", false},
      {"{\"connections\":[{\"name\":\"\xC3\x28\"}]}", false},
  };
  for (const auto& d : docs) {
    auto r = json::from_text<StoreFile>(d.text);
    EXPECT_EQ(bool(r), d.ok) << d.text << (r ? "" : ": " + r.error().text());
  }
  // A group given only a name gets the default colour and starts expanded.
  auto g = json::from_text<StoreFile>("{\"groups\":[{\"name\":\"G\"}]}");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->groups[0], (Group{"G", "#64748B", false}));
}

}  // namespace
