#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <thread>

#include "core/ai/client.h"
#include "core/backup/backup_history.h"
#include "core/backup/schedule.h"
#include "core/erd.h"
#include "core/export.h"
#include "core/platform/platform.h"
#include "core/saved.h"
#include "core/store.h"
#include "core/tracked_file.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
namespace core = quarn::core;
namespace platform = quarn::core::platform;
using quarn::test::TempDataDir;
using quarn::test::TempDir;

namespace {

using quarn::test::read_file;

void write(const fs::path& p, const std::string& s) { quarn::test::write_file(p, s); }

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    // The lock files beside the documents hold nothing.
    if (e.is_regular_file() && e.path().extension() != ".lock") out.push_back(e.path());
  }
  return out;
}

// ---------------------------------------------------------------------------
// Data folder and writers

TEST(DataDir, ResolvedUnderConfigHomeAndCreated) {
  TempDataDir data;
  fs::path a = core::app_data_dir();
  EXPECT_EQ(a, data.data_dir());
  EXPECT_TRUE(fs::is_directory(a));
  EXPECT_EQ(core::app_data_dir(), a);
}

TEST(DataDir, FallsBackToCurrentDirectory) {
  TempDir tmp;
  std::string home = getenv("HOME") ? getenv("HOME") : "";
  std::string xdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  fs::path old = fs::current_path();
  fs::current_path(tmp.path());
  fs::path d = core::app_data_dir();
  fs::current_path(old);
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
  if (!xdg.empty()) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  EXPECT_EQ(d, fs::path(".") / "Quarn-rs");
  EXPECT_TRUE(fs::is_directory(tmp.path() / "Quarn-rs"));
}

TEST(DataDir, ReplaceExtension) {
  struct C {
    const char* in;
    const char* ext;
    const char* out;
  } cases[] = {
      {"dir/saved_queries.json", "tmp-123", "dir/saved_queries.tmp-123"},
      {"dir/connections.json", "json.tmp", "dir/connections.json.tmp"},
      {"dir/notes", "tmp-123", "dir/notes.tmp-123"},
      {"dir/.cache", "tmp-1", "dir/.cache.tmp-1"},
      {"dir/a.b.c", "x", "dir/a.b.x"},
      {"dir/trail.", "x", "dir/trail.x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::replace_extension(c.in, c.ext), fs::path(c.out)) << c.in;
}

TEST(Writers, AtomicWriteCreatesFolderAndLeavesNoTemporary) {
  TempDir tmp;
  fs::path target = tmp.path() / "tabs" / "abc.json";
  auto st = core::write_file_atomic(target, "{\"a\":1}");
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read_file(target), "{\"a\":1}");
  EXPECT_EQ(files_in(tmp.path()).size(), 1u);
}

TEST(Writers, AtomicWriteFailureKeepsTargetAndRemovesTemporary) {
  TempDir tmp;
  fs::path target = tmp.path() / "saved_queries.json";
  fs::create_directory(target);  // the rename onto a folder fails
  write(target / "inside", "keep");
  auto st = core::write_file_atomic(target, "new");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("Couldn't save " + target.string() + ": ", 0), 0u) << st.error();
  fs::path sibling = tmp.path() / ("saved_queries.tmp-" + std::to_string(getpid()));
  EXPECT_FALSE(fs::exists(sibling));
  EXPECT_EQ(read_file(target / "inside"), "keep");
}

// The writer in pieces: what is given lands whole; a fill that stops or a
// write that fails (the file size limit standing in for a full disk) leaves
// the previous content whole and no temporary beside it.
TEST(Writers, AtomicWriteInPiecesKeepsTheOldFileOnAnyFailure) {
  TempDir tmp;
  const fs::path target = tmp.path() / "tabs" / "k.json";
  const std::string piece(64 * 1024, 'x');
  auto st = core::write_file_atomic_in_pieces(target, [&](const core::PieceWriter& write) {
    for (int i = 0; i < 4; ++i) {
      if (!write(piece)) return false;
    }
    return write("end");
  });
  ASSERT_TRUE(st) << st.error();
  const std::string old = piece + piece + piece + piece + "end";
  EXPECT_TRUE(read_file(target) == old);
  EXPECT_EQ(files_in(tmp.path()).size(), 1u);

  st = core::write_file_atomic_in_pieces(
      target, [&](const core::PieceWriter& write) { return write(piece) && false; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("Couldn't save " + target.string() + ": ", 0), 0u) << st.error();
  EXPECT_TRUE(read_file(target) == old);
  EXPECT_EQ(files_in(tmp.path()).size(), 1u);

  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  auto* const was_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = was;
  small.rlim_cur = 100 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int refused_at = -1;
  st = core::write_file_atomic_in_pieces(target, [&](const core::PieceWriter& write) {
    for (int i = 0; i < 8; ++i) {
      if (!write(piece)) {
        refused_at = i;
        return false;
      }
    }
    return true;
  });
  setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, was_handler);
  ASSERT_FALSE(st);
  EXPECT_EQ(refused_at, 1);
  EXPECT_NE(st.error().find(std::make_error_code(std::errc::file_too_large).message()),
            std::string::npos)
      << st.error();
  EXPECT_TRUE(read_file(target) == old);
  EXPECT_EQ(files_in(tmp.path()).size(), 1u);
}

// The deferred writer: the target keeps its old content until the commit,
// which may run on another thread and lands the new one whole; a fill that
// stops, or a commit whose rename fails, leaves the old content and no
// temporary.
TEST(Writers, DeferredWriteLandsOnlyAtItsCommit) {
  TempDir tmp;
  const fs::path target = tmp.path() / "tabs" / "k.json";
  ASSERT_TRUE(core::write_file_atomic(target, "old"));
  const std::string piece(64 * 1024, 'y');
  core::DeferredWrite w = core::write_file_atomic_in_pieces_deferred(
      target, [&](const core::PieceWriter& write) { return write(piece) && write("end"); });
  ASSERT_TRUE(w.filled) << w.filled.error();
  ASSERT_TRUE(w.commit);
  EXPECT_EQ(read_file(target), "old");
  core::Status committed = core::fail("not run");
  std::thread([&] { committed = w.commit(); }).join();
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_TRUE(read_file(target) == piece + "end");
  EXPECT_EQ(files_in(target.parent_path()).size(), 1u);

  w = core::write_file_atomic_in_pieces_deferred(
      target, [&](const core::PieceWriter& write) { return write(piece) && false; });
  ASSERT_FALSE(w.filled);
  EXPECT_FALSE(w.commit);
  EXPECT_EQ(w.filled.error().rfind("Couldn't save " + target.string() + ": ", 0), 0u)
      << w.filled.error();
  EXPECT_TRUE(read_file(target) == piece + "end");
  EXPECT_EQ(files_in(target.parent_path()).size(), 1u);

  // The target turned into a folder between the fill and the commit.
  w = core::write_file_atomic_in_pieces_deferred(
      target, [&](const core::PieceWriter& write) { return write("new"); });
  ASSERT_TRUE(w.filled) << w.filled.error();
  fs::remove(target);
  fs::create_directory(target);
  write(target / "inside", "keep");
  committed = w.commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().rfind("Couldn't save " + target.string() + ": ", 0), 0u)
      << committed.error();
  EXPECT_EQ(read_file(target / "inside"), "keep");
  EXPECT_EQ(files_in(target.parent_path()).size(), 1u);
}

TEST(Writers, JsonFromSliceValue) {
  EXPECT_TRUE(core::json_from_slice_value(" [1, {\"a\": null}] \r\n"));
  auto t = core::json_from_slice_value("{} a");
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().text().find("trailing characters at line 1 column 4"), std::string::npos)
      << t.error().text();
  auto e = core::json_from_slice_value("");
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().message.find("EOF"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Connection store

class Store : public ::testing::Test {
 protected:
  TempDataDir data;
  platform::MemoryCredentialStore secrets;
  void SetUp() override { fs::create_directories(data.data_dir()); }
  fs::path file() const { return data.data_dir() / "connections.json"; }
  // As the window's store is once its document is read.
  std::shared_ptr<core::ConnectionStore> fresh() {
    auto s = core::load_connection_store();
    core::wait_until_read(*s);
    return s;
  }
  core::ConnectionConfig conn(std::string name, std::string group = "") {
    auto c = core::new_connection_config();
    c.name = std::move(name);
    c.group = std::move(group);
    return c;
  }
};

TEST_F(Store, MissingFileStartsEmptyWithoutNotice) {
  auto s = fresh();
  EXPECT_TRUE(s->connections()->empty());
  EXPECT_FALSE(s->file.notice());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Store, SaveWritesDocumentAndReadsBack) {
  auto s = fresh();
  auto a = conn("A", "Team");
  ASSERT_TRUE(core::save_connection(*s, a));
  EXPECT_FALSE(fs::exists(data.data_dir() / "connections.json.tmp"));
  std::string text = read_file(file());
  EXPECT_EQ(text.rfind("{\n  \"connections\": [\n    {\n      \"id\": \"" + a.id + "\",\n", 0), 0u);
  EXPECT_NE(text.back(), '\n');
  auto again = fresh();
  ASSERT_EQ(again->connections()->size(), 1u);
  EXPECT_EQ((*again->connections())[0], a);
  // The group named by the connection was added on load.
  ASSERT_EQ(again->groups()->size(), 1u);
  EXPECT_EQ((*again->groups())[0], (core::Group{"Team", "#64748B", false}));
}

TEST_F(Store, MissingGroupsAddedOncePerNameInOrder) {
  write(file(),
        "{\"connections\":[{\"group\":\"B\"},{\"group\":\"A\"},{\"group\":\"B\"},{\"group\":\"\"}],"
        "\"groups\":[{\"name\":\"A\",\"color\":\"#111111\"}]}");
  auto s = fresh();
  ASSERT_EQ(s->groups()->size(), 2u);
  EXPECT_EQ((*s->groups())[0].name, "A");
  EXPECT_EQ((*s->groups())[0].color, "#111111");
  EXPECT_EQ((*s->groups())[1], (core::Group{"B", "#64748B", false}));
}

// The window's store reads its document in the background. Whatever is
// asked of it meanwhile waits for the read: a change made at once keeps every
// saved connection, in memory and on disk, and a list taken at once is whole.
// The ids' index follows every list the store puts in place: as read, as
// set, after a change and after a last use written; an id two connections
// share finds the first, and a removed one nothing.
TEST_F(Store, LookUpsByIdFollowEveryListPutInPlace) {
  auto a = conn("a");
  auto b = conn("b");
  auto twin = conn("twin");
  twin.id = a.id;
  {
    auto writer = core::load_store_file(file());
    ASSERT_TRUE(core::update_connections(*writer, [&](std::vector<core::ConnectionConfig>& cs) {
      cs = {a, b};
    }));
  }
  auto s = fresh();
  const auto same_list = [&] { return s->ids()->list == s->connections(); };
  EXPECT_TRUE(same_list());
  EXPECT_EQ(core::find_connection(*s, b.id), b);

  ASSERT_TRUE(core::update_connections(*s, [&](std::vector<core::ConnectionConfig>& cs) {
    cs.erase(cs.begin() + 1);  // b goes
    cs.push_back(twin);
    cs.front().name = "a renamed";
  }));
  EXPECT_TRUE(same_list());
  EXPECT_EQ(core::find_connection(*s, b.id), std::nullopt);
  ASSERT_TRUE(core::find_connection(*s, a.id));
  EXPECT_EQ(core::find_connection(*s, a.id)->name, "a renamed");

  core::record_last_use(*s, a.id);
  ASSERT_TRUE(core::write_recorded_uses(*s));
  EXPECT_TRUE(same_list());
  ASSERT_TRUE(core::find_connection(*s, a.id));
  EXPECT_TRUE(core::find_connection(*s, a.id)->last_used.has_value());

  s->set_connections({b});
  EXPECT_TRUE(same_list());
  EXPECT_EQ(core::find_connection(*s, b.id), b);
  EXPECT_EQ(core::find_connection(*s, a.id), std::nullopt);
  EXPECT_EQ(core::find_connection(*s, ""), std::nullopt);
}

TEST_F(Store, WhatIsAskedWhileTheDocumentIsReadWaitsForIt) {
  constexpr size_t kSaved = 20000;
  {
    auto writer = core::load_store_file(file());
    ASSERT_TRUE(core::update_connections(*writer, [&](std::vector<core::ConnectionConfig>& cs) {
      for (size_t i = 0; i < kSaved; ++i) cs.push_back(conn("saved " + std::to_string(i), "G"));
    }));
  }
  const auto extra = conn("extra");
  auto s = core::load_connection_store();
  ASSERT_TRUE(core::save_connection(*s, extra));
  EXPECT_TRUE(s->loaded());
  const auto held = core::list_connections(*s);
  ASSERT_EQ(held.size(), kSaved + 1);
  EXPECT_EQ(held.front().name, "saved 0");
  EXPECT_EQ(held.back(), extra);
  EXPECT_EQ(core::load_store_file(file())->connections()->size(), kSaved + 1);
  // A list asked for at once is the whole document, never the empty start.
  auto again = core::load_connection_store();
  EXPECT_EQ(core::list_connections(*again).size(), kSaved + 1);
  EXPECT_EQ(core::find_connection(*again, extra.id), extra);
}

// The start reads the store ahead, beside the window's framework: the next
// load of the same data folder takes that store, once; a load after the data
// folder moved reads the new folder, not what was read ahead.
TEST_F(Store, AStoreReadAheadServesOnlyTheNextLoadOfItsOwnFolder) {
  const auto saved = conn("saved");
  {
    auto writer = core::load_store_file(file());
    ASSERT_TRUE(core::save_connection(*writer, saved));
  }
  core::read_connection_store_ahead();
  auto first = core::load_connection_store();
  auto second = core::load_connection_store();
  EXPECT_NE(first, second);
  EXPECT_EQ(core::list_connections(*first), std::vector<core::ConnectionConfig>{saved});
  EXPECT_EQ(core::list_connections(*second), std::vector<core::ConnectionConfig>{saved});

  core::read_connection_store_ahead();
  TempDataDir moved;
  fs::create_directories(moved.data_dir());
  auto there = core::load_connection_store();
  EXPECT_EQ(there->path(), moved.data_dir() / "connections.json");
  EXPECT_TRUE(core::list_connections(*there).empty());
  const auto added = conn("added there");
  ASSERT_TRUE(core::save_connection(*there, added));
  EXPECT_EQ(core::load_store_file(moved.data_dir() / "connections.json")->connections()->size(),
            1u);
  EXPECT_EQ(core::load_store_file(file())->connections()->size(), 1u);
}

TEST_F(Store, MalformedFileIsKeptAsideBeforeFirstSave) {
  const std::string broken = "{\"connections\": [ {\"id\": \"x\", \"id\": \"y\"} ]}";
  write(file(), broken);
  // A store that only reads (the scheduled runs) copies nothing.
  auto reader = core::load_store_file(file());
  EXPECT_TRUE(reader->file.notice());
  EXPECT_EQ(files_in(data.data_dir()).size(), 1u);
  // The window's store keeps it aside at once, so that the manager can name
  // the copy; a later start that finds the same damage names the same one.
  auto s = fresh();
  EXPECT_TRUE(s->connections()->empty());
  ASSERT_TRUE(s->file.notice());
  EXPECT_NE(s->file.notice()->find("duplicate field `id`"), std::string::npos);
  EXPECT_EQ(s->file.malformed_reason(), "duplicate field `id` at line 1 column 36");
  ASSERT_TRUE(s->file.kept_aside());
  EXPECT_EQ(s->file.kept_aside()->filename().string().rfind("connections.json.bad-", 0), 0u);
  EXPECT_EQ(read_file(*s->file.kept_aside()), broken);
  EXPECT_EQ(fresh()->file.kept_aside(), s->file.kept_aside());
  EXPECT_EQ(files_in(data.data_dir()).size(), 2u);
  ASSERT_TRUE(core::save_connection(*s, conn("New")));
  EXPECT_EQ(fresh()->connections()->size(), 1u);
  // A second save doesn't copy again.
  ASSERT_TRUE(core::save_connection(*s, conn("Two")));
  EXPECT_EQ(files_in(data.data_dir()).size(), 2u);
}

TEST_F(Store, StrictCasesKeptAside) {
  const char* docs[] = {
      "{\"connections\":[{\"port\":65536}]}",
      "{\"connections\":[{\"driver\":\"MySQL\"}]}",
      "\xEF\xBB\xBF{\"connections\":[]}",
  };
  for (const char* d : docs) {
    write(file(), d);
    auto s = fresh();
    EXPECT_TRUE(s->connections()->empty()) << d;
    EXPECT_TRUE(s->file.notice()) << d;
    ASSERT_TRUE(core::save_store_file(*s));
    ASSERT_TRUE(s->file.kept_aside());
    EXPECT_EQ(read_file(*s->file.kept_aside()), d);
    fs::remove(*s->file.kept_aside());
  }
}

TEST_F(Store, UnreadableFileIsNeverOverwritten) {
  fs::create_directory(file());  // exists, but cannot be read as a file
  write(file() / "precious", "data");
  auto s = fresh();
  EXPECT_TRUE(s->file.unreadable());
  EXPECT_TRUE(s->file.notice());
  auto st = core::save_connection(*s, conn("A"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().rfind("Couldn't save " + file().string(), 0), 0u) << st.error();
  EXPECT_EQ(read_file(file() / "precious"), "data");
  // The change stays in memory.
  EXPECT_EQ(s->connections()->size(), 1u);
}

TEST_F(Store, FailedWriteLeavesPreviousFileWhole) {
  auto s = fresh();
  ASSERT_TRUE(core::save_connection(*s, conn("First")));
  std::string before = read_file(file());
  fs::create_directory(data.data_dir() / "connections.json.tmp");  // the sibling can't be written
  auto st = core::save_connection(*s, conn("Second"));
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().empty());
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(Store, DuplicateCopiesWithNewIdAndPassword) {
  auto s = fresh();
  auto a = conn("Prod DB", "Team");
  a.color = "#123456";
  a.last_used = "2025-01-01T00:00:00+00:00";
  ASSERT_TRUE(core::save_connection(*s, a, std::string("pw")));
  auto d = core::duplicate_connection(*s, a.id);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->name, "Prod DB (copy)");
  EXPECT_NE(d->id, a.id);
  EXPECT_FALSE(d->last_used);
  EXPECT_EQ(d->group, "Team");
  EXPECT_EQ(d->color, "#123456");
  EXPECT_EQ(core::load_connection_password(*s, d->id), "pw");
  EXPECT_TRUE(secrets.contains(core::kConnectionPasswordService, d->id));
  auto missing = core::duplicate_connection(*s, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Connection not found");
  EXPECT_EQ(s->connections()->size(), 2u);
}

TEST_F(Store, Groups) {
  auto s = fresh();
  ASSERT_TRUE(core::save_connection(*s, conn("a", "Old")));
  ASSERT_TRUE(core::save_group(*s, core::Group{"Old", "#000000", false}));
  ASSERT_TRUE(core::save_group(*s, core::Group{"Other", "#FFFFFF", true}));
  auto empty = core::rename_group(*s, "Old", " \t\u3000 ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Group name can't be empty");
  auto taken = core::rename_group(*s, "Old", "Other");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "A group named \"Other\" already exists");
  ASSERT_TRUE(core::rename_group(*s, "Old", "  Old  "));
  EXPECT_EQ((*s->groups())[0].name, "Old");
  ASSERT_TRUE(core::rename_group(*s, "Old", " New "));
  EXPECT_EQ((*s->groups())[0].name, "New");
  EXPECT_EQ((*s->connections())[0].group, "New");
  ASSERT_TRUE(core::rename_group(*s, "New", "new"));  // differs only in case
  ASSERT_TRUE(core::remove_group(*s, "new"));
  EXPECT_EQ(s->groups()->size(), 1u);
  EXPECT_EQ((*s->connections())[0].group, "");
  EXPECT_EQ((*fresh()->connections())[0].group, "");
}

TEST_F(Store, ExportImport) {
  auto s = fresh();
  auto a = conn("a", "G1");
  auto b = conn("b");
  ASSERT_TRUE(core::save_connection(*s, a, std::string("secret-a")));
  ASSERT_TRUE(core::save_connection(*s, b));
  ASSERT_TRUE(core::save_group(*s, core::Group{"Empty", "#000000", false}));
  ASSERT_TRUE(core::save_group(*s, core::Group{"G1", "#00FF00", false}));
  auto all = core::export_connections_json(*s, {});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->find("secret-a"), std::string::npos);
  auto doc = quarn::core::json::from_text<core::StoreFile>(*all);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->connections.size(), 2u);
  ASSERT_EQ(doc->groups.size(), 1u);  // only groups that a connection names
  EXPECT_EQ(doc->groups[0].name, "G1");

  auto only_b = core::export_connections_json(*s, {b.id});
  ASSERT_TRUE(only_b);
  EXPECT_EQ(quarn::core::json::from_text<core::StoreFile>(*only_b)->groups.size(), 0u);

  auto n = core::import_connections(*s, *all);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u);
  ASSERT_EQ(s->connections()->size(), 4u);
  EXPECT_NE((*s->connections())[2].id, a.id);  // ids taken get new ones
  EXPECT_EQ((*s->connections())[2].name, "a");
  EXPECT_FALSE(core::load_connection_password(*s, (*s->connections())[2].id));
  EXPECT_EQ(s->groups()->size(), 2u);  // G1 existed already

  auto bare = core::import_connections(*s, "[{\"id\":\"fresh-id\",\"name\":\"bare\"}]");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(s->connections()->back().id, "fresh-id");

  auto bad = core::import_connections(*s, "{\"servers\": [1, 2,]}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Not a Quarn connections file: ", 0), 0u) << bad.error();
  EXPECT_NE(bad.error().find(" at line 1 column"), std::string::npos) << bad.error();
  EXPECT_EQ(s->connections()->size(), 5u);
}

TEST_F(Store, DeleteForgetsPasswordsAndEntries) {
  auto s = fresh();
  auto a = conn("a");
  auto b = conn("b");
  b.save_password = false;
  ASSERT_TRUE(core::save_connection(*s, a, std::string("pa")));
  ASSERT_TRUE(core::save_connection(*s, b, std::string("pb")));
  EXPECT_TRUE(secrets.contains(core::kConnectionPasswordService, a.id));
  EXPECT_FALSE(secrets.contains(core::kConnectionPasswordService, b.id));
  EXPECT_EQ(core::load_connection_password(*s, b.id), "pb");
  ASSERT_TRUE(core::delete_connection(*s, {a.id, b.id}));
  EXPECT_EQ(secrets.size(), 0u);
  EXPECT_FALSE(core::load_connection_password(*s, a.id));
  EXPECT_TRUE(s->connections()->empty());
}

TEST_F(Store, SwitchingSavePasswordOffForgetsTheStoredEntry) {
  auto s = fresh();
  auto a = conn("a");
  ASSERT_TRUE(core::save_connection(*s, a, std::string("pw")));
  ASSERT_TRUE(secrets.contains(core::kConnectionPasswordService, a.id));
  a.save_password = false;
  ASSERT_TRUE(core::save_connection(*s, a));
  EXPECT_FALSE(secrets.contains(core::kConnectionPasswordService, a.id));

  // Through a bulk edit too.
  auto b = conn("b");
  ASSERT_TRUE(core::save_connection(*s, b, std::string("pb")));
  ASSERT_TRUE(core::update_connections(*s, [](auto& list) {
    for (auto& c : list) c.save_password = false;
  }));
  EXPECT_EQ(secrets.size(), 0u);

  // A new run: nothing in memory, and the credential store is not read for a
  // connection that doesn't keep its password.
  auto later = fresh();
  size_t reads = secrets.read_count();
  EXPECT_FALSE(core::load_connection_password(*later, a.id));
  EXPECT_EQ(secrets.read_count(), reads);
}

// A credential store that does not take a password: it is said, the
// connection is saved all the same, and the password opens it for this run.
TEST_F(Store, CredentialFailuresAreSaidAndThePasswordKeptForTheRun) {
  const std::string sentence =
      "Couldn't save the password in the system credential store: "
      "the credential store is not available";
  auto s = fresh();
  auto a = conn("a");
  EXPECT_FALSE(platform::credential_store_problem());
  secrets.set_failing(true);
  EXPECT_EQ(platform::credential_store_problem(), "the credential store is not available");
  std::string problem;
  ASSERT_TRUE(core::save_connection(*s, a, std::string("pw"), &problem));
  EXPECT_EQ(problem, sentence);
  EXPECT_EQ(core::load_connection_password(*s, a.id), "pw");  // from memory
  EXPECT_EQ(fresh()->connections()->size(), 1u);
  auto again = core::store_connection_password(*s, a, "pw2");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), sentence);
  EXPECT_EQ(core::load_connection_password(*s, a.id), "pw2");
  // A connection that keeps no password asks nothing of the store.
  auto b = conn("b");
  b.save_password = false;
  EXPECT_TRUE(core::store_connection_password(*s, b, "pw"));
  auto later = fresh();
  EXPECT_FALSE(core::load_connection_password(*later, a.id));
}

// A change that would make the document larger than a loader reads is
// refused before anything is written, and the store goes on saving.
TEST_F(Store, ChangesPastTheDocumentLimitAreRefusedBeforeAnythingIsWritten) {
  auto s = fresh();
  s->file.set_limit(16 * 1024);
  ASSERT_TRUE(core::save_connection(*s, conn("Kept", "Old")));
  ASSERT_TRUE(core::save_group(*s, core::Group{"Old", "#111111", false}));
  const std::string before = read_file(file());
  core::StoreFile big;
  for (int i = 0; i < 40; ++i) {
    auto c = conn("Imported " + std::to_string(i), "New");
    c.notes = std::string(400, 'n');
    big.connections.push_back(c);
  }
  big.groups.push_back(core::Group{"New", "#000000", false});
  const std::string limit_text = "more than the 16.0 KB a connections file can hold";
  auto n = core::import_connections(*s, core::json::to_document(big));
  ASSERT_FALSE(n);
  EXPECT_EQ(
      n.error().rfind("Couldn't save " + file().string() + ": the connections would take ", 0), 0u)
      << n.error();
  EXPECT_NE(n.error().find(limit_text + "; nothing was changed"), std::string::npos) << n.error();
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(s->connections()->size(), 1u);
  ASSERT_EQ(s->groups()->size(), 1u);
  // Any other change that would pass it is refused the same way.
  auto st = core::update_connections(*s, [](std::vector<core::ConnectionConfig>& cs) {
    cs[0].notes = std::string(20 * 1024, 'x');
  });
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find(limit_text), std::string::npos) << st.error();
  EXPECT_EQ((*s->connections())[0].notes, "");
  EXPECT_EQ(read_file(file()), before);
  // Later changes go on, each reading the file back under the same limit.
  ASSERT_TRUE(core::save_connection(*s, conn("After")));
  big.connections.resize(3);
  auto fits = core::import_connections(*s, core::json::to_document(big));
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(*fits, 3u);
  auto reread = core::load_store_file(file());
  EXPECT_FALSE(reread->file.notice());
  EXPECT_EQ(reread->connections()->size(), 5u);
}

// The lists a reader holds never change under it: a change puts new lists
// in their place, one it refuses puts none, and a list nobody changed is
// handed out again rather than copied.
TEST_F(Store, ListsHandedOutStayAsTheyWere) {
  auto s = fresh();
  s->file.set_limit(16 * 1024);
  ASSERT_TRUE(core::save_connection(*s, conn("A", "G")));
  const auto held = s->connections();
  const auto held_groups = s->groups();
  ASSERT_EQ(held->size(), 1u);
  const core::ConnectionConfig as_held = (*held)[0];

  ASSERT_TRUE(core::save_connection(*s, conn("B")));
  EXPECT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0], as_held);
  EXPECT_EQ(s->connections()->size(), 2u);
  // Only the connections changed: the groups are the same list.
  EXPECT_EQ(s->groups(), held_groups);

  const auto before_refusal = s->connections();
  auto st = core::update_connections(*s, [](std::vector<core::ConnectionConfig>& cs) {
    cs[0].notes = std::string(20 * 1024, 'x');
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(s->connections(), before_refusal);
  EXPECT_EQ((*held)[0], as_held);

  // Another process's change replaces the lists too; the held ones stay.
  auto other = core::load_store_file(file());
  ASSERT_TRUE(core::save_connection(*other, conn("C")));
  ASSERT_TRUE(core::save_connection(*s, conn("D")));
  EXPECT_EQ(s->connections()->size(), 4u);
  EXPECT_EQ(before_refusal->size(), 2u);
}

// What a hostile file holds is named, with where it is, instead of the
// complaint of the bare-list reading tried after the document's.
TEST_F(Store, ImportNamesTheFaultOfAHostileFile) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"invalid UTF-8", "{\"connections\": [{\"id\": \"a\", \"name\": \"x\xFF\"}]}",
       "invalid unicode code point at line 1 column 40"},
      {"a repeated key", "{\"connections\": [{\"id\": \"a\", \"port\": 1, \"port\": 2}]}",
       "duplicate field `port` at line 1 column 48"},
      {"a repeated list", "{\"connections\": [], \"connections\": []}",
       "duplicate field `connections` at line 1 column 35"},
      {"port 65536", "{\n  \"connections\": [\n    {\"id\": \"a\", \"port\": 65536}\n  ]\n}",
       "invalid value: integer `65536`, expected u16 at line 3 column 25"},
      {"1e999", "{\"connections\": [{\"id\": \"a\", \"port\": 1e999}]}",
       "invalid type: floating point `1e999`, expected u16 at line 1 column 38"},
      {"trailing text", "{\"connections\": []} and more",
       "trailing characters at line 1 column 21"},
      {"a bad entry of a bare list", "[{\"id\": \"a\"}, {\"id\": \"b\", \"port\": -1}]",
       "invalid value: integer `-1`, expected u16 at line 1 column 35"},
  };
  auto s = fresh();
  for (const auto& c : cases) {
    auto n = core::import_connections(*s, c.text);
    ASSERT_FALSE(n) << c.what;
    EXPECT_EQ(n.error(), "Not a Quarn connections file: " + c.error) << c.what;
  }
  EXPECT_TRUE(s->connections()->empty());
  EXPECT_FALSE(fs::exists(file()));
  // A byte-order mark before either form is read past.
  auto doc = core::import_connections(*s, "\xEF\xBB\xBF{\"connections\": [{\"id\": \"a\"}]}");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(*doc, 1u);
  auto list = core::import_connections(*s, "\xEF\xBB\xBF[{\"id\": \"b\"}]");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(s->connections()->size(), 2u);
}

TEST_F(Store, TouchLastUsed) {
  auto s = fresh();
  auto a = conn("a", "G");
  ASSERT_TRUE(core::save_connection(*s, a));
  core::touch_last_used(*s, a.id);
  auto again = fresh();
  ASSERT_TRUE((*again->connections())[0].last_used);
  const std::string& t = *(*again->connections())[0].last_used;
  EXPECT_EQ(t.substr(t.size() - 6), "+00:00") << t;
  // An id that is not saved (the development connection's) writes nothing:
  // the file is not replaced.
  const std::string before = read_file(file());
  struct stat was {};
  ASSERT_EQ(::stat(file().c_str(), &was), 0);
  core::touch_last_used(*s, "unknown");
  struct stat now {};
  ASSERT_EQ(::stat(file().c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
  EXPECT_EQ(read_file(file()), before);
}

// The uses recorded at once are written later, in their order, into the
// document as it is on disk then: what another window saved meanwhile
// stays, and an id that is not saved changes nothing.
TEST_F(Store, RecordedUsesMeetTheDocumentAsItIsOnDisk) {
  auto s = fresh();
  auto a = conn("A", "G");
  auto b = conn("B");
  ASSERT_TRUE(core::save_connection(*s, a));
  ASSERT_TRUE(core::save_connection(*s, b));
  // Another window saves a connection and renames one after this store
  // read the document.
  auto other = fresh();
  auto c = conn("C");
  ASSERT_TRUE(core::save_connection(*other, c));
  ASSERT_TRUE(core::update_connections(*other, [&](std::vector<core::ConnectionConfig>& cs) {
    for (auto& x : cs) {
      if (x.id == b.id) x.name = "B renamed";
    }
  }));
  core::record_last_use(*s, a.id);
  core::record_last_use(*s, "never-saved");
  core::record_last_use(*s, a.id);
  const std::string last = s->uses.back().second;
  // Nothing waits for the disk until the uses are written.
  EXPECT_EQ(read_file(file()).find("\"last_used\": \""), std::string::npos);
  EXPECT_TRUE(core::write_recorded_uses(*s));
  EXPECT_TRUE(s->uses.empty());
  // Nothing left to write: a second writer finds the uses taken.
  EXPECT_FALSE(core::write_recorded_uses(*s));
  auto again = fresh();
  const auto& cs = *again->connections();
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].id, a.id);
  EXPECT_EQ(cs[0].last_used, last);
  EXPECT_EQ(cs[1].name, "B renamed");
  EXPECT_FALSE(cs[1].last_used);
  EXPECT_EQ(cs[2].id, c.id);
  EXPECT_EQ(*s->connections(), cs);
  // Only an unknown id: no change, no write.
  struct stat was {};
  ASSERT_EQ(::stat(file().c_str(), &was), 0);
  core::record_last_use(*s, "never-saved");
  EXPECT_FALSE(core::write_recorded_uses(*s));
  struct stat now {};
  ASSERT_EQ(::stat(file().c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino);
}

// Uses written on other threads while the connections are edited on this
// one: every edit and every use reaches the document, and it is whole.
TEST_F(Store, UsesWrittenBesideOtherChangesLoseNone) {
  auto s = fresh();
  std::vector<core::ConnectionConfig> saved;
  for (int i = 0; i < 4; ++i) {
    saved.push_back(conn("Used " + std::to_string(i)));
    ASSERT_TRUE(core::save_connection(*s, saved.back()));
  }
  std::vector<std::thread> writers;
  for (const auto& c : saved) {
    core::record_last_use(*s, c.id);
    writers.emplace_back([s] { (void)core::write_recorded_uses(*s); });
  }
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(core::save_connection(*s, conn("New " + std::to_string(i))));
  for (auto& t : writers) t.join();
  auto again = fresh();
  const auto& cs = *again->connections();
  ASSERT_EQ(cs.size(), 10u);
  for (size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(cs[i].id, saved[i].id);
    EXPECT_TRUE(cs[i].last_used) << i;
  }
  for (size_t i = 4; i < cs.size(); ++i) EXPECT_EQ(cs[i].name, "New " + std::to_string(i - 4));
}

TEST(StoreTime, Rfc3339Fractions) {
  using namespace std::chrono;
  auto base = sys_days{2025y / 6 / 30} + 23h + 59min + 58s;
  struct C {
    nanoseconds extra;
    const char* text;
  } cases[] = {
      {0ns, "2025-06-30T23:59:58+00:00"},
      {250ms, "2025-06-30T23:59:58.250+00:00"},
      {250us, "2025-06-30T23:59:58.000250+00:00"},
      {100ns, "2025-06-30T23:59:58.000000100+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::format_utc_rfc3339(sys_time<nanoseconds>(base + c.extra)), c.text);
  }
}

// Passwords through the real Secret Service: round trip, and no secret in any
// file of the data folder.
TEST(StoreSecretService, PasswordsRoundTripAndNeverReachFiles) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    if (std::getenv("QUARN_REQUIRE_SERVERS")) FAIL() << "no session bus for the Secret Service";
    GTEST_SKIP() << "no session bus";
  }
  TempDataDir data;
  auto s = core::load_connection_store();
  auto a = core::new_connection_config();
  const std::string secret = "s3cr3t-" + a.id.substr(0, 8) + "-é";
  ASSERT_TRUE(core::save_connection(*s, a, secret));
  auto later = core::load_connection_store();  // nothing in memory
  EXPECT_EQ(core::load_connection_password(*later, a.id), secret);
  for (const auto& f : files_in(data.data_dir())) {
    EXPECT_EQ(read_file(f).find(secret), std::string::npos) << f;
  }
  ASSERT_TRUE(core::delete_connection(*later, {a.id}));
  EXPECT_FALSE(platform::credential_read(core::kConnectionPasswordService, a.id));
}

// With no credential store on the session bus (its address leads nowhere),
// a password to keep is said to be refused, and the connection is saved.
TEST(StoreSecretService, AStoreThatDoesNotAnswerIsSaid) {
  TempDataDir data;
  const char* had = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string before = had != nullptr ? had : "";
  const std::string nowhere = "unix:path=" + (data.base() / "no-bus").string();
  setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
  auto out = quarn::test::run_probe({"save-url", "postgres://ann:secret@pg.local/app", "Ann"});
  if (had != nullptr) {
    setenv("DBUS_SESSION_BUS_ADDRESS", before.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ASSERT_EQ(out.status, 0);
  ASSERT_EQ(out.lines.size(), 2u);
  const std::string prefix = "Couldn't save the password in the system credential store: ";
  const std::string notice = out.lines[0].value("notice", "");
  EXPECT_EQ(notice.rfind(prefix, 0), 0u) << notice;
  EXPECT_GT(notice.size(), prefix.size()) << notice;
  EXPECT_TRUE(out.lines[1]["saved"].is_string());
  EXPECT_EQ(core::list_connections(*core::load_connection_store()).size(), 1u);
}

}  // namespace

// ---------------------------------------------------------------------------
// Special files, two writers, leftovers

namespace {

// What stands in place of a document: each is refused at load with a
// sentence, and left as it is by every later save.
enum class Odd { fifo, dev_zero, folder, huge };

void plant(Odd odd, const fs::path& p) {
  switch (odd) {
    case Odd::fifo:
      ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
      break;
    case Odd::dev_zero:
      fs::create_symlink("/dev/zero", p);
      break;
    case Odd::folder:
      fs::create_directory(p);
      break;
    case Odd::huge:
      // Sparse: 300 MB of holes, written in no time.
      write(p, "{");
      fs::resize_file(p, 300ull << 20);
      break;
  }
}

void expect_untouched(Odd odd, const fs::path& p) {
  switch (odd) {
    case Odd::fifo:
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(p))) << p;
      break;
    case Odd::dev_zero:
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(p))) << p;
      break;
    case Odd::folder:
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(p))) << p;
      break;
    case Odd::huge:
      EXPECT_EQ(fs::file_size(p), 300ull << 20) << p;
      break;
  }
}

}  // namespace

TEST(SpecialFiles, EachDocumentRefusesAndKeepsThem) {
  for (Odd odd : {Odd::fifo, Odd::dev_zero, Odd::folder, Odd::huge}) {
    TempDataDir data;
    fs::path dir = core::app_data_dir();
    std::string sentence_part = odd == Odd::huge ? "larger than 256 MB" : "not a regular file";
    {
      SCOPED_TRACE("connections");
      fs::path p = dir / "connections.json";
      plant(odd, p);
      auto s = core::load_connection_store();
      core::wait_until_read(*s);
      ASSERT_TRUE(s->file.notice());
      EXPECT_NE(s->file.notice()->find(sentence_part), std::string::npos) << *s->file.notice();
      EXPECT_FALSE(core::save_connection(*s, core::new_connection_config()));
      expect_untouched(odd, p);
    }
    {
      SCOPED_TRACE("schedules");
      fs::path p = core::schedules_path();
      plant(odd, p);
      EXPECT_TRUE(core::load_schedules().empty());
      auto notice = core::tracked_document_notice(p);
      ASSERT_TRUE(notice);
      EXPECT_NE(notice->find(sentence_part), std::string::npos) << *notice;
      EXPECT_FALSE(core::save_schedules({}));
      expect_untouched(odd, p);
    }
    {
      SCOPED_TRACE("backup history");
      fs::path p = core::backup_history_path();
      plant(odd, p);
      EXPECT_FALSE(core::upsert_run_record(core::new_run_record()));
      expect_untouched(odd, p);
    }
    {
      SCOPED_TRACE("diagram");
      fs::path p = core::diagram_path("conn", "shop");
      plant(odd, p);
      (void)core::load_diagram("conn", "shop");
      auto notice = core::tracked_document_notice(p);
      ASSERT_TRUE(notice);
      EXPECT_NE(notice->find(sentence_part), std::string::npos) << *notice;
      EXPECT_FALSE(core::save_diagram("conn", "shop", core::ErdSaved{}));
      expect_untouched(odd, p);
    }
    {
      SCOPED_TRACE("saved queries");
      fs::path p = dir / "saved_queries.json";
      plant(odd, p);
      auto store = core::load_saved_file(p);
      auto st =
          core::saved_write_cycle(*store, [](core::SavedFile&) -> core::Status { return {}; });
      EXPECT_FALSE(st);
      expect_untouched(odd, p);
    }
  }
}

// A document that could not be read and later reads well is saved normally.
TEST(SpecialFiles, ReadableAgainIsSavedNormally) {
  TempDataDir data;
  fs::path p = core::backup_history_path();
  ::mkfifo(p.c_str(), 0600);
  EXPECT_FALSE(core::upsert_run_record(core::new_run_record()));
  fs::remove(p);
  write(p, "{\"runs\": []}");
  ASSERT_TRUE(core::upsert_run_record(core::new_run_record()));
  EXPECT_EQ(core::load_backup_history().runs.size(), 1u);
}

// A long bad value is quoted in part only.
TEST(SpecialFiles, NoticeQuotesAShortExcerpt) {
  TempDataDir data;
  fs::path p = core::app_data_dir() / "connections.json";
  write(p, "{\"connections\": [{\"port\": \"" + std::string(5 << 20, 'x') + "\"}]}");
  auto s = core::load_connection_store();
  core::wait_until_read(*s);
  ASSERT_TRUE(s->file.notice());
  EXPECT_LT(s->file.notice()->size(), 1000u);
  EXPECT_NE(s->file.notice()->find("line 1"), std::string::npos) << *s->file.notice();
}

TEST(SpecialFiles, FolderAndDocumentsAreTheOwnersAlone) {
  TempDataDir data;
  fs::path dir = core::app_data_dir();
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  auto s = core::load_connection_store();
  ASSERT_TRUE(core::save_connection(*s, core::new_connection_config()));
  ASSERT_TRUE(core::write_file_atomic(dir / "ai.json", "{}"));
  for (auto name : {"connections.json", "ai.json"}) {
    EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
}

// A data folder made earlier with wider rights: the program's folders in it
// and the files it keeps there become the owner's alone, and what it writes
// there afterwards is made so, whatever the umask.
TEST(SpecialFiles, AnEarlierWideDataFolderBecomesTheOwnersAlone) {
  using P = fs::perms;
  const mode_t umask_before = ::umask(022);
  TempDataDir data;
  const fs::path dir = data.data_dir();
  const char* folders[] = {".locks",           "tabs",          "backup-logs", "backup-scripts",
                           "restore-progress", "schedule-locks"};
  fs::create_directories(dir);
  fs::permissions(dir,
                  P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec);
  for (const char* f : folders) fs::create_directories(dir / f);
  write(dir / "backup-ui.json", "{}");
  write(dir / "backup-logs" / "run-1.log", "log");
  write(dir / ".locks" / "connections.json.lock", "");
  write(dir / "schedule-locks" / "s-1.lock", "");
  ASSERT_EQ(fs::status(dir / "backup-ui.json").permissions() & P::all,
            P::owner_read | P::owner_write | P::group_read | P::others_read);

  ASSERT_EQ(core::app_data_dir(), dir);
  EXPECT_EQ(fs::status(dir).permissions() & P::all, P::owner_all);
  for (const char* f : folders) {
    EXPECT_EQ(fs::status(dir / f).permissions() & P::all, P::owner_all) << f;
  }
  for (const char* f : {"backup-ui.json", "backup-logs/run-1.log", ".locks/connections.json.lock",
                        "schedule-locks/s-1.lock"}) {
    EXPECT_EQ(fs::status(dir / f).permissions() & P::all, P::owner_read | P::owner_write) << f;
  }

  // Written afterwards: a folder made for a document, its lock, a lock file
  // made wide by someone else, and the durable writer over a wide leftover.
  ASSERT_TRUE(core::write_file_atomic(dir / "diagrams" / "d.json", "{}"));
  EXPECT_EQ(fs::status(dir / "diagrams").permissions() & P::all, P::owner_all);
  EXPECT_EQ(fs::status(dir / "diagrams" / ".locks").permissions() & P::all, P::owner_all);
  EXPECT_EQ(fs::status(dir / "diagrams" / ".locks" / "d.json.lock").permissions() & P::all,
            P::owner_read | P::owner_write);
  write(dir / "schedule-locks" / "s-2.lock", "");
  {
    std::error_code ec;
    auto held =
        core::platform::FileLock::try_lock_exclusive(dir / "schedule-locks" / "s-2.lock", ec);
    ASSERT_TRUE(held) << ec.message();
  }
  EXPECT_EQ(fs::status(dir / "schedule-locks" / "s-2.lock").permissions() & P::all,
            P::owner_read | P::owner_write);
  write(dir / "backup-ui.json.tmp", "old");
  ASSERT_FALSE(
      core::platform::write_file_flushed(dir / "backup-ui.json", dir / "backup-ui.json.tmp", "{}"));
  EXPECT_EQ(fs::status(dir / "backup-ui.json").permissions() & P::all,
            P::owner_read | P::owner_write);
  ::umask(umask_before);
}

// Whom a file is written for decides its permissions and what lies beside
// it: the program's documents are the owner's alone and lock through the
// hidden ".locks" folder; a user's file takes what the umask gives and
// leaves nothing beside it, unless it holds secrets.
TEST(SpecialFiles, UserFilesTakeTheUmaskAndLeaveNothingBeside) {
  using P = fs::perms;
  struct Case {
    const char* name;
    core::FileFor who;
    mode_t umask;
    P mode;
    bool lock_folder;
  };
  const Case cases[] = {
      {"program 022", core::FileFor::Program, 022, P::owner_read | P::owner_write, true},
      {"user 022", core::FileFor::User, 022,
       P::owner_read | P::owner_write | P::group_read | P::others_read, false},
      {"user 002", core::FileFor::User, 002,
       P::owner_read | P::owner_write | P::group_read | P::group_write | P::others_read, false},
      {"user 077", core::FileFor::User, 077, P::owner_read | P::owner_write, false},
      {"user secret 002", core::FileFor::UserSecret, 002, P::owner_read | P::owner_write, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path file = dir.path() / "picture.svg";
    const mode_t before = ::umask(c.umask);
    // Twice: a new file, then one replaced.
    auto first = core::write_file_atomic(file, "<svg/>", c.who);
    auto second = core::write_file_atomic(file, "<svg></svg>", c.who);
    ::umask(before);
    ASSERT_TRUE(first && second) << c.name;
    EXPECT_EQ(read_file(file), "<svg></svg>") << c.name;
    EXPECT_EQ(fs::status(file).permissions() & P::all, c.mode) << c.name;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    const std::vector<std::string> want = c.lock_folder
                                              ? std::vector<std::string>{".locks", "picture.svg"}
                                              : std::vector<std::string>{"picture.svg"};
    EXPECT_EQ(names, want) << c.name;
    if (c.lock_folder) {
      EXPECT_TRUE(fs::exists(dir.path() / ".locks" / "picture.svg.lock")) << c.name;
    }
  }
}

// The stored diagrams and the other documents lock out of the user's sight:
// no lock file beside any of them.
TEST(SpecialFiles, DocumentsHaveNoLockFileBeside) {
  TempDataDir data;
  const fs::path dir = core::app_data_dir();
  ASSERT_TRUE(core::save_diagram("conn", "shop", core::ErdSaved{}));
  ASSERT_TRUE(core::save_diagram("conn", "shop", core::ErdSaved{}));
  auto s = core::load_connection_store();
  ASSERT_TRUE(core::save_connection(*s, core::new_connection_config()));
  ASSERT_TRUE(core::write_file_atomic(dir / "ai.json", "{}"));
  size_t documents = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    if (e.path().parent_path().filename() == ".locks") {
      EXPECT_EQ(e.path().extension(), ".lock") << e.path();
      continue;
    }
    ++documents;
    EXPECT_NE(e.path().extension(), ".lock") << e.path();
  }
  EXPECT_EQ(documents, 3u);
  EXPECT_TRUE(fs::exists(dir / "diagrams" / ".locks" / "conn__shop.json.lock"));
}

// A planted link in place of the temporary sibling is replaced, never
// followed.
TEST(SpecialFiles, TemporaryNameNeverFollowsALink) {
  TempDataDir data;
  TempDir elsewhere;
  fs::path dir = core::app_data_dir();
  fs::path victim = elsewhere.path() / "victim";
  write(victim, "precious");
  fs::create_symlink(victim, dir / "connections.json.tmp");
  auto s = core::load_connection_store();
  ASSERT_TRUE(core::save_connection(*s, core::new_connection_config()));
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(core::list_connections(*core::load_connection_store()).size(), 1u);
}

TEST(Leftovers, TemporariesOfDeadWritersGoAtStart) {
  TempDataDir data;
  fs::path dir = core::app_data_dir();
  fs::create_directories(dir / "tabs");
  // A process id that runs no process: a child that has ended.
  platform::ChildOptions opt;
  opt.program = "true";
  std::error_code ec;
  auto child = platform::ChildProcess::spawn(opt, ec);
  ASSERT_TRUE(child.valid()) << ec.message();
  std::string dead = std::to_string(child.pid());
  child.wait();
  std::string mine = std::to_string(platform::current_process_id());
  write(dir / "connections.json.tmp", "half");
  write(dir / ("saved_queries.tmp-" + dead), "half");
  write(dir / "tabs" / ("abc.tmp-" + dead), "half");
  write(dir / ("library.tmp-" + mine), "mine");
  write(dir / "notes.tmp-x", "not ours");
  // A live writer holds the schedules' lock: its sibling stays.
  write(dir / "schedules.json.tmp", "being written");
  fs::create_directories(dir / ".locks");
  auto held = platform::FileLock::lock_exclusive(dir / ".locks" / "schedules.json.lock", ec);
  ASSERT_TRUE(held);
  // Lock files an earlier version kept beside its documents go once nobody
  // holds them; one that is held, or that holds something, stays.
  fs::create_directories(dir / "diagrams");
  write(dir / "connections.json.lock", "");
  write(dir / "tabs" / "abc.json.lock", "");
  write(dir / "diagrams" / "c__shop.json.lock", "");
  write(dir / "notes.lock", "mine");
  write(dir / "export.json.lock", "");
  auto old_held = platform::FileLock::lock_exclusive(dir / "export.json.lock", ec);
  ASSERT_TRUE(old_held);
  core::wait_until_read(*core::load_connection_store());
  EXPECT_FALSE(fs::exists(dir / "connections.json.lock"));
  EXPECT_FALSE(fs::exists(dir / "tabs" / "abc.json.lock"));
  EXPECT_FALSE(fs::exists(dir / "diagrams" / "c__shop.json.lock"));
  EXPECT_TRUE(fs::exists(dir / "notes.lock"));
  EXPECT_TRUE(fs::exists(dir / "export.json.lock"));
  EXPECT_FALSE(fs::exists(dir / "connections.json.tmp"));
  EXPECT_FALSE(fs::exists(dir / ("saved_queries.tmp-" + dead)));
  EXPECT_FALSE(fs::exists(dir / "tabs" / ("abc.tmp-" + dead)));
  EXPECT_TRUE(fs::exists(dir / ("library.tmp-" + mine)));
  EXPECT_TRUE(fs::exists(dir / "notes.tmp-x"));
  EXPECT_TRUE(fs::exists(dir / "schedules.json.tmp"));
}

namespace {

std::string connections_file(size_t n, const std::string& tag) {
  core::StoreFile doc;
  for (size_t i = 0; i < n; ++i) {
    auto c = core::new_connection_config();
    c.name = tag + std::to_string(i);
    doc.connections.push_back(c);
  }
  return core::json::to_document(doc);
}

}  // namespace

// Two Quarn processes import into the same store at once, a hundred times;
// in every other run one of them is killed while it works. The file always
// parses, and without a kill it holds both imports.
TEST(TwoWriters, ImportsAtOnceKeepBothAndNeverBreakTheFile) {
  const char* probe = std::getenv("QUARN_PROBE");
  ASSERT_NE(probe, nullptr);
  constexpr size_t kBase = 200, kEach = 200;
  TempDataDir data;
  fs::path dir = core::app_data_dir();
  TempDir files;
  write(files.path() / "a.json", connections_file(kEach, "a"));
  write(files.path() / "b.json", connections_file(kEach, "b"));
  std::mt19937 rng(15);
  for (int run = 0; run < 100; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    fs::remove(dir / "connections.json");
    write(dir / "connections.json", connections_file(kBase, "base"));
    bool kill = run % 2 == 1;
    std::vector<platform::ChildProcess> children;
    for (auto name : {"a.json", "b.json"}) {
      platform::ChildOptions opt;
      opt.program = probe;
      opt.args = {"import", (files.path() / name).string()};
      opt.env = {{"XDG_CONFIG_HOME", data.base().string()}};
      opt.stdout_mode = platform::Stdio::null;
      opt.stderr_mode = platform::Stdio::null;
      opt.stdin_mode = platform::Stdio::null;
      std::error_code ec;
      children.push_back(platform::ChildProcess::spawn(opt, ec));
      ASSERT_TRUE(children.back().valid()) << ec.message();
    }
    if (kill) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
      children[rng() % 2].kill();
    }
    bool both_ok = true;
    for (auto& c : children) both_ok = c.wait().success() && both_ok;
    auto parsed = core::json::from_text<core::StoreFile>(read_file(dir / "connections.json"), true);
    ASSERT_TRUE(parsed) << parsed.error().text();
    size_t n = parsed->connections.size();
    if (!kill) {
      ASSERT_TRUE(both_ok);
      EXPECT_EQ(n, kBase + 2 * kEach);
    } else {
      EXPECT_TRUE(n == kBase || n == kBase + kEach || n == kBase + 2 * kEach) << n;
    }
  }
}

// The assistant's settings and the export preferences keep a bad file aside
// and tell, like every other document, and leave a FIFO alone.
TEST(SpecialFiles, AssistantAndExportSettingsKeepABadFileAside) {
  struct Doc {
    const char* name;
    std::function<void()> load;
    std::function<core::Status()> save;
  };
  const std::vector<Doc> docs = {
      {"ai.json", [] { (void)core::ai::load_ai_settings(); },
       [] { return core::ai::save_ai_settings(core::AiSettings{}); }},
      {"export.json", [] { (void)core::load_export_prefs(); },
       [] { return core::save_export_prefs(core::ExportPrefs{}); }},
      {"sql-export.json", [] { (void)core::load_sql_export_prefs(); },
       [] { return core::save_sql_export_prefs(core::SqlOptions{}); }},
  };
  for (const auto& d : docs) {
    SCOPED_TRACE(d.name);
    TempDataDir data;
    fs::path dir = core::app_data_dir();
    fs::path p = dir / d.name;
    const std::string broken = "{\"timeout_secs\": \"x\", \"format\": 7,";
    write(p, broken);
    d.load();
    auto notice = core::tracked_document_notice(p);
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find(d.name), std::string::npos) << *notice;
    EXPECT_TRUE(d.save());
    bool kept = false;
    for (const auto& f : files_in(dir)) {
      if (f.filename().string().rfind(std::string(d.name) + ".bad-", 0) == 0) {
        kept = read_file(f) == broken;
      }
    }
    EXPECT_TRUE(kept);
    fs::remove(p);
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    d.load();
    // Refused, and the refusal reaches the caller.
    EXPECT_FALSE(d.save());
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(p)));
  }
}
