/*
 * Turns the diagram graph into two texts, walking tables and relations by card index. Both writers
 * first build one display name per table, in table order, so an index taken from a relation or the
 * scope finds the right name too. Names stay unquoted until a line is written, when each format
 * applies its own quoting. Mermaid gets its relations before the table blocks, DBML after them.
 */
#include "core/erd/text.h"

#include "core/erd/names.h"
#include "core/sql/quote.h"
#include "core/text.h"

namespace quarn::core::erd {

namespace {

// An unset scope lets every card through, while a set but empty one lets none.
bool in_scope(const ErdScope& scope, size_t card) { return !scope || scope->count(card) > 0; }

// A card's table as these texts name it: its name, after its schema unless
// that is the default one; the texts quote it their own way.
struct TextName {
  // Must be called name, because dbml_endpoint reads tables[index].name from whatever list it is
  // given.
  std::string name;
};
std::vector<TextName> text_names(const ErdGraph& g) {
  std::vector<TextName> out;
  out.reserve(g.tables.size());
  const std::string_view fallback = g.dialect == Driver::SqlServer ? "dbo" : "public";
  for (const ErdTable& t : g.tables) {
    // MySQL labels are taken whole, with no schema split off. The entry is still pushed before
    // moving on, since the list must keep one name per table.
    if (g.dialect == Driver::MySQL) {
      out.push_back({t.name});
      continue;
    }
    const TableRef ref = sql::table_ref_of_label(g.dialect, "", t.name);
    // For SQL Server, schema dbo with table orders gives orders, while schema sales gives
    // sales.orders.
    out.push_back({ref.schema == fallback ? ref.name : ref.schema + "." + ref.name});
  }
  return out;
}

bool ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Walks UTF-8 by characters: `keep` decides on single bytes, and every
// character outside ASCII becomes one `other`.
template <class Map>
std::string map_chars(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Only the first byte of a multi-byte character writes an underscore. Continuation bytes,
    // whose top bits are 10, are dropped, so a two-byte letter gives one underscore and not two.
    if (c < 0x80) {
      map(out, c);
    } else if ((c & 0xC0) != 0x80) {
      out.push_back('_');
    }
  }
  return out;
}

std::string mermaid_attribute_name(std::string_view name) {
  return map_chars(name, [](std::string& out, unsigned char c) {
    out.push_back(ascii_alnum(c) ? static_cast<char>(c) : '_');
  });
}

// Keeps the type a single word, as a space would split it from the column name that follows:
// numeric(10,2) becomes numeric(10-2), and double precision becomes double_precision.
std::string mermaid_attribute_type(std::string_view type) {
  return map_chars(type, [](std::string& out, unsigned char c) {
    if (ascii_alnum(c) || c == '(' || c == ')' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(c == ',' ? '-' : '_');
    }
  });
}

// A space, comma or apostrophe calls for quotes: varchar(20) stays bare, while numeric(10,2) is
// wrapped whole. Inside the quotes, double quotes become apostrophes so that they cannot end the
// type early.
std::string dbml_type(std::string_view type) {
  if (type.find_first_of(" ,'") == std::string_view::npos) return std::string(type);
  std::string out = "\"";
  for (char c : type) out.push_back(c == '"' ? '\'' : c);
  return out + "\"";
}

std::string quotes_to_apostrophes(std::string text) {
  for (char& c : text) {
    if (c == '"') c = '\'';
  }
  return text;
}

// An empty rule, restrict and no action, in any letter case, add no setting to the reference.
bool rule_written(std::string_view rule) {
  return !rule.empty() && !ascii_eq_ignore_case(rule, "restrict") &&
         !ascii_eq_ignore_case(rule, "no action");
}

}  // namespace

std::string to_mermaid(const ErdGraph& g, const ErdScope& scope) {
  const std::vector<TextName> names = text_names(g);
  std::string out = "erDiagram\n";
  for (const ErdRelation& r : g.relations) {
    if (!in_scope(scope, r.from) || !in_scope(scope, r.to)) continue;
    // Guards the lookups in names below, which has exactly one entry per table.
    if (r.from >= g.tables.size() || r.to >= g.tables.size()) continue;
    std::string label;
    for (size_t i = 0; i < r.columns.size(); ++i) {
      if (i > 0) label += ", ";
      label += r.columns[i];
    }
    // The referenced table stands left and the referencing one right. On the left, |o allows a
    // missing parent and || demands one; on the right, o| is at most one child and o{ any number.
    // A nullable, not one-to-one relation from orders to users reads users |o--o{ orders.
    out += "    " + mermaid_name(names[r.to].name) + " " + (r.nullable ? "|o" : "||") + "--" +
           (r.one_to_one ? "o|" : "o{") + " " + mermaid_name(names[r.from].name) + " : \"" +
           quotes_to_apostrophes(std::move(label)) + "\"\n";
  }
  for (size_t i = 0; i < g.tables.size(); ++i) {
    if (!in_scope(scope, i)) continue;
    const ErdTable& t = g.tables[i];
    out += "    " + mermaid_name(names[i].name) + " {\n";
    for (const ErdColumn& c : t.columns) {
      out +=
          "        " + mermaid_attribute_type(c.type_text) + " " + mermaid_attribute_name(c.name);
      std::string flags;
      // Puts the comma before every flag but the first, so a primary key that is also a foreign
      // key ends in PK, FK.
      auto flag = [&flags](const char* f) {
        if (!flags.empty()) flags += ", ";
        flags += f;
      };
      if (c.primary_key) flag("PK");
      if (c.foreign_key) flag("FK");
      if (c.unique) flag("UK");
      if (!flags.empty()) out += " " + flags;
      out += "\n";
    }
    out += "    }\n";
  }
  return out;
}

std::string to_dbml(const ErdGraph& g, const ErdScope& scope) {
  const std::vector<TextName> names = text_names(g);
  std::string out;
  for (size_t i = 0; i < g.tables.size(); ++i) {
    if (!in_scope(scope, i)) continue;
    const ErdTable& t = g.tables[i];
    out += "Table " + dbml_name(names[i].name) + " {\n";
    // A key of several columns is one composite key, written as a key index:
    // a [pk] on each of its columns would read as several keys.
    std::vector<std::string_view> key;
    for (const ErdColumn& c : t.columns) {
      // These views point into the graph's own column names, which outlive the list.
      if (c.primary_key) key.push_back(c.name);
    }
    const bool composite = key.size() > 1;
    for (const ErdColumn& c : t.columns) {
      out += "  " + dbml_name(c.name) + " " + dbml_type(c.type_text);
      std::string settings;
      auto set = [&settings](const char* s) {
        if (!settings.empty()) settings += ", ";
        settings += s;
      };
      // Stays false for each column of a composite key, so those columns still get not null below,
      // whereas a lone key column is written with pk and no not null.
      const bool pk = c.primary_key && !composite;
      if (pk) set("pk");
      if (c.auto_increment) set("increment");
      if (c.unique && !c.primary_key) set("unique");
      if (!c.nullable && !pk) set("not null");
      if (!settings.empty()) out += " [" + settings + "]";
      out += "\n";
    }
    if (composite) {
      // Key columns a and b give (a, b) [pk], in the order the table lists them.
      out += "\n  indexes {\n    (";
      for (size_t k = 0; k < key.size(); ++k) {
        if (k > 0) out += ", ";
        out += dbml_name(key[k]);
      }
      out += ") [pk]\n  }\n";
    }
    out += "}\n\n";
  }
  for (const ErdRelation& r : g.relations) {
    if (!in_scope(scope, r.from) || !in_scope(scope, r.to)) continue;
    if (r.from >= g.tables.size() || r.to >= g.tables.size()) continue;
    // The referencing side comes first here, the reverse of the Mermaid line: > means many rows to
    // one, - one to one, as in orders.user_id > users.id.
    out += "Ref " + dbml_name(r.name) + ": " + dbml_endpoint(names, r.from, r.columns) + " " +
           (r.one_to_one ? "-" : ">") + " " + dbml_endpoint(names, r.to, r.ref_columns);
    std::string settings;
    // A plain assignment is enough, as nothing has been added to settings yet; the update rule
    // below has to join with a comma.
    if (rule_written(r.on_delete)) settings = "delete: " + ascii_lower(r.on_delete);
    if (rule_written(r.on_update)) {
      if (!settings.empty()) settings += ", ";
      settings += "update: " + ascii_lower(r.on_update);
    }
    if (!settings.empty()) out += " [" + settings + "]";
    out += "\n";
  }
  return out;
}

}  // namespace quarn::core::erd
