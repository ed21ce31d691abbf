/*
 * Builds the completion list for a caret. The context is read first, then one of three branches
 * collects offers: after a qualifier, where a table name goes, or anywhere else. They all feed one
 * Offers object, which scores labels against the typed word and drops duplicates on the way, and
 * the outcome is ranked and cut to 200. The base scores given by the branches order the kinds
 * among themselves, so changing one shifts its kind against the others. The catalog may be null;
 * CTE names, databases, functions and keywords are then what is left to offer.
 */
#include "core/complete/engine.h"

#include <algorithm>
#include <unordered_set>

#include "core/complete/candidates.h"
#include "core/complete/context.h"
#include "core/complete/joins.h"
#include "core/complete/keywords.h"
#include "core/join.h"
#include "core/sql/quote.h"
#include "core/sql/statements.h"
#include "core/text.h"

namespace quarn::core::complete {

namespace {

constexpr uint8_t k(CompletionKind kind) { return static_cast<uint8_t>(kind); }

// A relation's kind for a label of the catalog; a CTE or a name the
// catalog doesn't know is a table.
CompletionKind relation_kind(const SchemaModel* m, std::string_view label) {
  return m == nullptr ? CompletionKind::Table : relation_completion_kind(*m, label);
}

bool word_eq(const CompletionToken* t, std::string_view w) {
  return t != nullptr && t->is_word() && ascii_eq_ignore_case(t->text, w);
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Whether a ranks before b: higher score, then shorter label, then label
// bytes.
bool ranks_before(int32_t score, std::string_view label, const CompletionCandidate& b) {
  // Must order as rank_and_cut does, or the duplicate dropped here could be the one that ranks
  // first there. A full tie gives false, so the offer collected first stays.
  if (score != b.score) return score > b.score;
  if (label.size() != b.label.size()) return label.size() < b.label.size();
  return label < b.label;
}

// Collects offers, scoring the label before anything else of the offer is
// built. Of the offers with the same insert text and kind only the one that
// the ranking puts first can survive, so the others are dropped here, before
// their details are built; the survivor keeps its own place in the order of
// collection, which decides among equals.
class Offers {
 public:
  // The set's hash and equality point back at this object, so it must not be copied or moved: the
  // new set would go on reading the old list. The typed word is held as a view and has to outlive
  // the object.
  explicit Offers(std::string_view typed) : typed_(typed), best_(64, Hash{this}, Eq{this}) {}

  // Both insert and detail are callables: a label that does not match costs no more than its
  // scoring, and detail runs only for an offer that is kept.
  template <class Insert, class Detail>
  void add(std::string_view label, Insert&& insert, CompletionKind kind, Detail&& detail,
           int32_t base) {
    const MatchResult m = completion_match_score(label, typed_);
    if (!m.matched) return;
    keep(label, insert(), k(kind), detail, base + m.score);
  }

  // Takes an offer that the caller has already scored; the label is not matched against the typed
  // word, and only the duplicate check applies. Join snippets need this, as they are matched by
  // table name and not by their whole label.
  void push(CompletionCandidate c) {
    std::string label = std::move(c.label);
    std::string detail = std::move(c.detail);
    std::string text = std::move(c.insert_text);
    keep(
        label, std::move(text), c.kind, [&] { return std::move(detail); }, c.score);
  }

  std::vector<CompletionCandidate> take() {
    // Dropped indices are noted in the order of replacement, and the single pass below needs them
    // ascending. If offer 2 replaces 1 and then offer 3 replaces 0, dead_ holds 1, 0. The pass
    // moves the offers out, so the object is used up afterwards.
    std::sort(dead_.begin(), dead_.end());
    std::vector<CompletionCandidate> out;
    out.reserve(list_.size() - dead_.size());
    size_t d = 0;
    for (size_t i = 0; i < list_.size(); ++i) {
      if (d < dead_.size() && dead_[d] == i) {
        ++d;
        continue;
      }
      out.push_back(std::move(list_[i]));
    }
    return out;
  }

  std::string_view typed_;

 private:
  template <class Detail>
  void keep(std::string_view label, std::string text, uint8_t kind, Detail&& detail,
            int32_t score) {
    if (auto it = best_.find(Key{text, kind}); it != best_.end()) {
      if (!ranks_before(score, label, list_[*it])) return;
      // The replaced offer stays in list_ and is only marked, because the set refers to offers by
      // index. Its index has to leave the set before the new one goes in: the two compare equal,
      // and the insert would be ignored.
      dead_.push_back(*it);
      best_.erase(it);
    }
    // The offer must be in list_ before its index enters the set, which hashes through the list.
    // Indices stay valid when the vector grows; pointers to the offers would not.
    list_.push_back(
        CompletionCandidate{std::string(label), std::move(text), detail(), score, kind});
    best_.insert(list_.size() - 1);
  }

  // Lets the set be searched by text and kind before a candidate exists. The view needs to live no
  // longer than the lookup.
  struct Key {
    std::string_view text;
    uint8_t kind;
  };
  // The set holds indices into list_ and hashes what they point at.
  struct Hash {
    using is_transparent = void;
    const Offers* o;
    size_t operator()(const Key& key) const {
      return std::hash<std::string_view>{}(key.text) * 31 + key.kind;
    }
    // Goes through the overload for Key, because a search by Key finds an index only if both hash
    // alike.
    size_t operator()(size_t i) const {
      return (*this)(Key{o->list_[i].insert_text, o->list_[i].kind});
    }
  };
  struct Eq {
    using is_transparent = void;
    const Offers* o;
    Key key(size_t i) const { return Key{o->list_[i].insert_text, o->list_[i].kind}; }
    static bool same(const Key& a, const Key& b) { return a.kind == b.kind && a.text == b.text; }
    bool operator()(size_t a, size_t b) const { return same(key(a), key(b)); }
    bool operator()(const Key& a, size_t b) const { return same(a, key(b)); }
    bool operator()(size_t a, const Key& b) const { return same(key(a), b); }
  };

  std::vector<CompletionCandidate> list_;
  std::vector<size_t> dead_;
  std::unordered_set<size_t, Hash, Eq> best_;
};

std::string no_detail() { return {}; }

const SchemaModel* model_of(const SchemaModelPtr& p) { return p.get(); }

// Branch A: after "qualifier.".
void after_qualifier(const CompletionContext& cx, const SchemaModel* m, Offers& offers) {
  if (m == nullptr) return;
  const Driver d = cx.dialect;
  const std::string& q = *cx.qualifier;
  // The table the qualifier names, as the catalog labels it: schema.table
  // by its parts, a quoted name whole (public."my.t". and "my.t". are not
  // my.t.). MySQL labels are names; a database before one is not kept.
  const std::string label = d == Driver::MySQL    ? q
                            : cx.qualifier_schema ? sql::table_label(d, *cx.qualifier_schema, q)
                            : cx.qualifier_quoted ? sql::label_ident(d, q)
                                                  : q;
  // Tried in order: an alias, a table of the statement, the catalog's exact label, then a label
  // that differs in ASCII case. The alias comes first, so with FROM orders users the qualifier
  // users means orders. A qualifier with a schema before it can't be an alias and skips that step.
  std::optional<std::string> resolved;
  if (!cx.qualifier_schema) {
    for (const TableRef& t : cx.tables) {
      if (t.alias && ascii_eq_ignore_case(*t.alias, q)) {
        resolved = t.name;
        break;
      }
    }
  }
  if (!resolved) {
    for (const TableRef& t : cx.tables) {
      if (ascii_eq_ignore_case(t.name, label)) {
        resolved = t.name;
        break;
      }
    }
  }
  if (!resolved) {
    // The exact lookup spares the walk over the whole catalog in the common case.
    if (m->columns.count(label) != 0) {
      resolved = label;
    } else {
      for (const auto& entry : m->columns) {
        if (ascii_eq_ignore_case(entry.first, label)) {
          resolved = entry.first;
          break;
        }
      }
    }
  }
  // A one-part qualifier may be a schema: the tables in it.
  // Each as (label, name shown).
  std::vector<std::pair<std::string_view, std::string>> taken;
  if (d != Driver::MySQL && !cx.qualifier_schema) {
    const std::string_view def = sql::default_schema(d);
    std::span<const std::string> rest(m->tables);
    // Each call shortens rest past its hit, which is what ends the loop. The labels taken are
    // views into the catalog's table list.
    while (auto hit = extend_matching_candidates(d, rest, true, q, def)) {
      taken.push_back(std::move(*hit));
    }
  }
  if (resolved) {
    const auto cols = schema_table_columns(*m, *resolved);
    // When the qualifier fits both a table and a schema, the table's columns win. The schema's
    // tables get their turn only if no columns are known for the table; with neither, nothing is
    // offered.
    if (!cols.empty() || taken.empty()) {
      for (size_t i = 0; i < cols.size(); ++i) {
        const SchemaColumn& c = cols[i];
        // One point is lost per four places, so earlier columns lead among equal matches: places 0
        // to 3 have base 100, place 8 has 98.
        offers.add(
            c.name, [&] { return quote_ident_if_needed(d, c.name); }, CompletionKind::Column,
            [&] { return c.type; }, 100 - static_cast<int32_t>(i / 4));
      }
      return;
    }
  }
  if (!taken.empty()) {
    // The full label finds the kind in the catalog, while the bare name is inserted, as the schema
    // is already typed.
    for (const auto& [label, name] : taken) {
      offers.add(
          name, [&] { return quote_ident_if_needed(d, name); }, relation_kind(m, label), no_detail,
          0);
    }
    return;
  }
  if (!resolved && ascii_eq_ignore_case(q, m->database)) {
    // Outside MySQL a label can hold a schema and a name, which are quoted part by part; a MySQL
    // label is one name.
    const bool split = d != Driver::MySQL;
    for (const std::string& t : m->tables) {
      offers.add(
          t, [&] { return quote_dotted_parts(split, d, t); }, relation_kind(m, t), no_detail, 0);
    }
  }
}

bool table_position(const CompletionContext& cx) {
  const std::string& pk = cx.previous_keyword;
  const CompletionToken* last = cx.last();
  // The keyword must stand directly before the word. After FROM a table is expected, but after
  // FROM users it is not, and general_offers takes over. A comma after FROM's tables asks for a
  // table again.
  if (one_of(pk, {"from", "join", "into", "desc", "table", "update", "describe", "truncate",
                  "straight_join"}) &&
      word_eq(last, pk)) {
    return true;
  }
  return pk == "from" && last != nullptr && last->is_punct(',');
}

// With head "JOIN ", table orders, alias o and condition o.user_id = u.id the result is JOIN
// orders o ON o.user_id = u.id. The table is passed apart from j so that the label can show it
// plain and the insert text quoted.
std::string snippet_text(std::string_view head, std::string_view table, const JoinCompletion& j) {
  std::string out(head);
  out += table;
  out += ' ';
  out += j.alias;
  out += " ON ";
  out += j.condition;
  return out;
}

// Branch B: where a table name is expected.
void table_offers(const CompletionContext& cx, const SchemaModel* m,
                  std::span<const std::string> databases, Offers& offers) {
  const Driver d = cx.dialect;
  const bool split = d != Driver::MySQL;
  std::vector<JoinCompletion> joins;
  if (m != nullptr && (cx.previous_keyword == "join" || cx.previous_keyword == "straight_join")) {
    joins = suggest_join_completions(*m, cx.tables, cx.reference_names);
    // The last token is the join word itself, so the one before it tells a NATURAL or CROSS join,
    // which is written without ON. Such a join gets no snippets, but its suggestions still mark
    // related tables below.
    const CompletionToken* before_last =
        cx.tokens_before.size() >= 2 ? &cx.tokens_before[cx.tokens_before.size() - 2] : nullptr;
    if (!word_eq(before_last, "natural") && !word_eq(before_last, "cross")) {
      for (const JoinCompletion& j : joins) {
        const MatchResult r = completion_match_score(j.table, offers.typed_);
        if (!r.matched) continue;
        offers.push(CompletionCandidate{snippet_text("", j.table, j),
                                        snippet_text("", quote_dotted_parts(split, d, j.table), j),
                                        j.detail, r.score + j.score + 1000,
                                        k(CompletionKind::JoinSnippet)});
      }
    }
  }
  if (m != nullptr) {
    // Holds views into joins, which must stay unchanged until the loop over the tables is done.
    std::unordered_set<std::string_view> related;
    for (const JoinCompletion& j : joins) {
      if (j.score >= 1) related.insert(j.table);
    }
    for (const std::string& t : m->tables) {
      const bool rel = related.count(t) != 0;
      // For an equal match a related table (600) comes before a CTE (300), a CTE before any other
      // table (200), and databases (0) come last.
      offers.add(
          t, [&] { return quote_dotted_parts(split, d, t); }, relation_kind(m, t),
          [&] { return rel ? std::string("related") : std::string(); }, rel ? 600 : 200);
    }
  }
  for (const std::string& cte : cx.cte_names) {
    offers.add(
        cte, [&] { return cte; }, CompletionKind::Table, [] { return std::string("CTE"); }, 300);
  }
  for (const std::string& db : databases) {
    // The dot is inserted along with the name, so the next completion finds the database as its
    // qualifier.
    offers.add(
        db, [&] { return quote_dotted_parts(split, d, db) + "."; }, CompletionKind::Database,
        [] { return std::string("database"); }, 0);
  }
}

// C2: the conditions that can follow ON.
void on_conditions(const CompletionContext& cx, std::string_view stmt, size_t caret_offset,
                   const SchemaModel& m, Offers& offers) {
  const Driver d = cx.dialect;
  const size_t wo = cx.word_offset();
  std::vector<const TableRef*> earlier;
  for (const TableRef& t : cx.tables) {
    // A table named after the caret is not joined yet at this ON, so its columns can't be used in
    // the condition.
    if (t.offset < wo) earlier.push_back(&t);
  }
  if (earlier.empty()) return;
  const TableRef* right = earlier.front();
  for (const TableRef* t : earlier) {
    // The table that starts last before the caret is the one being joined; the others become the
    // left sides.
    if (t->offset >= right->offset) right = t;
  }
  size_t from = 0;
  for (size_t i = cx.tokens_before.size(); i-- > 0;) {
    if (word_eq(&cx.tokens_before[i], "on")) {
      from = cx.tokens_before[i].start;
      break;
    }
  }
  // Runs from the nearest ON to the caret, the typed word included, so it holds the conditions
  // already written for this join.
  const std::string written = ascii_lower(stmt.substr(from, caret_offset - from));
  std::vector<const TableRef*> lefts;
  for (const TableRef* t : earlier) {
    if (t->offset < right->offset) lefts.push_back(t);
  }
  std::stable_sort(lefts.begin(), lefts.end(),
                   [](const TableRef* a, const TableRef* b) { return a->offset > b->offset; });
  const std::string& rq = right->alias ? *right->alias : right->name;
  std::vector<CompletionCandidate> found;
  for (size_t i = 0; i < lefts.size(); ++i) {
    const TableRef& l = *lefts[i];
    // The nearest left table has no penalty, the next one 40, and from the sixth on it stays at
    // 200. Suggestions that are not name matches thus keep a base of at least 1800, above the 1700
    // that a name match can reach.
    const int32_t penalty = 40 * static_cast<int32_t>(std::min<size_t>(i, 5));
    const std::string& lq = l.alias ? *l.alias : l.name;
    for (const JoinSuggestion& s : join_suggestions(m, l.name)) {
      // The suggestions are for joins of the left table with any other; just those with the table
      // being joined fit this ON.
      if (s.other_table != right->name) continue;
      const std::string cond = join_pairs_condition(d, lq, rq, s.pairs);
      const int32_t base = (s.source == SuggestionSource::NameMatch ? 1700 : 2000) - penalty;
      match_completion_candidate(written, offers.typed_, cond, find_join_column_match(s), base,
                                 found);
    }
    // A pair may give a condition that was already found above; where insert text and kind agree,
    // push keeps the better ranked one.
    for (const ColumnPair& p : same_name_column_pairs(m, l.name, right->name)) {
      const std::string cond = join_pairs_condition(d, lq, rq, std::span<const ColumnPair>(&p, 1));
      match_completion_candidate(written, offers.typed_, cond, "same name", 1500 - penalty, found);
    }
  }
  for (CompletionCandidate& c : found) offers.push(std::move(c));
}

bool nearest_clause_is_on(const CompletionContext& cx) {
  // Walks back to the nearest clause word, since AND alone does not tell where it belongs. In ON
  // a.x = b.x AND the walk meets ON; in ON a.x = b.x WHERE a.y = 1 AND it meets WHERE first, and
  // no join conditions are offered.
  for (size_t i = cx.tokens_before.size(); i-- > 0;) {
    const CompletionToken& t = cx.tokens_before[i];
    if (!t.is_word()) continue;
    const std::string w = ascii_lower(t.text);
    if (one_of(w, {"on", "set", "join", "where", "group", "order", "limit", "using", "having",
                   "select"})) {
      return w == "on";
    }
  }
  return false;
}

// Makes now() match and show as now, while the insert text keeps the signature. One with arguments
// inside the parentheses stays whole.
std::string function_label(std::string_view sig) {
  while (sig.size() >= 2 && sig.substr(sig.size() - 2) == "()") sig.remove_suffix(2);
  return std::string(sig);
}

// Branch C: everywhere else.
void general_offers(const CompletionContext& cx, std::string_view stmt, size_t caret_offset,
                    const SchemaModel* m, Offers& offers) {
  const Driver d = cx.dialect;
  const std::string& pk = cx.previous_keyword;
  const std::string& typed = cx.typed;
  const CompletionToken* last = cx.last();

  // Typing j, jo, joi or join after a table, as in FROM users jo, offers whole joins. After LEFT
  // and the like, that word must stand directly before. The typed letters belong to JOIN and not
  // to the table, so the snippets are not scored against them.
  if (m != nullptr && !typed.empty() && typed.size() <= 4 &&
      std::string_view("join").starts_with(typed) &&
      (pk == "from" || pk == "join" ||
       (one_of(pk, {"left", "full", "right", "inner", "outer"}) && word_eq(last, pk)))) {
    const bool split = d != Driver::MySQL;
    for (const JoinCompletion& j : suggest_join_completions(*m, cx.tables, cx.reference_names)) {
      offers.push(
          CompletionCandidate{snippet_text("JOIN ", j.table, j),
                              snippet_text("JOIN ", quote_dotted_parts(split, d, j.table), j),
                              j.detail, j.score + 1600, k(CompletionKind::JoinSnippet)});
    }
  }

  if (m != nullptr && (pk == "on" || pk == "and") && word_eq(last, pk) &&
      nearest_clause_is_on(cx)) {
    on_conditions(cx, stmt, caret_offset, *m, offers);
  }

  // Decides whether a column or function can stand here, by the nearest keyword or by punctuation
  // right before the word. In INSERT INTO t ( the parenthesis is enough, and the columns of t are
  // offered. Elsewhere the keywords below remain.
  const bool c3 = pk.empty() ||
                  one_of(pk, {"on", "or", "by", "and", "set", "not", "when", "then", "else", "case",
                              "where", "using", "select", "having", "values", "distinct"}) ||
                  (last != nullptr && last->kind == TokenKind::Punct &&
                   std::string_view("(,<=>").find(last->ch) != std::string_view::npos);
  if (c3) {
    if (m != nullptr) {
      // With two or more tables a column is inserted with its qualifier, as u.id, though its label
      // stays id and is matched without it. With one table id alone is enough.
      const bool many = cx.tables.size() >= 2;
      for (const TableRef& t : cx.tables) {
        const std::string& q = t.alias ? *t.alias : t.name;
        const auto cols = schema_table_columns(*m, t.name);
        for (size_t i = 0; i < cols.size(); ++i) {
          const SchemaColumn& c = cols[i];
          // Column names carry no schema: quoted whole, never split at a dot.
          offers.add(
              c.name,
              [&] {
                return many ? q + "." + quote_ident_if_needed(d, c.name)
                            : quote_ident_if_needed(d, c.name);
              },
              CompletionKind::Column, [&] { return many ? q + " \u00b7 " + c.type : c.type; },
              300 - static_cast<int32_t>(i / 4));
        }
        if (many || t.alias) {
          offers.add(
              q, [&] { return q; }, CompletionKind::Qualifier, [&] { return t.name; }, 150);
        }
      }
      // Before any table is named, as in SELECT na, columns of the whole catalog are offered by
      // prefix. At least one typed character is required, or the list would be the entire catalog.
      if (!typed.empty() && cx.tables.empty()) {
        // A name met again can only rank after the first one: same insert,
        // same score.
        std::unordered_set<std::string_view> seen;
        auto offer = [&](const std::string& t, const SchemaColumn& c) {
          if (!seen.insert(c.name).second) return;
          offers.add(
              c.name, [&] { return quote_ident_if_needed(d, c.name); }, CompletionKind::Column,
              [&] { return t + " \u00b7 " + c.type; }, 0);
        };
        if (const SchemaNameIndex* index = m->index.get()) {
          using Place = SchemaNameIndex::Place;
          std::vector<Place> places;
          // Relies on the index being sorted by name: the names with the typed prefix then stand
          // together. With id, name, nation, note and the typed word na, the search lands on name
          // and the loop ends at note.
          auto it = std::lower_bound(index->names.begin(), index->names.end(), typed,
                                     [](const std::pair<std::string, Place>& e,
                                        const std::string& v) { return e.first < v; });
          for (; it != index->names.end() && it->first.starts_with(typed); ++it) {
            places.push_back(it->second);
          }
          // Each name once, at its first place; offered in catalog order.
          std::sort(places.begin(), places.end());
          for (const auto& [tp, cp] : places) {
            const std::string& t = m->tables[tp];
            offer(t, schema_table_columns(*m, t)[cp]);
          }
        } else {
          // Without an index the catalog is walked table by table, and the prefix test ignores
          // ASCII case.
          for (const std::string& t : m->tables) {
            for (const SchemaColumn& c : schema_table_columns(*m, t)) {
              if (c.name.size() < typed.size()) continue;
              if (!ascii_eq_ignore_case(std::string_view(c.name).substr(0, typed.size()), typed)) {
                continue;
              }
              offer(t, c);
            }
          }
        }
      }
    }
    // Functions at -50 and keywords at -100 need no catalog, and rank below names from the catalog
    // that match equally well.
    for (const DialectFunction& f : dialect_functions(d)) {
      const std::string label = function_label(f.signature);
      offers.add(
          label, [&] { return std::string(f.signature); }, CompletionKind::Function,
          [&] { return std::string(f.category); }, -50);
    }
  }

  for (std::string_view kw : dialect_keywords(d)) {
    offers.add(
        kw, [&] { return std::string(kw); }, CompletionKind::Keyword, no_detail, -100);
  }
}

// Sorts by score (highest first), label length, then label bytes, equal
// offers keeping the order in which they were collected; keeps the first 200.
// Offers already holds one offer per insert text and kind.
void rank_and_cut(std::vector<CompletionCandidate>& list, std::string_view typed) {
  // Indices are sorted instead of the candidates, which spares moving their strings and gives ties
  // their order of collection.
  std::vector<uint32_t> order(list.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto before = [&](uint32_t a, uint32_t b) {
    const CompletionCandidate& x = list[a];
    const CompletionCandidate& y = list[b];
    if (x.score != y.score) return x.score > y.score;
    if (x.label.size() != y.label.size()) return x.label.size() < y.label.size();
    if (const int c = x.label.compare(y.label); c != 0) return c < 0;
    return a < b;  // the order of collection: a total order, as a stable sort gives
  };
  // The part of order after the first 200 is left unsorted and never read.
  const size_t keep = std::min<size_t>(order.size(), 200);
  std::partial_sort(order.begin(), order.begin() + static_cast<ptrdiff_t>(keep), order.end(),
                    before);
  // A sole offer that would insert just what is already typed, apart from ASCII case, is no help,
  // so the list comes back empty. Among several offers such a one stays.
  if (list.size() == 1 && list[0].insert_text.size() == typed.size() &&
      ascii_eq_ignore_case(list[0].insert_text, typed)) {
    list.clear();
    return;
  }
  std::vector<CompletionCandidate> kept;
  kept.reserve(keep);
  // Each index is in order once, so no candidate is moved from twice.
  for (size_t i = 0; i < keep; ++i) kept.push_back(std::move(list[order[i]]));
  list = std::move(kept);
}

}  // namespace

CompletionKind relation_completion_kind(const SchemaModel& model, std::string_view label) {
  const auto it = model.kinds.find(label);
  if (it == model.kinds.end()) return CompletionKind::Table;
  // There is no default case, so a compiler that checks switches over enums can point here when a
  // RelationKind is added.
  switch (it->second) {
    case RelationKind::Table:
      return CompletionKind::Table;
    case RelationKind::View:
      return CompletionKind::View;
    case RelationKind::MaterializedView:
      return CompletionKind::MaterializedView;
    case RelationKind::ForeignTable:
      return CompletionKind::ForeignTable;
    case RelationKind::Sequence:
      return CompletionKind::Sequence;
  }
  return CompletionKind::Table;
}

CompletionResult complete_sql(std::string_view text, size_t caret, const SchemaModelPtr& catalog,
                              std::span<const std::string> databases) {
  CompletionResult result;
  const auto cx = completion_context(text, caret);
  // Inside a literal or comment the result stays as constructed, with no candidates.
  if (!cx) return result;
  const SchemaModel* m = model_of(catalog);
  const std::string_view stmt =
      text.substr(cx->statement_start, cx->statement_end - cx->statement_start);
  // The caret is clamped as in completion_context, which also keeps statement_start at or before
  // it, so the subtraction can't wrap.
  const size_t caret_offset = std::min(caret, text.size()) - cx->statement_start;
  // Keeps a view of the context's typed word, so cx has to live as long as offers.
  Offers offers(cx->typed);
  // A qualifier decides before the keyword does: after FROM public. the offers come from what
  // public names, not from the full table list.
  if (cx->qualifier) {
    after_qualifier(*cx, m, offers);
  } else if (table_position(*cx)) {
    table_offers(*cx, m, databases, offers);
  } else {
    general_offers(*cx, stmt, caret_offset, m, offers);
  }
  result.candidates = offers.take();
  rank_and_cut(result.candidates, cx->typed);
  result.replace_start = cx->word_start;
  result.replace_end = cx->replace_end;
  return result;
}

}  // namespace quarn::core::complete
