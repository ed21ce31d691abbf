/*
 * Decides whether a restore may start and under which names, from the values passed in, without
 * asking a server or reading a disk. restore_readiness takes the request through a series of
 * checks; they add blockers, which hold the restore, or warnings, which don't, and none returns
 * early, so the caller gets the whole list at once. Names are compared without regard to ASCII
 * case and measured in UTF-8 characters, not bytes, by the small helpers at the top.
 */
#include "core/backup/restore_plan.h"

#include <algorithm>

#include "core/backup/verify.h"
#include "core/text.h"

namespace quarn::core {

namespace {

// UTF-8 characters of `s` (a lead byte starts each).
size_t char_count(std::string_view s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string_view first_chars(std::string_view s, size_t n) {
  size_t end = 0;
  for (size_t chars = 0; end < s.size() && chars < n; ++chars) {
    // Steps over one lead byte and then its continuation bytes, so a cut never splits a character:
    // the first character of "éa" is two bytes.
    ++end;
    while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
  }
  return s.substr(0, end);
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_eq_ignore_case(a, b);
}

bool contains_name(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& s) { return same_name(s, name); });
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i > 0 ? ", " : "") + v[i];
  return out;
}

}  // namespace

bool is_valid_database_name(std::string_view name) {
  const size_t n = char_count(name);
  if (n < 1 || n > 64) return false;
  // The explicit length 4 keeps the NUL in the set; built from the plain literal, the view would
  // end before it.
  if (name.find_first_of(std::string_view("./\\\0", 4)) != std::string_view::npos) return false;
  return trim_unicode(name) == name;
}

std::string restored_schema_name(std::string_view schema, std::string_view suffix,
                                 const std::vector<std::string>& existing) {
  const std::string tail = "_restored_" + std::string(suffix);
  // 61 leaves three of the 64 characters for a counter, "_2" to "_99". With the suffix "0305" the
  // tail is 14 long, so 47 characters of the schema name are kept.
  const size_t keep = tail.size() >= 61 ? 0 : 61 - tail.size();
  const std::string base = std::string(first_chars(schema, keep)) + tail;
  if (!contains_name(existing, base)) return base;
  // The list is finite, so some number is free and the loop ends.
  for (uint64_t n = 2;; ++n) {
    std::string candidate = base + "_" + std::to_string(n);
    if (!contains_name(existing, candidate)) return candidate;
  }
}

RestoreReadiness restore_readiness(const RestoreReadinessInput& in) {
  RestoreReadiness r;
  auto& B = r.blockers;
  auto& W = r.warnings;
  if (in.targets.empty()) B.push_back("Nothing to restore: the dump has no databases selected.");
  for (const auto& t : in.targets) {
    if (!is_valid_database_name(t)) {
      B.push_back("“" + t + "” is not a valid database name (1–64 characters, no / \\ or .).");
    }
  }
  if (!in.dump_complete) {
    if (in.allow_incomplete) {
      W.push_back("Restoring an incomplete dump: some tables or rows may be missing.");
    } else {
      B.push_back(
          "The dump is incomplete (unfinished or failed verification). Restoring it needs the "
          "explicit override.");
    }
  }
  if (in.unsealed && !unsealed_needs_override(in.unsealed)) {
    // MySQL Shell's own dump never had a seal: nothing was lost.
    W.push_back(std::string(kUnsealedNotice) +
                (in.dump_checksums ? " MySQL Shell checks its checksums while loading."
                                   : " It holds no checksums either."));
  } else if (in.unsealed) {
    if (in.allow_incomplete) {
      W.push_back(
          "Restoring an unsealed dump: its files can't be checked against the backup's SHA-256 "
          "record.");
    } else {
      B.push_back("The dump failed verification (" + *in.unsealed +
                  "). Restoring it needs the explicit override.");
    }
  }
  const bool production = in.environment == Environment::Production;
  // Checked before Production, so a read-only Production target asks for no name and
  // unlock_expected stays unset.
  if (in.read_only && !in.dry_run) {
    // A read-only connection is never written to: no typed text unlocks it.
    B.push_back(
        "The target is a read-only connection. Clear “Read-only” in its settings to restore "
        "into it.");
  } else if (production && !in.dry_run) {
    r.unlock_expected = std::string(trim_unicode(in.connection_name));
    // An unnamed connection can't be unlocked: the empty check keeps an empty typed text from
    // matching it.
    r.unlocked = !r.unlock_expected->empty() &&
                 trim_unicode(in.typed_unlock) == std::string_view(*r.unlock_expected);
    if (!r.unlocked) {
      B.push_back(
          "The target is a Production connection. Type its name to unlock restoring "
          "into it.");
    }
  }
  for (const auto& t : in.targets) {
    // The order of targets is kept here, as the text to type for confirmation is built from this
    // list.
    if (contains_name(in.server_databases, t)) r.existing.push_back(t);
  }
  if (!r.existing.empty()) {
    const std::string names = joined(r.existing);
    const bool one = r.existing.size() == 1;
    // A resume in keep mode expects its databases to be there already, so they bring a warning
    // here and no blocker.
    if (in.resume && in.mode == RestoreMode::keep) {
      W.push_back("Resuming the interrupted restore into " + names +
                  ": chunks already loaded are kept, the rest is loaded.");
    } else if (!in.dry_run) {
      if (in.mode == RestoreMode::keep) {
        B.push_back(names + " already exist" + (one ? "s" : "") +
                    " on the target. Pick a new name, or choose Merge or Replace and confirm.");
      } else {
        // The text to type is the joined list, so for shop and blog it is "shop, blog", in that
        // order and case; only white space at the ends is ignored.
        r.confirm_expected = names;
        r.confirmed = trim_unicode(in.typed_confirmation) == std::string_view(names);
        if (!r.confirmed) {
          B.push_back("Type “" + names + "” to confirm restoring over the existing database" +
                      (one ? "" : "s") + ".");
        }
        if (in.mode == RestoreMode::replace) {
          W.push_back("Replace DROPS " + names + " before loading. Everything in " +
                      (one ? "it" : "them") + " is lost.");
        } else {
          W.push_back("Merge loads into " + names +
                      "; tables that already exist are skipped, not updated.");
        }
      }
    }
  }
  if (in.same_server) {
    std::vector<std::string> originals;
    for (const auto& e : r.existing) {
      // Only dump databases that are also existing targets count: restoring shop under the unused
      // name shop_copy overwrites no original.
      if (contains_name(in.dump_databases, e)) originals.push_back(e);
    }
    if (!originals.empty()) {
      r.overwrites_source = true;
      // Put first so this warning stands above those already collected.
      W.insert(W.begin(), "This is the server the dump was taken from, and " + joined(originals) +
                              " " + (originals.size() == 1 ? "is" : "are") +
                              " the original database. Restoring overwrites live data with the "
                              "backup's older copy.");
    } else {
      W.push_back("The dump came from this same server. Restoring under a new name is safe.");
    }
  }
  switch (in.preflight.state) {
    case PreflightProgress::State::not_run:
      B.push_back("Run the preflight checks first.");
      break;
    case PreflightProgress::State::running:
      B.push_back("Preflight checks are running…");
      break;
    case PreflightProgress::State::done:
      // Zero blocking problems add nothing, whatever the override says.
      if (const size_t n = in.preflight.blocking; n > 0) {
        const std::string count = std::to_string(n) + " blocking problem" + (n == 1 ? "" : "s");
        if (in.preflight_override) {
          W.push_back("Preflight overridden with " + count + ".");
        } else {
          B.push_back("Preflight found " + count + ". Fix " + (n == 1 ? "it" : "them") +
                      " or override.");
        }
      }
      break;
  }
  // Worked out last, after the other checks have added their blockers; warnings don't count.
  r.ready = B.empty();
  return r;
}

}  // namespace quarn::core
