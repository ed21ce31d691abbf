// The backup view's Restore tab: the dump cards, the target and the options.
#include <QAbstractButton>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <functional>
#include <map>

#include "core/backup/backup_history.h"
#include "core/backup/names.h"
#include "core/backup/run.h"
#include "core/backup/verify.h"
#include "core/text.h"
#include "core/tracked_file.h"
#include "src/backup/backup_view.h"
#include "src/backup/folder_start.h"
#include "src/backup/render_parts.h"
#include "src/backup/rows_in_sight.h"
#include "src/backup/schedules_tab.h"
#include "src/backup/source.h"
#include "src/kit/controls.h"
#include "src/kit/element.h"
#include "src/kit/icons.h"
#include "src/kit/menu.h"
#include "src/kit/spinner.h"
#include "src/kit/theme.h"
#include "src/theme/ui.h"
#include "src/view_api/widgets.h"

namespace quarn::backup {

namespace fs = std::filesystem;
using core::PreflightItem;
using core::PreflightStatus;
using namespace parts;
using widgets::Tint;

namespace {

// The parent of the dump folder opened last, for the next "Open folder…".
fs::path& last_dump_folder() {
  // A single value shared by the whole process, created empty on the first call. The function
  // returns a reference, so the folder chooser's callback can assign through it.
  static fs::path folder;
  return folder;
}

}  // namespace

// ---- Restore -------------------------------------------------------------------

QWidget* Render::dump_card(std::optional<std::pair<size_t, std::string>> action,
                           const QString& title, const QString& subtitle,
                           std::optional<uint64_t> size, bool complete, bool sealed,
                           bool selected) {
  // Number 0 is kept for the card that has no action, so it can't clash with the list: the first
  // history card has position 0 and gets "dump-card1", the next "dump-card2".
  const QString id = rid("dump-card", action ? action->first + 1 : 0);
  // Without an action the box is not interactive. The hover colour is left empty for a selected
  // card too, so its accent tint stays as it is under the mouse.
  auto* b = new ClickBox(
      nullptr, id,
      selected ? std::function<QColor()>([] { return tok(T::Accent, 0.08); }) : fn(T::BgElevated),
      !selected && action ? fn(T::BgHover) : std::function<QColor()>(),
      selected ? fn(T::Accent) : fn(T::Border), 8, action.has_value());
  b->setFixedHeight(58);
  b->setMinimumWidth(300);
  b->setAccessibleName(title);
  auto* h = hbox(b, 12, 0, 12, 0, 10);
  h->addWidget(icon(b, "archive", 18, selected ? T::Accent : T::TextMuted));
  auto* tc = column(b, 2);
  add(tc, label(tc, title, 13, T::Text, 500));
  add(tc, label(tc, subtitle, 11.5, T::TextDim));
  h->addWidget(tc, 1);
  auto* rc = column(b, 4);
  // Completeness is tested before the seal, so a dump that is both incomplete and unsealed reads
  // INCOMPLETE. VERIFIED needs both flags.
  auto* p = !complete ? widgets::pill("INCOMPLETE", Tint(T::Danger), rc)
            : !sealed ? widgets::pill("UNSEALED", Tint(T::Warning), rc)
                      : widgets::pill("VERIFIED", Tint(T::Success), rc);
  p->setObjectName(id + "-pill");
  lay(rc)->addWidget(p, 0, Qt::AlignRight);
  auto* sz = label(rc, size ? qs(core::format_size(*size)) : "", 11.5, T::TextMuted);
  sz->setAlignment(Qt::AlignRight);
  add(rc, sz);
  h->addWidget(rc);
  // Comes after the icon, texts and pill are in place, so that a click on one of them reaches the
  // card.
  b->seal();
  if (action) {
    BackupView* view = &v_;
    // The handler runs long after this call has returned, so it holds its own copy of the path and
    // not a reference into the `action` argument.
    const std::string path = action->second;
    on_click(b, b, [view, path] { view->open_dump_folder(path); });
  }
  return b;
}

// Builds the tab top to bottom as numbered cards. Readiness and target are looked up once and
// handed to both the target card and the start card, so the two can't disagree within one build.
// Everything after the early return relies on a dump being open, because the later builders
// dereference `s_.restore_dump` without testing it.
QWidget* Render::restore_tab() {
  auto* col = column(nullptr, 14);
  col->setObjectName("r-panel");
  const auto readiness = v_.restore_readiness_for_view();
  const auto target = v_.find_connection_by_id(s_.target_connection_id);
  add(col, restore_source_card(col));
  if (!s_.restore_dump) {
    // Cards 2 and 3 stay visible as faded, disabled outlines, so the order of the steps can be
    // seen before a dump is chosen. Their ids are "r-placeholder2" and "r-placeholder3".
    for (int n : {2, 3}) {
      auto* ph = card(col);
      ph->setObjectName(rid("r-placeholder", static_cast<uint64_t>(n)));
      add(ph, step_header(ph, n, n == 2 ? "Choose a target" : "Restore", false));
      add(ph, hint(ph, "Choose a backup first."));
      fade(ph, 0.45);
      ph->setEnabled(false);
      add(col, ph);
    }
    return col;
  }
  add(col, restore_target_card(col, readiness, target));
  add(col, restore_options(col));
  add(col, restore_start_card(col, readiness, target));
  return col;
}

// Card 1: the dump.
QWidget* Render::restore_source_card(QWidget* col) {
  // The press handlers capture this pointer and not the builder, so they need nothing from the
  // builder when they run later.
  BackupView* view = &v_;
  auto* c1 = card(col);
  auto* top = row(c1, 8);
  add(top, step_header(top, 1, "Choose a backup", s_.restore_dump.has_value()), 1);
  auto* pick = widgets::text_button("r-pick", "Open folder…", top);
  on_click(pick, pick, [view] {
    // The start folder is worked out at the press, not when the button is built, so it reflects
    // the state at that time. The last used parent is offered ahead of the backup destination.
    open_folder_dialog(view, "Open Dump", "r-pick-dialog", "Open Dump",
                       folder_dialog_start({last_dump_folder(), view->state().destination}),
                       [](BackupView* v, const std::string& f) {
                         // Keeps the parent, because dumps often sit side by side: choosing
                         // /b/shop-1 makes the next dialog start from /b. It is stored before the
                         // dump is opened, so it holds whether or not the opening succeeds.
                         last_dump_folder() = fs::path(f).parent_path();
                         v->open_dump_folder(f);
                       });
  });
  add(top, pick);
  add(c1, top);
  restore_dump_cards(c1);
  // The loading line, the error and the summary are tested separately, so an error can appear
  // together with the summary of a dump that is still held.
  if (s_.dump_loading) add(c1, check_line(c1, "r-loading", "", true));
  if (s_.restore_error) {
    auto* n = notice(c1, T::Danger, "circle-x", qs(*s_.restore_error));
    n->setObjectName("r-error");
    add(c1, n);
  }
  if (s_.restore_dump) restore_dump_summary(c1);
  return c1;
}

// Recent dumps, from the existence checks made at reload and on the tick,
// with the chosen one first when it is not among them.
void Render::restore_dump_cards(QWidget* c1) {
  // Holds positions in `s_.history`, in history order, and stops at six. A run qualifies if it is
  // a succeeded backup with a non-empty path found in the cached set of existing paths, so drawing
  // does not touch the disk.
  std::vector<size_t> kept;
  for (size_t i = 0; i < s_.history.size() && kept.size() < 6; ++i) {
    const auto& r = s_.history[i];
    if (r.kind == core::RunKind::Backup && r.status == core::RunStatus::Succeeded &&
        !r.path.empty() && s_.existing_paths.count(r.path)) {
      kept.push_back(i);
    }
  }
  // Compares spelling alone and does not resolve links. The second test appends an empty part,
  // which adds a trailing separator where there is none, so "/b/shop" and "/b/shop/" count as the
  // same folder.
  auto same = [](const fs::path& a, const fs::path& b) {
    return a.lexically_normal().generic_string() == b.lexically_normal().generic_string() ||
           (a / "").lexically_normal() == (b / "").lexically_normal();
  };
  std::vector<QWidget*> cards;
  bool chosen_listed = false;
  if (s_.restore_dump) {
    for (size_t i : kept)
      chosen_listed = chosen_listed || same(s_.history[i].path, s_.restore_dump->path);
  }
  // A dump opened from elsewhere gets the leading card, titled with its database names joined by
  // commas. It has no action because it is already the open one.
  if (s_.restore_dump && !chosen_listed) {
    QString names;
    for (const auto& d : s_.restore_dump->databases)
      names += (names.isEmpty() ? "" : ", ") + qs(d.name);
    cards.push_back(dump_card(std::nullopt, names, qs(s_.restore_dump->path.filename().string()),
                              s_.restore_dump->size_bytes, s_.restore_dump->complete,
                              !s_.restore_dump->unsealed, true));
    // Makes room for the extra card: six kept runs become five, so the grid still holds at most
    // six cards, or three rows of two.
    if (kept.size() > 5) kept.resize(5);
  }
  // `n` is the position among the kept runs, not in the history, so card ids stay consecutive even
  // when runs were skipped.
  for (size_t n = 0; n < kept.size(); ++n) {
    const auto& r = s_.history[kept[n]];
    // The chosen one shows what reading its folder found.
    const bool chosen = s_.restore_dump && same(r.path, s_.restore_dump->path);
    // A card that is not chosen counts as complete, since its run succeeded, and takes its seal
    // state from the cached unsealed paths. The chosen card uses the flags of the opened dump
    // instead, so its pill can differ from what the history suggests.
    cards.push_back(
        dump_card(std::make_pair(n, r.path), qs(r.scope),
                  qs(r.connection_name + " · " + short_timestamp(r.started_at)), r.bytes,
                  !chosen || s_.restore_dump->complete,
                  chosen ? !s_.restore_dump->unsealed : !s_.unsealed_paths.count(r.path), chosen));
  }
  // While a dump is loading the grid is added even with no cards, which keeps the "No backups yet"
  // hint from showing beside the loading line.
  if (!cards.empty() || s_.dump_loading) {
    auto* grid = new QWidget(c1);
    auto* gl = new QGridLayout(grid);
    gl->setContentsMargins(0, 0, 0, 0);
    gl->setSpacing(10);
    for (size_t i = 0; i < cards.size(); ++i) {
      // The cards were made without a parent, so the grid takes ownership of them here. They fill
      // two columns row by row: index 3 lands in row 1, column 1.
      cards[i]->setParent(grid);
      gl->addWidget(cards[i], static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    add(c1, grid);
  } else {
    add(c1, hint(c1,
                 "No backups yet. Open a folder written by Quarn or MySQL Shell (it contains "
                 "@.json)."));
  }
}

// What the chosen dump holds; with two databases or more, which to restore.
void Render::restore_dump_summary(QWidget* c1) {
  BackupView* view = &v_;
  const auto& d = *s_.restore_dump;
  auto* sr = row(c1, 8);
  add(sr, icon(sr, "info", 13, T::TextDim));
  auto* st = label(sr, qs(dump_summary_text(d)), 12, T::TextMuted);
  st->setObjectName("r-dump-summary");
  add(sr, st, 1);
  add(c1, sr);
  // With a single database there is nothing to pick, and the target card offers a new name for it
  // instead.
  if (d.databases.size() >= 2) {
    auto* inc = row(c1, 14);
    for (size_t i = 0; i < d.databases.size(); ++i) {
      const auto& db = d.databases[i];
      // One table without a size makes the whole total unknown, so a partial sum is never shown as
      // if it were the full size. An empty table list counts as known, with 0 bytes.
      uint64_t bytes = 0;
      bool known = true;
      for (const auto& t : db.table_list) {
        if (t.bytes) {
          bytes += *t.bytes;
        } else {
          known = false;
        }
      }
      const QString text = qs(db.name) + " (" + (known ? qs(core::format_size(bytes)) : "") + ")";
      auto* b = checkbox(inc, rid("inc", i), text, s_.restore_selection.count(db.name) > 0, true);
      // Copied for the handler, because `db` refers into the open dump, which may be replaced
      // before the press. The selection is keyed by name, not by position.
      const std::string name = db.name;
      on_click(b, b, [view, name] { view->toggle_restore_database(name); });
      add(inc, b);
    }
    lay(inc)->addStretch(1);
    add(c1, inc);
  }
}

// Card 2: the target.
QWidget* Render::restore_target_card(QWidget* col,
                                     const std::optional<core::RestoreReadiness>& readiness,
                                     const std::optional<core::ConnectionConfig>& target) {
  BackupView* view = &v_;
  // Requires an open dump; `restore_tab` returns before this call when there is none.
  const auto& d = *s_.restore_dump;
  auto* c2 = card(col);
  add(c2, step_header(c2, 2, "Choose a target", readiness && readiness->ready));
  QWidget* chooser = connection_chooser("r-conn", s_.target_connection_id, true);
  chooser->setParent(c2);
  add(c2, chooser);
  // A null result means no password field is needed, and the row is left out.
  if (QWidget* pw = password_field(s_.target_connection_id, true)) {
    pw->setParent(c2);
    add(c2, pw);
  }
  auto* map = row(c2, 10);
  if (d.databases.size() == 1) {
    // The name field belongs to the view and is moved into the new row rather than created here.
    // Qt hides a widget when its parent changes, so `show()` must follow `setParent()`. The two
    // confirmation fields below are handled in the same way.
    v_.rename_->setParent(map);
    v_.rename_->show();
    add(map, v_.rename_, 1);
  } else {
    add(map,
        label(map, "Restores under the original names (choose which above).", 12.5, T::TextMuted),
        1);
  }
  const Badge badge = target_badge(s_, readiness);
  if (!badge.text.empty()) {
    // Indexed by the numeric value of the badge colour, so the order and length of this table must
    // match that enum. A new colour needs an entry here, or the lookup reads past the end.
    static const PaletteToken kColours[] = {T::TextDim, T::Danger, T::Accent, T::Warning,
                                            T::Success};
    auto* p = widgets::pill(qs(badge.text), Tint(kColours[static_cast<size_t>(badge.color)]), map);
    p->setObjectName("r-badge");
    add(map, p);
  }
  add(c2, map);
  // When resuming, existing databases are expected, so neither the mode choice nor the typed
  // confirmation is drawn. The test compares the badge's displayed text, so renaming that label
  // means changing this line too.
  if (readiness && !readiness->existing.empty() && badge.text != "RESUME") {
    auto* er = row(c2, 10);
    QString names;
    for (const auto& e : readiness->existing)
      names += (names.isEmpty() ? "" : ", ") + ("`" + qs(e) + "`");
    auto* et = label(er, names + " already exists.", 12.5, T::Warning);
    et->setObjectName("r-existing");
    add(er, et, 1);
    // The closing `true` asks for a recheck after the edit, unlike the thread and index choices,
    // which pass `false`.
    auto* modes = choice_segments<core::RestoreOptions, core::RestoreMode>(
        er, view, &BackupView::edit_restore_options, &core::RestoreOptions::mode,
        s_.restore_options.mode,
        {{"m-f", "Keep it", core::RestoreMode::keep},
         {"m-m", "Merge", core::RestoreMode::merge},
         {"m-r", "Replace", core::RestoreMode::replace}},
        true);
    add(er, modes);
    add(c2, er);
    // The name field appears when readiness supplies a text to type. Once that is confirmed, a
    // tick replaces the hint that quotes the expected text.
    if (readiness->confirm_expected) {
      auto* cr = row(c2, 10);
      v_.confirm_database_->setParent(cr);
      v_.confirm_database_->setFixedWidth(300);
      v_.confirm_database_->show();
      add(cr, v_.confirm_database_);
      if (readiness->confirmed) {
        auto* ok = icon(cr, "circle-check", 15, T::Success);
        ok->setObjectName("r-confirmed");
        add(cr, ok);
        lay(cr)->addStretch(1);
      } else {
        auto* t =
            label(cr, "Type “" + qs(*readiness->confirm_expected) + "” to confirm", 12, T::TextDim);
        t->setObjectName("r-confirm-hint");
        add(cr, t, 1);
      }
      add(c2, cr);
    }
  }
  // Unlocking is independent of the name confirmation above, so both fields can be on screen at
  // once.
  if (readiness && readiness->unlock_expected) {
    auto* lr = row(c2, 10);
    auto* li = icon(lr, readiness->unlocked ? "lock-open" : "lock", 15,
                    readiness->unlocked ? T::Warning : T::Danger);
    li->setObjectName(readiness->unlocked ? "r-lock-open" : "r-lock");
    add(lr, li);
    v_.confirm_connection_->setParent(lr);
    v_.confirm_connection_->setFixedWidth(300);
    v_.confirm_connection_->show();
    add(lr, v_.confirm_connection_);
    // The first match wins: a connection that is both read-only and production is described as
    // "read-only", and a target that was not found as "locked".
    const char* reason = !target             ? "locked"
                         : target->read_only ? "read-only"
                                             : "a Production connection";
    auto* lt = label(lr,
                     readiness->unlocked ? QString("Unlocked for this restore")
                                         : "This target is " + QString(reason) + ". Type “" +
                                               qs(*readiness->unlock_expected) + "” to unlock.",
                     12, T::TextDim);
    lt->setObjectName("r-lock-text");
    add(lr, lt, 1);
    add(c2, lr);
  }
  if (readiness) {
    for (size_t i = 0; i < readiness->warnings.size(); ++i) {
      const std::string& w = readiness->warnings[i];
      // The warnings arrive as plain strings, so their wording decides the look: two fixed phrases
      // mark a message as information. Rewording either one where it is written would turn its
      // notice into a warning.
      const bool info = w.size() >= 8 && (w.ends_with("is safe.") || w.starts_with("Resuming"));
      PaletteToken colour = info ? T::Accent : T::Warning;
      // Red applies to the first warning alone, so this relies on the message about overwriting
      // the source being at the head of the list.
      if (!info && i == 0 && readiness->overwrites_source) colour = T::Danger;
      auto* n = notice(c2, colour, info ? "info" : "triangle-alert", qs(w));
      n->setObjectName(rid("r-warning", i));
      add(c2, n);
    }
    // One flag, `allow_incomplete`, serves both cases. The incomplete wording takes precedence
    // when the dump is also unsealed.
    if (!d.complete || core::unsealed_needs_override(d.unsealed)) {
      auto* inc = checkbox(
          c2, "r-inc",
          !d.complete ? "Restore this incomplete dump anyway" : "Restore this unsealed dump anyway",
          s_.allow_incomplete, true);
      on_click(inc, inc, [view] {
        // The check box never flips itself, so the stored state is inverted here and the view is
        // then told of the change.
        view->s_.allow_incomplete = !view->s_.allow_incomplete;
        view->changed();
      });
      add(c2, inc);
    }
  }
  return c2;
}

// The header, with its one-line summary of the current options, is always built, while the card of
// controls exists only when the section is open. Option values live in the view state, so closing
// the section loses none of them.
QWidget* Render::restore_options(QWidget* col) {
  BackupView* view = &v_;
  const auto& d = *s_.restore_dump;
  const auto& o = s_.restore_options;
  auto* opts = column(col, 6);
  auto* oh =
      section_header(opts, "r-opts", "Options", qs(restore_options_summary(o, d.has_checksums)),
                     s_.restore_options_open);
  on_click(oh, oh, [view] {
    view->s_.restore_options_open = !view->s_.restore_options_open;
    view->changed();
  });
  add(opts, oh);
  if (s_.restore_options_open) {
    auto* oc = card(opts, 8);
    // Fixes the view and the edit method for the boxes below. Changes made through `option_toggle`
    // always ask for a recheck, and a disabled box gets no handler.
    auto toggle = [view](const char* id, const QString& text, bool shown, bool enabled,
                         bool core::RestoreOptions::*field) {
      return option_toggle<core::RestoreOptions>(view, &BackupView::edit_restore_options, id, text,
                                                 shown, enabled, field);
    };
    // The checksum box is drawn unchecked and disabled when the dump has none, but the stored
    // option is left alone. With `checksum` true, opening a dump that has checksums shows the box
    // ticked again.
    add(oc,
        field_row(
            oc, "Verify",
            checks_row(
                nullptr,
                {toggle("ro-ck",
                        d.has_checksums ? "Checksums while loading" : "Checksums (none in dump)",
                        o.checksum && d.has_checksums, d.has_checksums,
                        &core::RestoreOptions::checksum),
                 toggle("ro-rows", "Compare row counts", o.verify_row_counts, true,
                        &core::RestoreOptions::verify_row_counts),
                 toggle("ro-dry", "Dry run", o.dry_run, true, &core::RestoreOptions::dry_run)})));
    // Zero stands for "Auto". Ids follow the position and not the thread count: "rthr0" is Auto,
    // "rthr1" is 2 and "rthr4" is 16.
    std::vector<Choice<uint32_t>> threads;
    for (uint32_t t : {0u, 2u, 4u, 8u, 16u}) {
      threads.push_back({rid("rthr", threads.size()), t == 0 ? "Auto" : QString::number(t), t});
    }
    // A stored count outside the list, such as 3, leaves every segment unselected and is kept
    // until one is pressed.
    auto* thr = choice_segments(nullptr, view, &BackupView::edit_restore_options,
                                &core::RestoreOptions::threads, o.threads, threads, false);
    add(oc, field_row(oc, "Threads", thr));
    auto* di = choice_segments<core::RestoreOptions, core::DeferTableIndexes>(
        nullptr, view, &BackupView::edit_restore_options,
        &core::RestoreOptions::defer_table_indexes, o.defer_table_indexes,
        {{"di-o", "Off", core::DeferTableIndexes::off},
         {"di-f", "Fulltext", core::DeferTableIndexes::fulltext},
         {"di-a", "All", core::DeferTableIndexes::all}},
        false);
    add(oc, field_row(oc, "Defer indexes", di));
    // "Users & grants" follows the checksum rule: it is tied to what the dump contains, and its
    // stored value survives a dump without users.
    add(oc, field_row(oc, "Load",
                      checks_row(nullptr,
                                 {toggle("ro-bin", "Skip binary log", o.skip_binlog, true,
                                         &core::RestoreOptions::skip_binlog),
                                  toggle("ro-users", "Users & grants", o.load_users && d.has_users,
                                         d.has_users, &core::RestoreOptions::load_users),
                                  toggle("ro-ver", "Ignore version", o.ignore_version, true,
                                         &core::RestoreOptions::ignore_version),
                                  toggle("ro-an", "Analyze tables", o.analyze_tables, true,
                                         &core::RestoreOptions::analyze_tables)})));
    // Starting over has meaning only when there is progress to discard, so the row is otherwise
    // absent.
    if (s_.progress_available) {
      add(oc, field_row(
                  oc, "Progress",
                  ChecksRow{{toggle("ro-reset", "Start over instead of resuming", o.reset_progress,
                                    true, &core::RestoreOptions::reset_progress)}}));
    }
    add(opts, oc);
  }
  return opts;
}

// Card 3: the start.
QWidget* Render::restore_start_card(QWidget* col,
                                    const std::optional<core::RestoreReadiness>& readiness,
                                    const std::optional<core::ConnectionConfig>& target) {
  BackupView* view = &v_;
  const auto& o = s_.restore_options;
  // Choosing to start over cancels resuming even though progress exists, which changes the ready
  // line further down.
  const bool resuming = s_.progress_available && !o.reset_progress;
  // Readiness alone is not enough: a restore already running also keeps the button disabled, so a
  // second one can't be started from here.
  const bool ready = readiness && readiness->ready && !job_running(s_.restore_job);
  const StartLook look = restore_start_look(s_, readiness);
  auto* c3 = card(col);
  add(c3, step_header(c3, 3, "Restore", false));
  auto* r3 = row(c3, 16);
  auto* lines = column(r3, 4);
  auto* sum =
      label(lines, qs(restore_summary_line(s_, target ? target->name : "?")), 15, T::Text, 500);
  sum->setObjectName("r-summary");
  add(lines, sum);
  // Of several blockers only the first is shown, so the next appears once that one is cleared. The
  // note stays empty if a running job is the sole obstacle.
  QString note_text;
  PaletteToken note_colour = T::Warning;
  if (ready) {
    note_text = "Nothing is written until you press the button.";
    note_colour = T::TextDim;
  } else if (!readiness) {
    note_text = "Pick a target connection";
  } else if (!readiness->blockers.empty()) {
    note_text = qs(readiness->blockers.front());
  }
  auto* note = label(lines, note_text, 12, note_colour);
  note->setObjectName("r-reason");
  add(lines, note);
  add(r3, lines, 1);
  auto* start =
      primary_start(r3, "r-start", qs(look.label), look.resume ? "rotate-ccw" : "archive-restore",
                    ready, look.danger ? T::Danger : T::Accent);
  // Connected only when ready, so the rule holds in the handler as well as in the button's enabled
  // look.
  if (ready) on_click(start, start, [view] { view->start_restore_from_view(); });
  add(r3, start);
  add(c3, r3);
  // Collected without a parent, with a failed check ahead of the individual preflight findings,
  // and then handed to `problem_column` for placing.
  std::vector<QWidget*> problems;
  if (s_.target_check_error) {
    problems.push_back(notice(nullptr, T::Danger, "circle-x", qs(*s_.target_check_error)));
  }
  if (s_.target_preflight) {
    for (QWidget* w : problem_rows(s_.target_preflight->items, true)) problems.push_back(w);
  }
  if (!problem_column(c3, "r-problems", problems)) {
    // Counts as checking while a check runs, and also before the first result if a form can be
    // read for the target, so the gap before a check starts does not look like a finished one.
    const bool checking = s_.target_check_running ||
                          (!s_.target_preflight && v_.read_backup_form(s_.target_connection_id));
    add(c3, check_line(c3, "r-ready", qs(restore_ready_line(s_, resuming)), checking));
  }
  // Needs at least one blocking item; findings that do not block bring up no override. The member
  // pointer makes the box work on the restore's own override value.
  if (s_.target_preflight && blocking_count(s_.target_preflight->items) > 0) {
    override_box(c3, "r-ovr", &BackupViewState::restore_override);
  }
  return c3;
}

}  // namespace quarn::backup
