/*
 * Writes the ER diagram as one SVG string, appending every part to a single buffer. to_svg first
 * decides which cards are drawn, and the group, extent, line and card code works from those same
 * flags. The groups are collected before the head is written, because they help fix the picture's
 * extent. SVG paints in document order, so the order of the writer calls is the stacking order:
 * groups at the back, then lines, cards and notes. Theme colours become hex strings once and are
 * shared by the writers.
 */
#include "src/erd/svg.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/export/markup_text.h"
#include "core/json.h"
#include "core/text.h"

namespace quarn::erd {

namespace {

using theme::PaletteToken;

// The list goes into a double-quoted attribute as it stands, so names with spaces take single
// quotes.
constexpr std::string_view kUiFonts =
    "-apple-system, BlinkMacSystemFont, 'SF Pro Text', 'Helvetica Neue', Helvetica, Arial, "
    "sans-serif";

// Fixed point with `decimals` digits, exactly rounded from the float's value.
void num(std::string& out, float v, int decimals = 1) {
  // The largest float has 39 digits before the point, so 64 bytes leave ample room for a sign and
  // the few decimals used here. to_chars ignores the locale and writes a point as the separator,
  // which SVG requires.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, r.ptr);
}

// One element being written: `<name a="v" .../>`.
class El {
 public:
  // Leaves the tag unfinished, and no destructor ends it: each element needs a final close() or
  // text(), or an ending written by hand as in write_notes.
  El(std::string& out, std::string_view name) : out_(out) {
    out_ += '<';
    out_ += name;
  }
  // The value is written verbatim, so the caller must pass text already fit for a quoted
  // attribute; to_svg escapes the font name beforehand for this reason.
  El& a(std::string_view name, std::string_view value) {
    open(name);
    out_ += value;
    out_ += '"';
    return *this;
  }
  El& n(std::string_view name, float v, int decimals = 1) {
    open(name);
    num(out_, v, decimals);
    out_ += '"';
    return *this;
  }
  void close() { out_ += "/>"; }
  // `name` must repeat the one given to the constructor, since El does not keep it. The content
  // passes through append_markup_text, so callers hand over table, column and note text raw.
  void text(std::string_view name, std::string_view content) {
    out_ += '>';
    core::export_::append_markup_text(out_, content);
    out_ += "</";
    out_ += name;
    out_ += '>';
  }

 private:
  void open(std::string_view name) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
  }
  // Elements share this buffer, so one must be finished before the next starts unless nesting is
  // intended.
  std::string& out_;
};

// Maps 0..1 to the nearest byte; 0.5 gives 127.5, which rounds up to 128.
uint8_t channel(float v) {
  v = std::clamp(v, 0.0f, 1.0f) * 255;
  return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

std::string lower_type(const core::erd::ErdColumn& c) {
  // Full lower-casing, then cut to 24 characters when longer than 26.
  QList<uint> chars = QString::fromStdString(c.type_text).toLower().toUcs4();
  // The cut counts code points, not UTF-16 units, so a character stored as a surrogate pair is not
  // split. A type of 26 characters stays whole, while one of 27 becomes 24 and an ellipsis.
  QString shown = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()),
                                    std::min<qsizetype>(chars.size(), chars.size() > 26 ? 24 : 26));
  if (chars.size() > 26) shown += QChar(0x2026);
  // Added after the cut, so a shortened type still shows that the column is nullable.
  if (c.nullable) shown += '?';
  return shown.toStdString();
}

// Grows the box to cover `r` as well; an empty box simply becomes `r`. For example {0, 0, 100, 50}
// joined with {80, -10, 40, 20} has the edges 0, -10, 120 and 50, which gives {0, -10, 120, 60}.
void union_with(std::optional<ErdRect>& box, const ErdRect& r) {
  if (!box) {
    box = r;
    return;
  }
  // std::min and std::max give a NaN or not depending on argument order, so these take the other
  // operand when one is NaN; a single bad edge then does not spoil the whole extent.
  auto lo = [](float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); };
  auto hi = [](float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); };
  const float l = lo(box->x, r.x), t = lo(box->y, r.y);
  const float rr = hi(box->right(), r.right()), b = hi(box->bottom(), r.bottom());
  box = ErdRect{l, t, rr - l, b - t};
}

}  // namespace

// Converts HSL, with the hue as a fraction of a full turn, to "#RRGGBB"; the alpha is not written,
// so opacity needs its own attribute. With h 0.5, s 1 and l 0.5, C is 1, hp is 3, X is 1 and m is
// 0; sector 3 sets green and blue, giving #00FFFF.
std::string svg_color(const theme::Hsla& c) {
  const float C = (1 - std::fabs(2 * c.l - 1)) * c.s;
  const float hp = 6 * c.h;
  const float X = C * (1 - std::fabs(std::fmod(hp, 2.0f) - 1));
  const float m = c.l - C / 2;
  int sector = static_cast<int>(std::floor(hp));
  // A hue of exactly 1 gives sector 6, which is red again, the same as sector 0.
  if (sector >= 6 || sector < 0) sector = 0;
  float r = 0, g = 0, b = 0;
  switch (sector) {
    case 0:
      r = C;
      g = X;
      break;
    case 1:
      r = X;
      g = C;
      break;
    case 2:
      g = C;
      b = X;
      break;
    case 3:
      g = X;
      b = C;
      break;
    case 4:
      r = X;
      b = C;
      break;
    default:
      r = C;
      b = X;
      break;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "#";
  for (uint8_t v : {channel(r + m), channel(g + m), channel(b + m)}) {
    out += kHex[v >> 4];
    out += kHex[v & 15];
  }
  return out;
}

// `d` is +1 or -1 and multiplies each horizontal offset, so one set of numbers serves both sides
// of a card. `x`, `y` is the point where the line meets the card, and the marker extends outwards
// from there.
void svg_end_marker(std::string& out, float x, float y, float d, EndMarker marker,
                    std::string_view line, std::string_view fill) {
  auto bar = [&](float o) {
    El(out, "line")
        .n("x1", x + o * d)
        .n("y1", y - 6)
        .n("x2", x + o * d)
        .n("y2", y + 6)
        .a("stroke", line)
        .a("stroke-width", "1.3")
        .close();
  };
  // The circle is filled, not hollow, so that it hides the line running beneath it; the marker
  // must therefore be written after the line's path.
  auto circle = [&](float o) {
    El(out, "circle")
        .n("cx", x + o * d)
        .n("cy", y)
        .a("r", "3.6")
        .a("fill", fill)
        .a("stroke", line)
        .a("stroke-width", "1.3")
        .close();
  };
  switch (marker) {
    case EndMarker::ExactlyOne:
      bar(7);
      bar(12);
      break;
    case EndMarker::ZeroOrOne:
      bar(7);
      circle(15.5f);
      break;
    case EndMarker::ZeroOrMany: {
      // The foot is widest at the card, 6.5 above and below the line, and its strokes meet 11
      // units out. The circle at 17 with radius 3.6 starts at 13.4, clear of that tip.
      std::string path = "M";
      num(path, x);
      path += ',';
      num(path, y - 6.5f);
      path += " L";
      num(path, x + 11 * d);
      path += ',';
      num(path, y);
      path += " L";
      num(path, x);
      path += ',';
      num(path, y + 6.5f);
      El(out, "path")
          .a("d", path)
          .a("fill", "none")
          .a("stroke", line)
          .a("stroke-width", "1.3")
          .close();
      circle(17);
      break;
    }
  }
}

// Falls back to the current directory when HOME is unset or is not valid UTF-8. The folder is only
// named here, neither created nor checked.
std::filesystem::path default_export_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !core::json::valid_utf8(home)) return ".";
  return std::filesystem::path(home) / "Downloads";
}

namespace {

// The theme's colours as the picture writes them.
struct SvgColours {
  explicit SvgColours(const theme::Palette& pal) : dark(palette_is_dark(pal)) {
    auto tok = [&pal](PaletteToken t) { return svg_color(pal[t]); };
    bg_app = tok(PaletteToken::BgApp);
    bg_elev = tok(PaletteToken::BgElevated);
    border = tok(PaletteToken::Border);
    border_strong = tok(PaletteToken::BorderStrong);
    text = tok(PaletteToken::Text);
    text_muted = tok(PaletteToken::TextMuted);
    text_dim = tok(PaletteToken::TextDim);
    accent = tok(PaletteToken::Accent);
    success = tok(PaletteToken::Success);
    warning = tok(PaletteToken::Warning);
    danger = tok(PaletteToken::Danger);
    keyword = tok(PaletteToken::SqlKeyword);
    function = tok(PaletteToken::SqlFunction);
  }
  bool dark;
  std::string bg_app, bg_elev, border, border_strong, text, text_muted, text_dim, accent, success,
      warning, danger, keyword, function;
};

// `group` points into the input's group list, so a KeptGroup must not outlive the SvgInput it came
// from.
struct KeptGroup {
  const core::ErdGroup* group;
  ErdRect box;
  std::string color;
};

// The groups with at least one drawn card and a rectangle.
std::vector<KeptGroup> kept_groups(const SvgInput& in, const ShownFlags& drawn) {
  const auto& g = in.graph;
  std::vector<KeptGroup> kept;
  for (const auto& grp : in.groups) {
    bool any = false;
    for (const auto& t : grp.tables) {
      auto it = g.index.find(t);
      // Names that are not in the graph are passed over. One drawn card is enough to keep the
      // group, and group_rect then measures all of its cards that have rectangles, drawn or not.
      if (it != g.index.end() && it->second < drawn.size() && drawn[it->second]) any = true;
    }
    if (!any) continue;
    if (auto box = group_rect(grp.tables, g, in.rects)) {
      // The stored colour is read as a colour, never copied into an attribute.
      kept.push_back(KeptGroup{&grp, *box, svg_color(theme::parse_hex_color(grp.color))});
    }
  }
  return kept;
}

// The drawn cards, groups with their labels and notes, 48 units around.
ErdRect picture_box(const SvgInput& in, const ShownFlags& drawn,
                    const std::vector<KeptGroup>& kept) {
  std::optional<ErdRect> box;
  for (size_t i = 0; i < drawn.size() && i < in.rects.size(); ++i) {
    if (drawn[i]) union_with(box, in.rects[i]);
  }
  for (const KeptGroup& k : kept) {
    // The 30 extra units on top make room for the label, which write_groups places above the box.
    union_with(box, ErdRect{k.box.x, k.box.y - 30, k.box.w, k.box.h + 30});
  }
  for (const auto& note : in.notes) {
    // The minimum width of 120 has to match the one in write_notes, or a narrow note would be
    // measured smaller than it is painted.
    union_with(box, ErdRect{note.x, note.y, std::max(note.w, 120.0f), wrap_note_text(note)});
  }
  // With nothing to show, the picture is an empty 400 by 300 area with the same margin of 48 on
  // each side.
  return box ? ErdRect{box->x - 48, box->y - 48, box->w + 96, box->h + 96}
             : ErdRect{-48, -48, 496, 396};
}

void write_head(std::string& out, const ErdRect& b, const SvgColours& c,
                const std::string& database) {
  out += "<svg";
  // Width and height repeat the viewBox size, so one diagram unit is one SVG pixel at natural
  // size.
  out += " xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  num(out, b.w, 0);
  out += "\" height=\"";
  num(out, b.h, 0);
  out += "\" viewBox=\"";
  num(out, b.x, 0);
  out += ' ';
  num(out, b.y, 0);
  out += ' ';
  num(out, b.w, 0);
  out += ' ';
  num(out, b.h, 0);
  out += "\" font-family=\"";
  out += kUiFonts;
  out += "\">";
  // The background starts at the viewBox origin rather than at 0,0, because diagram coordinates
  // can be negative.
  El(out, "rect")
      .n("x", b.x, 0)
      .n("y", b.y, 0)
      .n("width", b.w, 0)
      .n("height", b.h, 0)
      .a("fill", c.bg_app)
      .close();
  El(out, "title").text("title", database + " \xE2\x80\x94 ER diagram");
}

void write_groups(std::string& out, const std::vector<KeptGroup>& kept) {
  for (const KeptGroup& k : kept) {
    El(out, "rect")
        .n("x", k.box.x)
        .n("y", k.box.y)
        .n("width", k.box.w)
        .n("height", k.box.h)
        .a("rx", "14")
        .a("fill", k.color)
        .a("fill-opacity", "0.07")
        .a("stroke", k.color)
        .a("stroke-opacity", "0.4")
        .a("stroke-dasharray", "5 4")
        .close();
    El(out, "text")
        .n("x", k.box.x + 8)
        .n("y", k.box.y - 9)
        .a("font-size", "13")
        .a("font-weight", "600")
        .a("fill", k.color)
        .text("text", k.group->name);
  }
}

// The path of a route with its inner corners rounded (radius up to 9).
std::string rounded_route(const std::vector<ErdPoint>& pts) {
  std::string d = "M";
  auto point = [&d](float x, float y) {
    num(d, x);
    d += ',';
    num(d, y);
  };
  point(pts[0].x, pts[0].y);
  for (size_t k = 1; k + 1 < pts.size(); ++k) {
    const ErdPoint a = pts[k - 1], p = pts[k], n = pts[k + 1];
    const float din = std::hypot(p.x - a.x, p.y - a.y), dout = std::hypot(n.x - p.x, n.y - p.y);
    // Each corner may use at most half of a segment, so two neighbouring corners cannot overlap on
    // the one they share.
    const float r = std::min({din / 2, 9.0f, dout / 2});
    // Below half a unit the corner stays sharp. This also keeps repeated points, whose segment
    // length is 0, away from the divisions by din and dout.
    if (r >= 0.5f) {
      d += " L";
      point(p.x + (a.x - p.x) * r / din, p.y + (a.y - p.y) * r / din);
      d += " Q";
      point(p.x, p.y);
      d += ' ';
      point(p.x + (n.x - p.x) * r / dout, p.y + (n.y - p.y) * r / dout);
    } else {
      d += " L";
      point(p.x, p.y);
    }
  }
  d += " L";
  point(pts.back().x, pts.back().y);
  return d;
}

void write_relations(std::string& out, const SvgInput& in, const ShownFlags& drawn,
                     const SvgColours& c) {
  const auto& g = in.graph;
  const auto routes = route_relationship_lines(g, in.layouts, in.rects, drawn);
  for (size_t ri = 0; ri < g.relations.size() && ri < routes.size(); ++ri) {
    // A relationship without a route is not painted, and neither are its markers. The check comes
    // before rel.from is used as an index, since a route exists only when both cards do.
    if (!routes[ri]) continue;
    const auto& rel = g.relations[ri];
    const auto& pts = routes[ri]->points;
    const StagedMark mark = relation_mark(in.marks, g.tables[rel.from].name, rel.name);
    // A staged change decides the colour ahead of the theme's plain line colour.
    const std::string& color = mark == StagedMark::New       ? c.success
                               : mark == StagedMark::Changed ? c.warning
                               : mark == StagedMark::Dropped ? c.danger
                               : c.dark                      ? c.text_muted
                                                             : c.text_dim;
    El path(out, "path");
    path.a("d", rounded_route(pts)).a("fill", "none").a("stroke", color).a("stroke-width", "1.3");
    if (mark == StagedMark::Dropped) path.a("stroke-dasharray", "5 4");
    path.close();
    // The route starts at the child card and ends at the parent. A line leaving a card's right
    // side gets direction +1, so the marker lies on the line and not on the card.
    svg_end_marker(out, pts[0].x, pts[0].y, routes[ri]->start_on_right ? 1 : -1, child_marker(rel),
                   color, c.bg_app);
    svg_end_marker(out, pts.back().x, pts.back().y, routes[ri]->end_on_right ? 1 : -1,
                   parent_marker(rel), color, c.bg_app);
  }
}

// "x,y" appended to a path.
void pt(std::string& d, float px, float py) {
  num(d, px);
  d += ',';
  num(d, py);
}

// The card's box, tinted header, top stripe, table icon, name and badge.
void write_card_head(std::string& out, const ErdRect& r, const std::string& name,
                     const ErdCard& lay, const SvgColours& c, const std::string& mono) {
  const std::string hc = svg_color(lay.header_color);
  const float x = r.x, y = r.y, w = r.w;
  El(out, "rect")
      .n("x", x)
      .n("y", y)
      .n("width", w)
      .n("height", r.h)
      .a("rx", "8")
      .a("fill", c.bg_elev)
      .a("stroke", c.border_strong)
      .close();
  // The tint is inset by half a unit so that it leaves the border visible. It goes up the left
  // side, round both top corners and down the right; Z closes it along the header's lower edge at
  // 34, which equals kHeader.
  std::string d = "M";
  pt(d, x + 0.5f, y + 34);
  d += " V";
  num(d, y + 8.5f);
  d += " Q";
  pt(d, x + 0.5f, y + 0.5f);
  d += ' ';
  pt(d, x + 8.5f, y + 0.5f);
  d += " H";
  num(d, x + w - 8.5f);
  d += " Q";
  pt(d, x + w - 0.5f, y + 0.5f);
  d += ' ';
  pt(d, x + w - 0.5f, y + 8.5f);
  d += " V";
  num(d, y + 34);
  d += " Z";
  El(out, "path").a("d", d).a("fill", hc).a("fill-opacity", c.dark ? "0.2" : "0.13").close();
  // The stripe is three units deep at the sides, and its upper corners curve in to follow the
  // card's rounded outline.
  d = "M";
  pt(d, x, y + 3);
  d += " Q";
  pt(d, x, y);
  d += ' ';
  pt(d, x + 8, y);
  d += " H";
  num(d, x + w - 8);
  d += " Q";
  pt(d, x + w, y);
  d += ' ';
  pt(d, x + w, y + 3);
  d += " Z";
  El(out, "path").a("d", d).a("fill", hc).close();
  El(out, "line")
      .n("x1", x)
      .n("y1", y + 34)
      .n("x2", x + w)
      .n("y2", y + 34)
      .a("stroke", c.border)
      .close();
  El(out, "rect")
      .n("x", x + 10)
      .n("y", y + 11)
      .a("width", "13")
      .a("height", "12")
      .a("rx", "2")
      .a("fill", "none")
      .a("stroke", hc)
      .a("stroke-width", "1.4")
      .close();
  El(out, "line")
      .n("x1", x + 10)
      .n("y1", y + 15)
      .n("x2", x + 23)
      .n("y2", y + 15)
      .a("stroke", hc)
      .a("stroke-width", "1.4")
      .close();
  El(out, "text")
      .n("x", x + 31)
      .n("y", y + 22)
      .a("font-size", "13")
      .a("font-weight", "600")
      .a("fill", c.text)
      .text("text", name);
  if (!lay.badge.empty()) {
    El(out, "text")
        .n("x", x + w - 10)
        .n("y", y + 21)
        .a("font-size", "10.5")
        .a("font-family", mono)
        .a("text-anchor", "end")
        .a("fill", c.text_dim)
        .text("text", lay.badge);
  }
}

// The key, link, diamond, "#" or dot left of a column's name, centred on `mid`.
void write_column_icon(std::string& out, float x, float mid, const core::erd::ErdColumn& col,
                       const SvgColours& c) {
  // The order of the tests is the priority: a column gets one icon, so a primary key that is also
  // unique or indexed shows only the key. Being a foreign key as well changes just the key's
  // colour.
  if (col.primary_key) {
    // The two branches differ in kind, so the result is a temporary string; binding it to a const
    // reference keeps it alive to the end of the block.
    const std::string& key = col.foreign_key ? c.function : std::string("#E5B53A");
    El(out, "circle")
        .n("cx", x + 14)
        .n("cy", mid)
        .a("r", "3")
        .a("fill", "none")
        .a("stroke", key)
        .a("stroke-width", "1.6")
        .close();
    El(out, "line")
        .n("x1", x + 17)
        .n("y1", mid)
        .n("x2", x + 22)
        .n("y2", mid)
        .a("stroke", key)
        .a("stroke-width", "1.6")
        .close();
  } else if (col.foreign_key) {
    std::string d = "M";
    pt(d, x + 14.5f, mid + 1.5f);
    d += " l3,-3 M";
    pt(d, x + 16.5f, mid);
    d += " a2.4,2.4 0 1 1 3.4,-3.4 M";
    pt(d, x + 15.5f, mid);
    d += " a2.4,2.4 0 1 1 -3.4,3.4";
    El(out, "path")
        .a("d", d)
        .a("fill", "none")
        .a("stroke", c.accent)
        .a("stroke-width", "1.5")
        .close();
  } else if (col.unique) {
    std::string d = "M";
    pt(d, x + 16, mid - 4);
    // From the top point the strokes go to the right, bottom and left points, 4 units each way, so
    // the diamond is centred on x + 16 and `mid`.
    d += " l4,4 l-4,4 l-4,-4 Z";
    El(out, "path")
        .a("d", d)
        .a("fill", "none")
        .a("stroke", c.keyword)
        .a("stroke-width", "1.4")
        .close();
  } else if (col.indexed) {
    El(out, "text")
        .n("x", x + 16)
        .n("y", mid + 4)
        .a("font-size", "11")
        .a("text-anchor", "middle")
        .a("fill", c.text_muted)
        .text("text", "#");
  } else {
    El(out, "circle").n("cx", x + 16).n("cy", mid).a("r", "1.6").a("fill", c.text_dim).close();
  }
}

// One listed column: its staged tint, icon, name and type, `top` its row's top.
void write_column_row(std::string& out, const ErdRect& r, float top, const std::string& table,
                      const core::erd::ErdColumn& col, const SvgInput& in, const SvgColours& c,
                      const std::string& mono) {
  // Half of the 22-unit row height; the icon and both texts are placed from this centre line.
  const float x = r.x, w = r.w, mid = top + 11;
  const StagedMark mark = column_mark(in.marks, table, col.name);
  if (mark != StagedMark::None) {
    // Written before the icon and text so that it lies behind them, and one unit narrower on each
    // side to spare the card's border.
    El(out, "rect")
        .n("x", x + 1)
        .n("y", top)
        .n("width", w - 2)
        .a("height", "22")
        .a("fill", mark == StagedMark::New       ? c.success
                   : mark == StagedMark::Changed ? c.warning
                                                 : c.danger)
        .a("fill-opacity", "0.13")
        .close();
  }
  write_column_icon(out, x, mid, col, c);
  // Kept as a named element because two of its attributes are conditional; they must be added
  // before text() ends the tag.
  El name(out, "text");
  name.n("x", x + 30).n("y", mid + 4.2f).a("font-size", "12");
  if (col.primary_key) name.a("font-weight", "600");
  if (mark == StagedMark::Dropped) name.a("text-decoration", "line-through");
  name.a("fill", c.text).text("text", col.name);
  El(out, "text")
      .n("x", x + w - 10)
      .n("y", mid + 4)
      .a("font-size", "11")
      .a("font-family", mono)
      .a("text-anchor", "end")
      .a("fill", c.text_dim)
      .text("text", lower_type(col));
}

void write_card(std::string& out, const SvgInput& in, size_t i, const SvgColours& c,
                const std::string& mono) {
  // Stands in when there are fewer layouts than rectangles; without listed columns, such a card
  // shows only its head.
  static const ErdCard kNoLayout;
  const ErdRect& r = in.rects[i];
  const ErdCard& lay = i < in.layouts.size() ? in.layouts[i] : kNoLayout;
  const auto& t = in.graph.tables[i];
  out += "<g>";
  write_card_head(out, r, t.name, lay, c, mono);
  for (size_t k = 0; k < lay.columns.size(); ++k) {
    // The layout lists columns by index into the table. An index past the table's end is skipped,
    // but `k` still counts it, so the rows below keep their places.
    if (lay.columns[k] >= t.columns.size()) continue;
    // 34 and 22 equal kHeader and kRow and must stay in step with them, because the lines are
    // routed to row centres. The third listed column, k = 2, starts 78 units below the card's top.
    const float top = r.y + 34 + 22 * static_cast<float>(k);
    write_column_row(out, r, top, t.name, t.columns[lay.columns[k]], in, c, mono);
  }
  if (lay.hidden > 0) {
    const std::string count = std::to_string(lay.hidden);
    El(out, "text")
        .n("x", r.x + 30)
        .n("y", r.y + 34 + 22 * static_cast<float>(lay.columns.size()) + 15)
        .a("font-size", "11")
        .a("fill", lay.cut ? c.accent : c.text_dim)
        .text("text", lay.cut ? "+" + count + " more" : count + " other columns");
  }
  out += "</g>";
}

void write_notes(std::string& out, const std::vector<core::ErdNote>& notes, const SvgColours& c) {
  for (const auto& note : notes) {
    const theme::Hsla nc = theme::parse_hex_color(note.color);
    // Keeps the note's hue but fixes the lightness, dark or pale to suit the theme, so that the
    // theme's text colour stands out whatever colour is stored. The border uses the stored colour
    // itself.
    const theme::Hsla fill{nc.h, c.dark ? nc.s / 2 : nc.s, c.dark ? 0.22f : 0.9f, 1};
    El(out, "rect")
        .n("x", note.x)
        .n("y", note.y)
        .n("width", std::max(note.w, 120.0f))
        .n("height", wrap_note_text(note))
        .a("rx", "4")
        .a("fill", svg_color(fill))
        .a("stroke", svg_color(nc))
        .a("stroke-opacity", "0.6")
        .close();
    El(out, "text")
        .n("x", note.x + 10)
        .n("y", note.y + 24)
        .a("font-size", "12.5")
        .a("fill", c.text);
    // The text element holds child spans, so its start tag is ended here by hand and its end tag
    // is written after the loop.
    out += '>';
    std::string_view body = note.text;
    size_t at = 0;
    bool first = true;
    // Writes one span per line of the note, and at least one even for an empty note. Each span
    // returns to the left edge and moves down 18 units from the one before, except the first,
    // which stays on the baseline.
    while (true) {
      const size_t nl = body.find('\n', at);
      El span(out, "tspan");
      span.n("x", note.x + 10).a("dy", first ? "0" : "18");
      span.text("tspan", body.substr(at, nl == body.npos ? body.npos : nl - at));
      first = false;
      if (nl == body.npos) break;
      at = nl + 1;
    }
    out += "</text>";
  }
}

}  // namespace

std::string to_svg(const SvgInput& in) {
  const SvgColours colours(in.palette);
  // Escaped here once, because the name later goes into font-family attributes that are written
  // verbatim.
  const std::string mono =
      "'" + core::export_::markup_text(in.mono_font) + "', Menlo, Consolas, monospace";
  const auto& g = in.graph;
  // Only tables that also have a rectangle can be drawn, so a set flag guarantees that in.rects
  // can be indexed by the same number.
  const size_t cards = std::min(g.tables.size(), in.rects.size());
  ShownFlags drawn(g.tables.size(), 0);
  for (size_t i = 0; i < cards; ++i) {
    // Without a scope, visibility alone decides; with one, the card must be in it too.
    if (card_shown(in.shown, i) && (!in.scope || in.scope->count(i))) drawn[i] = 1;
  }
  const std::vector<KeptGroup> kept = kept_groups(in, drawn);

  std::string out;
  out.reserve(256 * 1024);
  write_head(out, picture_box(in, drawn, kept), colours, g.database);
  write_groups(out, kept);
  write_relations(out, in, drawn, colours);
  for (size_t i = 0; i < cards; ++i) {
    if (drawn[i]) write_card(out, in, i, colours, mono);
  }
  write_notes(out, in.notes, colours);
  out += "</svg>";
  return out;
}

}  // namespace quarn::erd
