// The SVG picture of a diagram, read back as XML, and the PNG rendered from
// it, read back as an image; the written files replace the old ones only
// when the write succeeded.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "erd_scene.h"
#include "src/erd/export_file.h"
#include "src/erd/svg.h"
#include "src/theme/tokens.h"
#include "support/test_support.h"

using namespace quarn;
using namespace quarn::erd;
namespace fs = std::filesystem;

namespace {

// The palette is built on the first call and then kept for the whole run, so the reference stays
// valid. Doc depends on that, because it stores only the address.
const theme::Palette& dark() {
  static const theme::Palette p =
      theme::build_palette(theme::BUILTIN_THEMES[theme::kDefaultDarkTheme]);
  return p;
}
const theme::Palette& light() {
  static const theme::Palette p =
      theme::build_palette(theme::BUILTIN_THEMES[theme::kDefaultLightTheme]);
  return p;
}

// Holds all the inputs of one picture. The graph is kept by reference and must outlive the Doc;
// the other parts are copies that a test fills in. svg() collects the fields afresh on each call,
// so a test can change one field and draw again.
struct Doc {
  explicit Doc(const ErdGraph& g) : graph(g) {}
  const ErdGraph& graph;
  std::vector<ErdRect> rects;
  std::vector<core::ErdGroup> groups;
  std::vector<core::ErdNote> notes;
  std::vector<ErdCard> cards;
  StagedStatus marks;
  // Left empty, no card is hidden. Otherwise the flags go by table index, and a zero hides that
  // table's card.
  ShownFlags shown;
  ErdScope scope;
  // A pointer, so that a test can switch the theme between two calls of svg().
  const theme::Palette* palette = &dark();
  std::string svg() const {
    // The font name holds characters that XML reserves, so each picture drawn through a Doc also
    // depends on that name being escaped.
    return to_svg(
        SvgInput{graph, rects, groups, notes, cards, marks, shown, scope, *palette, "Mono <&>"});
  }
};

// The document read as XML: well-formed or the reader's complaint, the
// number of each element, and the root's attributes.
struct Read {
  std::string error;
  std::map<std::string, int> count;
  // Attributes of the outermost element only; those of inner elements are not kept, so tests look
  // for them in the raw text.
  std::map<std::string, std::string> root;
  std::vector<std::string> texts;
};

// Walks the tokens once. The optional string holds a value only between the start and the end of a
// text element, so characters elsewhere, such as in the title, are dropped. Characters inside a
// nested tspan are added to the text around it.
Read read_svg(const std::string& svg) {
  Read out;
  QXmlStreamReader xml(QByteArray::fromStdString(svg));
  bool first = true;
  std::optional<std::string> text;
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    // Appends, because the reader may deliver one text in several pieces. Entities are already
    // resolved here, so names are compared in their plain form.
    if (token == QXmlStreamReader::Characters && text) *text += xml.text().toString().toStdString();
    if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("text") && text) {
      out.texts.push_back(*text);
      text.reset();
    }
    // The two checks above must come before this line, which skips all tokens except start tags.
    if (token != QXmlStreamReader::StartElement) continue;
    const std::string name = xml.name().toString().toStdString();
    ++out.count[name];
    if (first) {
      for (const auto& a : xml.attributes()) {
        out.root[a.name().toString().toStdString()] = a.value().toString().toStdString();
      }
      first = false;
    }
    if (name == "text") text = "";
  }
  // atEnd() also turns true on an error, so malformed input ends the loop. The counts gathered up
  // to that point are kept, which is why tests look at the error first.
  if (xml.hasError()) out.error = xml.errorString().toStdString();
  return out;
}

// What xmllint says of the text ("" when it accepts it).
std::string xmllint(const std::string& svg) {
  QProcess p;
  p.start("xmllint", {"--noout", "-"});
  p.waitForStarted();
  p.write(QByteArray::fromStdString(svg));
  // With "-" xmllint reads standard input to its end. Unless the channel is closed it would go on
  // waiting for more.
  p.closeWriteChannel();
  p.waitForFinished();
  if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return "";
  return "xmllint: " + p.readAllStandardError().toStdString();
}

// The index must give the table's position in the list, here 0. The ENUM type is long on purpose:
// its first 24 characters in lower case are enum('north','south','ea, so the cut falls inside a
// value.
ErdGraph one_table(const std::string& name) {
  ErdGraph g;
  g.database = "shop";
  core::erd::ErdTable t{name,
                        {quarn_test::erd_col("id", "INT", true),
                         quarn_test::erd_col("kind", "ENUM('north','south','east','west','centre')",
                                             false, false, true)}};
  g.tables = {t};
  g.index[name] = 0;
  return g;
}

// Takes the size from the file's own bytes, not from Qt's image reader. A PNG starts with 8
// signature bytes, then a 4-byte length and the type IHDR at 12, with the width at 16 and the
// height at 20. Any failure gives an invalid QSize, which equals no expected size.
QSize png_ihdr(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray head = f.read(24);
  if (head.size() < 24 || head.mid(12, 4) != "IHDR") return {};
  auto be = [&head](int at) {
    // PNG numbers are big-endian: 00 00 02 A0 is 2 * 256 + 160 = 672. The casts matter where char
    // is signed, since A0 would otherwise become negative and set all the higher bits.
    return (static_cast<uint8_t>(head[at]) << 24) | (static_cast<uint8_t>(head[at + 1]) << 16) |
           (static_cast<uint8_t>(head[at + 2]) << 8) | static_cast<uint8_t>(head[at + 3]);
  };
  return QSize(static_cast<int>(be(16)), static_cast<int>(be(20)));
}

TEST(ErdSvg, EmptyPicture) {
  const ErdGraph g;
  const std::string svg = Doc(g).svg();
  // rfind with position 0 can match only at the very start, so this is a prefix test. The margin
  // is 48 on each side, which leaves 400 by 300 for a picture without cards.
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"496\" height=\"396\" "
                      "viewBox=\"-48 -48 496 396\" font-family=\"-apple-system, ",
                      0),
            0u)
      << svg;
  EXPECT_EQ(svg.find('\n'), std::string::npos);
  EXPECT_EQ(xmllint(svg), "");
  Read r = read_svg(svg);
  EXPECT_EQ(r.error, "");
  // The whole map is compared, so one extra element of any kind fails the test.
  EXPECT_EQ(r.count, (std::map<std::string, int>{{"svg", 1}, {"rect", 1}, {"title", 1}}));
}

TEST(ErdSvg, OneCardEscapedNamesAndTypes) {
  const ErdGraph g = one_table("a<b&\"c");
  Doc d{g};
  d.rects = {{0, 0, 240, 100}};
  ErdCard card;
  card.columns = {0, 1};
  card.badge = "12 rows";
  d.cards = {card};
  // Marks are keyed by the plain table and column names, not the escaped ones.
  d.marks.columns[{"a<b&\"c", "kind"}] = StagedMark::Dropped;
  const std::string svg = d.svg();
  EXPECT_EQ(xmllint(svg), "");
  Read r = read_svg(svg);
  ASSERT_EQ(r.error, "");
  // 240 + 2 * 48 = 336, and the height is 100 + 2 * 48 = 196.
  EXPECT_EQ(r.root["width"], "336");
  EXPECT_EQ(r.root["height"], "196");
  EXPECT_EQ(r.root["viewBox"], "-48 -48 336 196");
  EXPECT_NE(svg.find(">a&lt;b&amp;&quot;c</text>"), std::string::npos);
  EXPECT_NE(svg.find("font-family=\"'Mono &lt;&amp;&gt;', Menlo, Consolas, monospace\""),
            std::string::npos);
  // The type cut to 24 lower-case characters and "…", nullable "?".
  EXPECT_NE(svg.find(">enum('north','south','ea\xE2\x80\xA6?</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("text-decoration=\"line-through\""), std::string::npos);
  EXPECT_NE(svg.find("fill-opacity=\"0.2\""), std::string::npos);
  d.palette = &light();
  EXPECT_NE(d.svg().find("fill-opacity=\"0.13\""), std::string::npos);
}

TEST(ErdSvg, ColoursAreColoursAndNotesCount) {
  const ErdGraph g = one_table("t");
  Doc d{g};
  d.rects = {{0, 0, 240, 100}};
  d.cards = {ErdCard{}};
  d.groups = {core::ErdGroup{"G&1", "#fff\" onload=\"x", {"t"}}};
  // The note asks for width 90 but is drawn 120 wide, and its two lines make it 56 high. The
  // picture's right edge is thus 3000 + 120 + 48 = 3168, which is -70 + 3238 in the viewBox; the
  // bottom is 3000 + 56 + 48 = 3104, or -96 + 3200.
  d.notes = {core::ErdNote{"a\n", 3000, 3000, 90, "#abcdef\" onclick=\"y"}};
  const std::string svg = d.svg();
  EXPECT_EQ(xmllint(svg), "");
  Read r = read_svg(svg);
  ASSERT_EQ(r.error, "");
  // Each colour contains a quote that would end its attribute and begin another. The raw text is
  // searched because such a picture could still be well-formed, and xmllint would accept it.
  EXPECT_EQ(svg.find("onload"), std::string::npos);
  EXPECT_EQ(svg.find("onclick"), std::string::npos);
  // The note lies inside the picture: (3000, 3000, 120, 56) plus the margin.
  EXPECT_EQ(r.root["viewBox"], "-70 -96 3238 3200");
  // The line break at the end of "a\n" starts a second, empty line, which gets its own tspan.
  EXPECT_EQ(r.count.at("tspan"), 2);
  EXPECT_NE(svg.find("<tspan x=\"3010.0\" dy=\"18\"></tspan>"), std::string::npos);
  EXPECT_NE(svg.find("width=\"120.0\" height=\"56.0\""), std::string::npos);
}

TEST(ErdSvg, TheShopHasItsCardsAndLines) {
  const auto scene = quarn_test::erd_shop_scene(dark());
  Doc d{*scene.graph};
  d.rects = scene.rects;
  d.cards = *scene.cards;
  d.marks = *scene.marks;
  d.groups = scene.groups;
  const std::string svg = d.svg();
  EXPECT_EQ(xmllint(svg), "");
  Read r = read_svg(svg);
  ASSERT_EQ(r.error, "");
  // One g for each of the five cards; hiding one card below leaves four.
  EXPECT_EQ(r.count.at("g"), 5);
  size_t dashed = 0;
  for (size_t at = svg.find("stroke-dasharray=\"5 4\""); at != std::string::npos;
       at = svg.find("stroke-dasharray=\"5 4\"", at + 1)) {
    ++dashed;
  }
  EXPECT_EQ(dashed, 2u);  // the group box and the dropped key
  for (const char* name : {"customers", "orders", "order_items", "profiles", "coupons", "Sales"}) {
    EXPECT_NE(std::find(r.texts.begin(), r.texts.end(), name), r.texts.end()) << name;
  }
  // A hidden card takes its lines and its group with it.
  d.shown = {1, 1, 0, 1, 1};
  const Read hidden = read_svg(d.svg());
  EXPECT_EQ(hidden.count.at("g"), 4);
}

// The whole document of a small diagram, byte for byte, in both themes: a
// group, a dropped key, a staged table and column, a badge, a cut list, a
// note, a hidden card and a scope. QUARN_ERD_SVG_WRITE=1 rewrites the files.
TEST(ErdSvg, SmallDiagramsAreWrittenAsBefore) {
  const char* fixtures = std::getenv("QUARN_FIXTURES");
  // Must stop the test here, since a path cannot be made from a null pointer.
  ASSERT_NE(fixtures, nullptr) << "QUARN_FIXTURES is not set";
  struct Case {
    const char* file;
    const theme::Palette* palette;
    ShownFlags shown;
    ErdScope scope;
  };
  // The second case leaves tables out in two ways: the flag of table 3 is zero although the scope
  // names it, and table 4 is shown but not in the scope.
  for (const Case& c : std::vector<Case>{
           {"shop_dark.svg", &dark(), {}, std::nullopt},
           {"shop_light_scoped.svg",
            &light(),
            {1, 1, 1, 0, 1},
            std::unordered_set<size_t>{0, 1, 2, 3}},
       }) {
    auto scene = quarn_test::erd_shop_scene(*c.palette);
    (*scene.cards)[0].badge = "1,204 rows";
    (*scene.cards)[1].columns = {0, 1, 2};
    (*scene.cards)[1].hidden = 1;
    (*scene.cards)[1].cut = true;
    (*scene.cards)[3].hidden = 2;
    (*scene.graph).tables[3].columns[1].indexed = true;
    (*scene.graph).tables[3].columns[1].type_text = "TIMESTAMP(6) WITH TIME ZONE";
    scene.marks->columns[{"customers", "email"}] = StagedMark::Changed;
    scene.marks->columns[{"order_items", "order id"}] = StagedMark::Dropped;
    // Cards, marks and groups are copied into the Doc, so changes to the scene have to be made
    // above this point.
    Doc d{*scene.graph};
    d.rects = scene.rects;
    d.cards = *scene.cards;
    d.marks = *scene.marks;
    d.groups = scene.groups;
    d.notes = {core::ErdNote{"Totals in cents\nsee <billing>", -300, 40, 160, "#f97316"}};
    d.shown = c.shown;
    d.scope = c.scope;
    d.palette = c.palette;
    const std::string svg = d.svg();
    ASSERT_EQ(xmllint(svg), "");
    const fs::path file = fs::path(fixtures) / "erd" / c.file;
    // Any value of the variable, even an empty one, turns writing on. The comparison below then
    // reads back what was just written and proves nothing about the old file. The xmllint check
    // comes first, so a picture it rejects is not stored.
    if (std::getenv("QUARN_ERD_SVG_WRITE") != nullptr) quarn::test::write_file(file, svg + "\n");
    EXPECT_EQ(svg + "\n", quarn::test::read_file(file)) << c.file;
  }
}

TEST(ErdPng, SizesAndScale) {
  EXPECT_EQ(png_size(336, 196), QSize(672, 392));
  // The picture is normally drawn at twice its size. Here that would be 40000 wide, so the scale
  // drops to 16000 / 20000 = 0.8 and the height becomes 5000 * 0.8 = 4000.
  EXPECT_EQ(png_size(20000, 5000), QSize(16000, 4000));
  EXPECT_EQ(png_size(5000, 20000), QSize(4000, 16000));
  EXPECT_TRUE(png_size(0, 10).isEmpty());
  EXPECT_TRUE(png_size(std::nan(""), 10).isEmpty());
  // The product overflows a double and becomes infinity.
  EXPECT_TRUE(png_size(1e300 * 1e300, 10).isEmpty());
}

TEST(ErdPng, RenderedAndReadBack) {
  QTemporaryDir dir;
  const ErdGraph g = one_table("t");
  Doc d{g};
  d.rects = {{0, 0, 240, 100}};
  ErdCard card;
  card.columns = {0, 1};
  card.header_color = dark()[theme::PaletteToken::Accent];
  d.cards = {card};
  const QString path = dir.filePath("t-diagram.png");
  ASSERT_TRUE(write_diagram_file(d.svg(), path.toStdString(), true));
  EXPECT_EQ(png_ihdr(path), QSize(672, 392));
  const QImage img(path);
  ASSERT_FALSE(img.isNull());
  const QColor bg = theme::to_qcolor(dark()[theme::PaletteToken::BgApp]);
  // At double scale the margin is 96 pixels, so (4, 4) is plain background. The next sample, 200
  // and 150 pixels into the card, is the point (100, 75) of its 240 by 100 area.
  EXPECT_EQ(img.pixelColor(4, 4).rgb(), bg.rgb());
  // The card's body is drawn in bg.elevated, unlike the background.
  EXPECT_NE(img.pixelColor(96 + 200, 96 + 150).rgb(), bg.rgb());

  // A note far to the right: the picture is cut to 16,000 px wide.
  d.notes = {core::ErdNote{"far", 300000, 20, 120, "#ffcc00"}};
  const QString wide = dir.filePath("wide.png");
  // The picture is 300000 + 120 + 2 * 48 = 300216 wide, far above the limit even before doubling.
  ASSERT_TRUE(write_diagram_file(d.svg(), wide.toStdString(), true));
  EXPECT_EQ(png_ihdr(wide).width(), 16000);
}

TEST(ErdPng, FailuresWriteNothing) {
  QTemporaryDir dir;
  const fs::path path = dir.filePath("d.png").toStdString();
  // Known content in the target shows after each failed export that the file was not emptied or
  // replaced.
  quarn::test::write_file(path, "previous");
  struct Case {
    std::string svg;
    std::string starts;
  };
  for (const Case& c : std::vector<Case>{
           {"not a picture", "the diagram picture could not be read: "},
           {"<svg xmlns=\"http://www.w3.org/2000/svg\"><rect",
            "the diagram picture could not be read: "},
           {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"0\" viewBox=\"0 0 0 "
            "0\"/>",
            "image too large"},
       }) {
    auto st = write_diagram_file(c.svg, path, true);
    ASSERT_FALSE(st) << c.svg;
    EXPECT_EQ(st.error().rfind(c.starts, 0), 0u) << st.error();
    EXPECT_EQ(quarn::test::read_file(path), "previous");
  }
  // The write itself fails: the old file stays.
  const fs::path svg_path = dir.filePath("d.svg").toStdString();
  quarn::test::write_file(svg_path, "previous");
  // A directory already holds the target's name, so a file cannot take its place. Unlike a
  // read-only folder, this also fails for a privileged user.
  fs::create_directories(dir.filePath("blocked").toStdString() + "/d.svg");
  auto st = write_diagram_file("<svg/>", dir.filePath("blocked/d.svg").toStdString(), false);
  EXPECT_FALSE(st);
  EXPECT_TRUE(fs::is_directory(dir.filePath("blocked/d.svg").toStdString()));
  // With false as the last argument the text is written as it is, with no line break added.
  ASSERT_TRUE(write_diagram_file("<svg/>", svg_path, false));
  EXPECT_EQ(quarn::test::read_file(svg_path), "<svg/>");
}

TEST(ErdExport, ScopeAndDefaultFolder) {
  const auto scene = quarn_test::erd_shop_scene(dark());
  // With nothing hidden and no table named, the result is no scope at all, not a set of every
  // table.
  EXPECT_EQ(export_scope(*scene.graph, {}, std::nullopt, 1), std::nullopt);
  EXPECT_EQ(export_scope(*scene.graph, {1, 1, 1, 1, 1}, std::string("nope"), 1), std::nullopt);
  // The flag list is shorter than the table list; tables beyond its end count as shown, so only
  // table 1 is missing.
  EXPECT_EQ(export_scope(*scene.graph, {1, 0}, std::nullopt, 1),
            (std::unordered_set<size_t>{0, 2, 3, 4}));
  EXPECT_EQ(export_scope(*scene.graph, {}, std::string("profiles"), 1),
            (std::unordered_set<size_t>{0, 3}));
  const char* home = std::getenv("HOME");
  // Copied before setenv, which may make the pointer from getenv invalid. Further down that
  // pointer is only tested for null.
  const std::string saved = home ? home : "";
  setenv("HOME", "/home/demo", 1);
  EXPECT_EQ(default_export_dir(), fs::path("/home/demo/Downloads"));
  unsetenv("HOME");
  EXPECT_EQ(default_export_dir(), fs::path("."));
  // The environment belongs to the whole process, so later tests would see the changed HOME. If it
  // was not set at the start, it stays unset.
  if (home) setenv("HOME", saved.c_str(), 1);
}

}  // namespace
