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

constexpr std::string_view kUiFonts =
    "-apple-system, BlinkMacSystemFont, 'SF Pro Text', 'Helvetica Neue', Helvetica, Arial, "
    "sans-serif";

// Fixed point with `decimals` digits, exactly rounded from the float's value.
void num(std::string& out, float v, int decimals = 1) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, r.ptr);
}

// One element being written: `<name a="v" .../>`.
class El {
 public:
  El(std::string& out, std::string_view name) : out_(out) {
    out_ += '<';
    out_ += name;
  }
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
  std::string& out_;
};

uint8_t channel(float v) {
  v = std::clamp(v, 0.0f, 1.0f) * 255;
  return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

std::string lower_type(const core::erd::ErdColumn& c) {
  // Full lower-casing, then cut to 24 characters when longer than 26.
  QList<uint> chars = QString::fromStdString(c.type_text).toLower().toUcs4();
  QString shown = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()),
                                    std::min<qsizetype>(chars.size(), chars.size() > 26 ? 24 : 26));
  if (chars.size() > 26) shown += QChar(0x2026);
  if (c.nullable) shown += '?';
  return shown.toStdString();
}

void union_with(std::optional<ErdRect>& box, const ErdRect& r) {
  if (!box) {
    box = r;
    return;
  }
  auto lo = [](float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); };
  auto hi = [](float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); };
  const float l = lo(box->x, r.x), t = lo(box->y, r.y);
  const float rr = hi(box->right(), r.right()), b = hi(box->bottom(), r.bottom());
  box = ErdRect{l, t, rr - l, b - t};
}

}  // namespace

std::string svg_color(const theme::Hsla& c) {
  const float C = (1 - std::fabs(2 * c.l - 1)) * c.s;
  const float hp = 6 * c.h;
  const float X = C * (1 - std::fabs(std::fmod(hp, 2.0f) - 1));
  const float m = c.l - C / 2;
  int sector = static_cast<int>(std::floor(hp));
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

std::filesystem::path default_export_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !core::json::valid_utf8(home)) return ".";
  return std::filesystem::path(home) / "Downloads";
}

std::string to_svg(const SvgInput& in) {
  const theme::Palette& pal = in.palette;
  const bool dark = palette_is_dark(pal);
  auto tok = [&pal](PaletteToken t) { return svg_color(pal[t]); };
  const std::string bg_app = tok(PaletteToken::BgApp), bg_elev = tok(PaletteToken::BgElevated),
                    border = tok(PaletteToken::Border),
                    border_strong = tok(PaletteToken::BorderStrong), text = tok(PaletteToken::Text),
                    text_muted = tok(PaletteToken::TextMuted),
                    text_dim = tok(PaletteToken::TextDim), accent = tok(PaletteToken::Accent),
                    success = tok(PaletteToken::Success), warning = tok(PaletteToken::Warning),
                    danger = tok(PaletteToken::Danger), keyword = tok(PaletteToken::SqlKeyword),
                    function = tok(PaletteToken::SqlFunction);
  const std::string mono =
      "'" + core::export_::markup_text(in.mono_font) + "', Menlo, Consolas, monospace";
  const auto& g = in.graph;
  const size_t cards = std::min(g.tables.size(), in.rects.size());
  std::vector<uint8_t> drawn(g.tables.size(), 0);
  ShownFlags drawn_flags(g.tables.size(), 0);
  for (size_t i = 0; i < cards; ++i) {
    if (card_shown(in.shown, i) && (!in.scope || in.scope->count(i))) {
      drawn[i] = 1;
      drawn_flags[i] = 1;
    }
  }

  struct Kept {
    const core::ErdGroup* group;
    ErdRect box;
    std::string color;
  };
  std::vector<Kept> kept;
  for (const auto& grp : in.groups) {
    bool any = false;
    for (const auto& t : grp.tables) {
      auto it = g.index.find(t);
      if (it != g.index.end() && it->second < drawn.size() && drawn[it->second]) any = true;
    }
    if (!any) continue;
    if (auto box = group_rect(grp.tables, g, in.rects)) {
      // The stored colour is read as a colour, never copied into an attribute.
      kept.push_back(Kept{&grp, *box, svg_color(theme::parse_hex_color(grp.color))});
    }
  }

  std::optional<ErdRect> box;
  for (size_t i = 0; i < cards; ++i) {
    if (drawn[i]) union_with(box, in.rects[i]);
  }
  for (const Kept& k : kept) union_with(box, ErdRect{k.box.x, k.box.y - 30, k.box.w, k.box.h + 30});
  for (const auto& note : in.notes) {
    union_with(box, ErdRect{note.x, note.y, std::max(note.w, 120.0f), wrap_note_text(note)});
  }
  const ErdRect b = box ? ErdRect{box->x - 48, box->y - 48, box->w + 96, box->h + 96}
                        : ErdRect{-48, -48, 496, 396};

  std::string out;
  out.reserve(256 * 1024);
  out += "<svg";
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
  El(out, "rect")
      .n("x", b.x, 0)
      .n("y", b.y, 0)
      .n("width", b.w, 0)
      .n("height", b.h, 0)
      .a("fill", bg_app)
      .close();
  El(out, "title").text("title", g.database + " \xE2\x80\x94 ER diagram");

  for (const Kept& k : kept) {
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

  const auto routes = route_relationship_lines(g, in.layouts, in.rects, drawn_flags);
  for (size_t ri = 0; ri < g.relations.size() && ri < routes.size(); ++ri) {
    if (!routes[ri]) continue;
    const auto& rel = g.relations[ri];
    const auto& pts = routes[ri]->points;
    const StagedMark mark = relation_mark(in.marks, g.tables[rel.from].name, rel.name);
    const std::string& color = mark == StagedMark::New       ? success
                               : mark == StagedMark::Changed ? warning
                               : mark == StagedMark::Dropped ? danger
                               : dark                        ? text_muted
                                                             : text_dim;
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
      const float r = std::min({din / 2, 9.0f, dout / 2});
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
    El path(out, "path");
    path.a("d", d).a("fill", "none").a("stroke", color).a("stroke-width", "1.3");
    if (mark == StagedMark::Dropped) path.a("stroke-dasharray", "5 4");
    path.close();
    svg_end_marker(out, pts[0].x, pts[0].y, routes[ri]->start_on_right ? 1 : -1, child_marker(rel),
                   color, bg_app);
    svg_end_marker(out, pts.back().x, pts.back().y, routes[ri]->end_on_right ? 1 : -1,
                   parent_marker(rel), color, bg_app);
  }

  static const ErdCard kNoLayout;
  for (size_t i = 0; i < cards; ++i) {
    if (!drawn[i]) continue;
    const ErdRect& r = in.rects[i];
    const ErdCard& lay = i < in.layouts.size() ? in.layouts[i] : kNoLayout;
    const auto& t = g.tables[i];
    const std::string hc = svg_color(lay.header_color);
    const float x = r.x, y = r.y, w = r.w;
    out += "<g>";
    El(out, "rect")
        .n("x", x)
        .n("y", y)
        .n("width", w)
        .n("height", r.h)
        .a("rx", "8")
        .a("fill", bg_elev)
        .a("stroke", border_strong)
        .close();
    std::string d;
    auto pt = [&d](float px, float py) {
      num(d, px);
      d += ',';
      num(d, py);
    };
    d = "M";
    pt(x + 0.5f, y + 34);
    d += " V";
    num(d, y + 8.5f);
    d += " Q";
    pt(x + 0.5f, y + 0.5f);
    d += ' ';
    pt(x + 8.5f, y + 0.5f);
    d += " H";
    num(d, x + w - 8.5f);
    d += " Q";
    pt(x + w - 0.5f, y + 0.5f);
    d += ' ';
    pt(x + w - 0.5f, y + 8.5f);
    d += " V";
    num(d, y + 34);
    d += " Z";
    El(out, "path").a("d", d).a("fill", hc).a("fill-opacity", dark ? "0.2" : "0.13").close();
    d = "M";
    pt(x, y + 3);
    d += " Q";
    pt(x, y);
    d += ' ';
    pt(x + 8, y);
    d += " H";
    num(d, x + w - 8);
    d += " Q";
    pt(x + w, y);
    d += ' ';
    pt(x + w, y + 3);
    d += " Z";
    El(out, "path").a("d", d).a("fill", hc).close();
    El(out, "line")
        .n("x1", x)
        .n("y1", y + 34)
        .n("x2", x + w)
        .n("y2", y + 34)
        .a("stroke", border)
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
        .a("fill", text)
        .text("text", t.name);
    if (!lay.badge.empty()) {
      El(out, "text")
          .n("x", x + w - 10)
          .n("y", y + 21)
          .a("font-size", "10.5")
          .a("font-family", mono)
          .a("text-anchor", "end")
          .a("fill", text_dim)
          .text("text", lay.badge);
    }
    size_t listed = 0;
    for (size_t k = 0; k < lay.columns.size(); ++k) {
      if (lay.columns[k] >= t.columns.size()) continue;
      const auto& c = t.columns[lay.columns[k]];
      const float top = y + 34 + 22 * static_cast<float>(k), mid = top + 11;
      ++listed;
      const StagedMark mark = column_mark(in.marks, t.name, c.name);
      if (mark != StagedMark::None) {
        El(out, "rect")
            .n("x", x + 1)
            .n("y", top)
            .n("width", w - 2)
            .a("height", "22")
            .a("fill", mark == StagedMark::New       ? success
                       : mark == StagedMark::Changed ? warning
                                                     : danger)
            .a("fill-opacity", "0.13")
            .close();
      }
      if (c.primary_key) {
        const std::string& key = c.foreign_key ? function : std::string("#E5B53A");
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
      } else if (c.foreign_key) {
        d = "M";
        pt(x + 14.5f, mid + 1.5f);
        d += " l3,-3 M";
        pt(x + 16.5f, mid);
        d += " a2.4,2.4 0 1 1 3.4,-3.4 M";
        pt(x + 15.5f, mid);
        d += " a2.4,2.4 0 1 1 -3.4,3.4";
        El(out, "path")
            .a("d", d)
            .a("fill", "none")
            .a("stroke", accent)
            .a("stroke-width", "1.5")
            .close();
      } else if (c.unique) {
        d = "M";
        pt(x + 16, mid - 4);
        d += " l4,4 l-4,4 l-4,-4 Z";
        El(out, "path")
            .a("d", d)
            .a("fill", "none")
            .a("stroke", keyword)
            .a("stroke-width", "1.4")
            .close();
      } else if (c.indexed) {
        El(out, "text")
            .n("x", x + 16)
            .n("y", mid + 4)
            .a("font-size", "11")
            .a("text-anchor", "middle")
            .a("fill", text_muted)
            .text("text", "#");
      } else {
        El(out, "circle").n("cx", x + 16).n("cy", mid).a("r", "1.6").a("fill", text_dim).close();
      }
      El name(out, "text");
      name.n("x", x + 30).n("y", mid + 4.2f).a("font-size", "12");
      if (c.primary_key) name.a("font-weight", "600");
      if (mark == StagedMark::Dropped) name.a("text-decoration", "line-through");
      name.a("fill", text).text("text", c.name);
      El(out, "text")
          .n("x", x + w - 10)
          .n("y", mid + 4)
          .a("font-size", "11")
          .a("font-family", mono)
          .a("text-anchor", "end")
          .a("fill", text_dim)
          .text("text", lower_type(c));
    }
    (void)listed;
    if (lay.hidden > 0) {
      const std::string count = std::to_string(lay.hidden);
      El(out, "text")
          .n("x", x + 30)
          .n("y", y + 34 + 22 * static_cast<float>(lay.columns.size()) + 15)
          .a("font-size", "11")
          .a("fill", lay.cut ? accent : text_dim)
          .text("text", lay.cut ? "+" + count + " more" : count + " other columns");
    }
    out += "</g>";
  }

  for (const auto& note : in.notes) {
    const theme::Hsla c = theme::parse_hex_color(note.color);
    const theme::Hsla fill{c.h, dark ? c.s / 2 : c.s, dark ? 0.22f : 0.9f, 1};
    const std::string stroke = svg_color(c);
    El(out, "rect")
        .n("x", note.x)
        .n("y", note.y)
        .n("width", std::max(note.w, 120.0f))
        .n("height", wrap_note_text(note))
        .a("rx", "4")
        .a("fill", svg_color(fill))
        .a("stroke", stroke)
        .a("stroke-opacity", "0.6")
        .close();
    El(out, "text").n("x", note.x + 10).n("y", note.y + 24).a("font-size", "12.5").a("fill", text);
    out += '>';
    std::string_view body = note.text;
    size_t at = 0;
    bool first = true;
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
  out += "</svg>";
  return out;
}

}  // namespace quarn::erd
