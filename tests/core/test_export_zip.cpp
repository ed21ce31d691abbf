#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/export/sink.h"
#include "core/export/zip.h"
#include "export_test_support.h"
#include "support/test_support.h"

using namespace quarn::core::export_;
using quarn::test::TempDir;
using quarn::testing::run_command;

namespace {

struct Part {
  std::string name;
  std::string bytes;
};

// Entries on both sides of the 1 MiB deflate blocks: empty, one byte, a
// block exactly, a block and a byte, several blocks of text and of bytes
// that do not compress.
std::vector<Part> parts() {
  std::vector<Part> out;
  out.push_back({"empty", ""});
  out.push_back({"one", "x"});
  std::string text;
  for (int i = 0; text.size() < (size_t{1} << 20); ++i) {
    text +=
        "<row r=\"" + std::to_string(i) + "\"><c><v>" + std::to_string(i * 7) + "</v></c></row>";
  }
  text.resize(size_t{1} << 20);
  out.push_back({"block", text});
  out.push_back({"block-and-one", text + "!"});
  std::string noise;
  uint64_t x = 88172645463325252ull;
  while (noise.size() < (size_t{7} << 19)) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    noise += static_cast<char>(x & 0xFF);
  }
  out.push_back({"dir/noise.bin", noise});
  out.push_back({"dir/text.xml", text + text + text.substr(0, 200000)});
  return out;
}

std::string archive(const std::vector<Part>& ps, ZipOptions options) {
  StringSink sink;
  ZipWriter zip(sink, options);
  for (const Part& p : ps) {
    if (p.name == "dir/text.xml") {
      // Written in pieces of every size, as a sheet's rows come.
      EXPECT_TRUE(zip.begin_entry(p.name).ok());
      size_t at = 0, piece = 1;
      while (at < p.bytes.size()) {
        const size_t n = std::min(piece, p.bytes.size() - at);
        EXPECT_TRUE(zip.write(std::string_view(p.bytes).substr(at, n)).ok());
        at += n;
        piece = piece * 3 % 70001 + 1;
      }
      EXPECT_TRUE(zip.end_entry().ok());
    } else {
      EXPECT_TRUE(zip.add_entry(p.name, p.bytes).ok());
    }
  }
  EXPECT_TRUE(zip.finish().ok());
  return sink.take();
}

}  // namespace

// The archive reads back whole in the standard readers, with and without
// Zip64 records, and its bytes do not depend on the threads that deflated it.
TEST(ExportZip, ArchivesReadBackAndDoNotDependOnTheThreads) {
  const auto ps = parts();
  std::string want;
  for (const Part& p : ps) {
    want += p.name + " " + std::to_string(p.bytes.size()) + " " +
            std::to_string(crc32(0, reinterpret_cast<const Bytef*>(p.bytes.data()),
                                 static_cast<uInt>(p.bytes.size()))) +
            "\n";
  }
  want += "None\n";
  TempDir dir;
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "Zip64" : "32-bit");
    const std::string alone = archive(ps, {1, 0, zip64});
    EXPECT_EQ(archive(ps, {1, 3, zip64}), alone);
    // Zip64's end records are there exactly when asked for.
    const std::string record("PK\x06\x06", 4);
    EXPECT_EQ(alone.find(record) != std::string::npos, zip64);
    const auto path = dir.path() / (zip64 ? "z64.zip" : "z.zip");
    quarn::test::write_file(path, alone);
    auto [tested, status] = run_command("unzip -t '" + path.string() + "' 2>&1");
    EXPECT_EQ(status, 0) << tested;
    EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
    auto [read, py] = run_command(
        "/usr/bin/python3 -W error -c \"import sys, zipfile, zlib; z = "
        "zipfile.ZipFile(sys.argv[1]); "
        "[print(i.filename, i.file_size, zlib.crc32(z.read(i))) for i in z.infolist()]; "
        "print(z.testzip())\" '" +
        path.string() + "' 2>&1");
    EXPECT_EQ(py, 0) << read;
    EXPECT_EQ(read, want);
  }
}

// A sink that fails part way fails the archive with its sentence.
TEST(ExportZip, ASinkFailureIsTheArchivesFailure) {
  const auto ps = parts();
  for (const size_t after : {size_t{10}, size_t{100000}, size_t{1500000}}) {
    quarn::testing::FailingSink sink(after);
    ZipWriter zip(sink, {1, 3, false});
    quarn::core::Status st;
    for (const Part& p : ps) {
      st = zip.add_entry(p.name, p.bytes);
      if (!st) break;
    }
    if (st) st = zip.finish();
    ASSERT_FALSE(st.ok()) << after;
    EXPECT_EQ(st.error(), "No space left on device");
  }
}
