/*
 * Describes a stored diagram, its notes and its table groups to the JSON layer. Reading fills the
 * members directly, while writing filters positions, notes and the view on the way out, because
 * JSON has no form for NaN or infinity. The filtering leaves the diagram in memory untouched.
 */
#include "core/records/diagram.h"

#include <algorithm>
#include <cmath>

namespace quarn::core {

namespace {

bool finite(float v) { return std::isfinite(v); }

}  // namespace

const json::RecordDesc<ErdNote>& record_desc(ErdNote*) {
  using N = ErdNote;
  using json::field;
  static const json::RecordDesc<N> desc{"struct ErdNote",
                                        {
                                            field("text", &N::text, false),
                                            field("x", &N::x, false),
                                            field("y", &N::y, false),
                                            field("w", &N::w, false),
                                            field("color", &N::color, false),
                                        }};
  return desc;
}

const json::RecordDesc<ErdGroup>& record_desc(ErdGroup*) {
  using G = ErdGroup;
  using json::field;
  static const json::RecordDesc<G> desc{"struct ErdGroup",
                                        {
                                            field("name", &G::name, false),
                                            field("color", &G::color, false),
                                            field("tables", &G::tables, false),
                                        }};
  return desc;
}

const json::RecordDesc<ErdSaved>& record_desc(ErdSaved*) {
  using E = ErdSaved;
  using json::field;
  static const json::RecordDesc<E> desc{
      "struct ErdSaved",
      {
          json::Field<E>{"positions",
                         [](json::Reader& r, E& e) {
                           json::Codec<decltype(E::positions)>::read(r, e.positions);
                         },
                         [](json::Writer& w, const E& e) {
                           w.begin_object();
                           // The map iterates in key order, so the same positions are written in
                           // the same order each time.
                           for (const auto& [table, xy] : e.positions) {
                             // The test comes before the key is written; skipping after it would
                             // leave a key with no value in the object.
                             if (!finite(xy[0]) || !finite(xy[1])) continue;
                             w.key(table);
                             json::Codec<std::array<float, 2>>::write(w, xy);
                           }
                           w.end_object();
                         }},
          field("colors", &E::colors),
          field("groups", &E::groups),
          json::Field<E>{
              "notes",
              [](json::Reader& r, E& e) { json::Codec<std::vector<ErdNote>>::read(r, e.notes); },
              [](json::Writer& w, const E& e) {
                w.begin_array();
                for (const auto& n : e.notes) {
                  // One bad number drops the whole note, text included, rather than writing it
                  // with a made-up coordinate.
                  if (!finite(n.x) || !finite(n.y) || !finite(n.w)) continue;
                  json::Codec<ErdNote>::write(w, n);
                }
                w.end_array();
              }},
          field("detail", &E::detail),
          json::Field<E>{
              "view",
              [](json::Reader& r, E& e) { json::Codec<decltype(E::view)>::read(r, e.view); },
              [](json::Writer& w, const E& e) {
                // The diagram is const here, so the view is copied and the copy is corrected.
                auto v = e.view;
                // All three numbers are tested before the clamp, since std::clamp would hand a NaN
                // zoom back unchanged and turn an infinite one into a bound.
                if (v && (!finite((*v)[0]) || !finite((*v)[1]) || !finite((*v)[2]))) {
                  v.reset();
                }
                // Pan is left as it is; a zoom of 10 is written as 2.5 and one of 0.01 as 0.04.
                if (v) (*v)[2] = std::clamp((*v)[2], kErdMinZoom, kErdMaxZoom);
                json::Codec<decltype(E::view)>::write(w, v);
              }},
          field("manual", &E::manual),
      }};
  return desc;
}

}  // namespace quarn::core
