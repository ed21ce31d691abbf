// A stored entity-relationship diagram of one database: card positions and
// colours, groups, notes, the detail level, the last view and the manual flag.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace quarn::core {

struct ErdNote {
  std::string text;
  float x = 0;
  float y = 0;
  float w = 0;
  std::string color;

  bool operator==(const ErdNote&) const = default;
};

struct ErdGroup {
  std::string name;
  std::string color;
  std::vector<std::string> tables;

  bool operator==(const ErdGroup&) const = default;
};

struct ErdSaved {
  std::map<std::string, std::array<float, 2>> positions;  // table -> x, y
  std::map<std::string, std::string> colors;              // table -> hex colour
  std::vector<ErdGroup> groups;
  std::vector<ErdNote> notes;
  std::string detail;  // "all", "keys" or "names" as the tab writes it; free text here
  std::optional<std::array<float, 3>> view;  // pan x, pan y, zoom
  bool manual = false;

  bool operator==(const ErdSaved&) const = default;
};

// The zoom range of a diagram view; a stored zoom is kept inside it.
inline constexpr float kErdMinZoom = 0.04f;
inline constexpr float kErdMaxZoom = 2.5f;

const json::RecordDesc<ErdNote>& record_desc(ErdNote*);
const json::RecordDesc<ErdGroup>& record_desc(ErdGroup*);
// Written without numbers that are not finite, so that every written diagram
// reads back: such a position or note is left out, such a view is written as
// no view, and the zoom is kept within the view's range.
const json::RecordDesc<ErdSaved>& record_desc(ErdSaved*);

}  // namespace quarn::core
