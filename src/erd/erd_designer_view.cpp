// The diagram tab's designer mode on the widget side: entering and leaving,
// the background loads and the apply with its confirmation and outcome, the
// review panel, the new-relationship popover and the development hooks.
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "core/erd/design_io.h"
#include "core/erd/type_check.h"
#include "core/json.h"
#include "core/runtime.h"
#include "core/sql/classify.h"
#include "core/text.h"
#include "src/erd/erd_tab.h"
#include "src/kit/check_row.h"
#include "src/kit/controls.h"
#include "src/kit/element.h"
#include "src/kit/icons.h"
#include "src/kit/theme.h"
#include "src/theme/fonts.h"
#include "src/theme/ui.h"
#include "src/view_api/widgets.h"

namespace quarn::erd {

using theme::PaletteToken;
namespace erdc = core::erd;

namespace {

// Designer mode is run from here: background tasks read server metadata and table definitions, the
// staged plan is reviewed and applied, and the panels are drawn from `state_`. Task callbacks and
// click handlers change the state and then call changed() or designer_changed(). The render
// methods compare a signature of what they would show with the last one and build their widgets
// anew when it differs. Handlers hold the tab through a QPointer or as the connection's context,
// and test `design` again, since the mode may have ended in between. An apply sets `applying`
// until erd_apply_finished clears it, which blocks a second apply and leaving the mode.
std::optional<std::string> dev_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !core::json::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

QColor tok(PaletteToken t) { return theme::ui_global().qcolor(t); }
// Gives "#AARRGGBB", a form Qt style sheets read, so a token's alpha survives.
QString css(PaletteToken t) { return tok(t).name(QColor::HexArgb); }
QString css_alpha(PaletteToken t, double a) {
  QColor c = tok(t);
  c.setAlphaF(a);
  return c.name(QColor::HexArgb);
}
QString qs(const std::string& s) { return QString::fromStdString(s); }

QLabel* label(const QString& text, double px, PaletteToken color, QWidget* parent, int weight = 400,
              const QString& family = {}) {
  auto* l = new QLabel(text, parent);
  QFont f = family.isEmpty() ? l->font() : theme::mono_font(family);
  // Font pixel sizes are whole numbers, so halves round up: 12.5 becomes 13 and 11.5 becomes 12.
  f.setPixelSize(static_cast<int>(px + 0.5));
  f.setWeight(static_cast<QFont::Weight>(weight));
  l->setFont(f);
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(css(color)));
  return l;
}

// Zero takes the plural too: "0 statements".
std::string plural(size_t n) { return n == 1 ? "" : "s"; }

// A statement's keyword part of one line: the first two words of the first
// line; the indentation and the leading run of upper-case words later.
std::pair<std::string, std::string> keyword_split(const std::string& line, bool first) {
  // "ALTER TABLE posts" splits into "ALTER TABLE" and " posts". The two parts joined always give
  // the line back, so nothing of the statement is lost on screen.
  if (first) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size() && words.size() < 2) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      size_t j = i;
      while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
      if (j > i) words.push_back(line.substr(i, j - i));
      i = j;
    }
    std::string kw;
    for (size_t k = 0; k < words.size(); ++k) kw += (k ? " " : "") + words[k];
    // The words are joined again with single spaces and only the length of the result is used, so
    // the first line is expected to start with its first word and to have one space between the
    // two.
    const size_t cut = std::min(kw.size(), line.size());
    return {line.substr(0, cut), line.substr(cut)};
  }
  size_t i = 0;
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  const std::string indent = line.substr(0, i);
  const std::string rest = line.substr(i);
  std::string run;
  size_t at = 0;
  while (at < rest.size()) {
    size_t j = at;
    while (j < rest.size() && !std::isspace(static_cast<unsigned char>(rest[j]))) ++j;
    const std::string word = rest.substr(at, j - at);
    // Upper-case ASCII letters and underscores make a keyword. A digit, quote, bracket or
    // lower-case letter ends the run: "  ADD COLUMN title TEXT" gives "  ADD COLUMN" and " title
    // TEXT", although TEXT is upper case as well.
    const bool keyword = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || c == '_';
    });
    if (!keyword) break;
    run += (run.empty() ? "" : " ") + word;
    at = j;
    while (at < rest.size() && std::isspace(static_cast<unsigned char>(rest[at]))) ++at;
  }
  const size_t cut = std::min(run.size(), rest.size());
  return {indent + rest.substr(0, cut), rest.substr(cut)};
}

QString html_escape(const std::string& s) { return QString::fromStdString(s).toHtmlEscaped(); }

}  // namespace

// ----------------------------------------------------------- mode

size_t ErdTab::staged_change_count() const {
  if (!state_.design) return 0;
  // An apply that runs is work in flight: closing the tab asks first.
  return std::max<size_t>(state_.review_plan.size(), state_.design->applying ? 1 : 0);
}

// Says why nothing happens on a read-only connection; toggle_designer_mode makes the same test
// again but returns silently.
void ErdTab::designer_button_click() {
  if (state_.connection.read_only) {
    notify("This connection is read-only, so designer mode is unavailable.");
    return;
  }
  toggle_designer_mode();
}

// Entering creates an empty design and starts the metadata load. Leaving is refused during an
// apply, happens at once when the plan is empty, and otherwise asks first, showing the SQL that
// would be lost.
void ErdTab::toggle_designer_mode() {
  ErdTabState& s = state_;
  if (s.connection.read_only) return;
  if (!s.design) {
    s.design = erdc::new_erd_design(s.connection.driver, s.connection.server_version);
    s.layout_pending = true;
    start_metadata_load();
    designer_changed();
    return;
  }
  if (s.design->applying) {
    notify("Designer mode stays on until the apply has ended");
    return;
  }
  // Built from the staged model here, so the question does not depend on how recent the stored
  // review is.
  const auto plan = erdc::build_staged_plan(*s.design);
  if (plan.empty()) {
    // The design goes before the graph is rebuilt; the other way round the graph would still be
    // made from the staged model.
    s.design.reset();
    s.rebuild_graph();
    designer_changed();
    return;
  }
  const size_t n = plan.size();
  QPointer<ErdTab> self(this);
  confirm("Discard " + std::to_string(n) + " staged change" + plural(n) + "?",
          erdc::review_sql_text(erdc::plan_statements(plan)), "Discard and leave", [self] {
            // The answer can come much later: the tab may be gone, the mode already left, or an
            // apply started. Each of these is tested again before the design is dropped.
            if (!self || !self->state_.design) return;
            if (self->state_.design->applying) {
              self->notify("Designer mode stays on until the apply has ended");
              return;
            }
            self->state_.design.reset();
            self->state_.rebuild_graph();
            self->designer_changed();
          });
}

// Fills in the review if staged tables exist but the plan is still empty, then tells the host and
// this view. It does not refresh a plan that already has statements; whoever changes the staged
// model has to see to that.
void ErdTab::designer_changed() {
  ErdTabState& s = state_;
  if (s.design && s.schema && s.review_plan.empty() && !s.design->staged.empty()) {
    s.refresh_review();
  }
  host_->changed();
  changed();
}

void ErdTab::confirm(std::string title, std::string message, std::string ok_label,
                     std::function<void()> on_ok) {
  // The guard sits here, so `on_ok` doesn't run once the tab has been destroyed. Callbacks that
  // use the tab's state still have to test whether designer mode is on.
  QPointer<ErdTab> self(this);
  host_->request_modal(view_api::ModalRequest::confirm(
      std::move(title), std::move(message), std::move(ok_label),
      [self, on_ok = std::move(on_ok)] {
        if (self) on_ok();
      },
      true));
}

void ErdTab::editor_refused(const std::string& sentence) {
  notify(sentence);
  // The notice passes, the tooltip stays with the field. Focus goes back to the editor so the
  // refused text can be corrected.
  if (editor_) {
    editor_->setToolTip(qs(sentence));
    editor_->setFocus();
  }
}

// ---------------------------------------------------------- loads

void ErdTab::start_metadata_load() {
  if (!session_) return;
  // The worker gets its own copies of the session pointer and the database name and does not touch
  // the tab; `state_` is changed in the callback below.
  auto task = core::db_runtime().spawn_blocking(
      [core = session_, db = state_.database] { return erdc::erd_load_table_def_task(core, db); });
  designer_tasks_.push_back(kit::deliver_to(this, task, [this](const auto& done) {
    ErdTabState& s = state_;
    // Designer mode may have been left while the load ran; the result is then ignored.
    if (s.design) {
      // Two ways to fail: error() means the task itself broke down, while an error inside get() is
      // the load's own report. Either one becomes the review panel's message, and the mode stays
      // on.
      if (done.error()) {
        s.design->message = done.error_message();
      } else if (!done.get()) {
        s.design->message = "Couldn't read server metadata: " + done.get().error();
      } else {
        const erdc::MetadataLoad& m = *done.get();
        s.design->flavour = m.flavour;
        s.design->metadata = m.metadata;
        // A table load may have set the session already; the one in use is kept.
        if (!s.design->session) s.design->session = m.session;
      }
      // The server's own flavour and choices may change the statements.
      s.refresh_review();
      // Runs after a failed load too, and after the flavour is set on a good one, so the demo
      // edits are staged with whatever is known about the server.
      run_dev_hooks();
    }
    designer_changed();
  }));
}

void ErdTab::start_table_load(const std::string& table) {
  if (!session_ || !state_.design) return;
  // Flavour and designer session are taken as they are at the start; a metadata load that ends
  // later doesn't reach a table load already under way.
  auto task = core::db_runtime().spawn_blocking([core = session_, db = state_.database, table,
                                                 flavour = state_.design->flavour,
                                                 designer = state_.design->session] {
    return erdc::erd_designer_load_task(core, db, table, flavour, designer);
  });
  designer_tasks_.push_back(kit::deliver_to(this, task, [this, table](const auto& done) {
    ErdTabState& s = state_;
    if (!s.design) return;
    // A broken task is turned into an outcome as well, so finish_staged_table_load gets to see
    // every end of the load while the mode is on.
    erdc::TableLoadOutcome outcome;
    if (done.error()) {
      outcome.kind = erdc::TableLoadOutcome::Kind::TaskFailure;
      outcome.error = done.error_message();
    } else {
      outcome = done.get();
    }
    // Read before `outcome` is moved away in the next statement.
    const bool loaded = outcome.kind == erdc::TableLoadOutcome::Kind::Loaded;
    if (auto toast = erdc::finish_staged_table_load(*s.design, table, std::move(outcome))) {
      notify(*toast);
    }
    // A loaded table can change the cards, so the graph is rebuilt, and refresh_staged notifies
    // the sink itself. After a failure the staged model gained no definition, and a notification
    // is enough.
    if (loaded) {
      s.refresh_staged();
    } else {
      designer_changed();
    }
  }));
}

// ---------------------------------------------------------- apply

void ErdTab::copy_review_sql(const std::string& text) {
  QGuiApplication::clipboard()->setText(qs(text));
  notify("SQL copied");
}

namespace {

struct ApplyQuestion {
  std::string title, ok_label;
};

// The confirmation an apply needs on this connection, or none.
std::optional<ApplyQuestion> apply_question(const DesignerConnection& c,
                                            const std::vector<std::string>& statements) {
  std::vector<std::string> warnings;
  for (const auto& s : statements) {
    // A statement gets a warning depending on its text and on the connection's safe mode and
    // production flags; one without a warning adds nothing here.
    if (auto w = core::sql::risk_warning_text(s, c.safe_mode, c.production)) warnings.push_back(*w);
  }
  // Tested before the production flag: even on production, a plan without warnings runs without a
  // question.
  if (warnings.empty()) return std::nullopt;
  const size_t n = statements.size();
  const std::string count = std::to_string(n);
  // Three statements give "Apply 3 schema changes on Production?". The warnings themselves are
  // left out of this title.
  if (c.production) {
    return ApplyQuestion{"Apply " + count + " schema change" + plural(n) + " on Production?",
                         "Apply on Production"};
  }
  std::string title = "Apply " + count + " schema change" + plural(n) + "?";
  // The first warning that speaks of a drop, in any case, goes into the title, because a drop
  // loses data. Other warnings cause the question but are not quoted.
  for (const auto& w : warnings) {
    if (core::ascii_lower(w).find("drop") != std::string::npos) {
      title = "Apply " + count + " schema change" + plural(n) + "? (" + w + ")";
      break;
    }
  }
  return ApplyQuestion{title, "Apply " + count + " statement" + plural(n)};
}

}  // namespace

// `enabled` is what the button showed when the panel was built. False ends here without a notice;
// the dimmed button is the answer.
void ErdTab::request_staged_apply(bool enabled) {
  ErdTabState& s = state_;
  if (!enabled || !s.design || !s.schema || s.design->applying) return;
  // The stored review may be older than the staged model, so it is computed again before its
  // statements and errors are read.
  s.refresh_review();
  const std::vector<std::string> statements = erdc::plan_statements(s.review_plan);
  if (statements.empty()) return;
  if (s.review_has_errors()) {
    notify("Fix the errors in the review panel first");
    return;
  }
  const auto question = apply_question(s.connection, statements);
  if (!question) {
    start_staged_apply(statements);
    return;
  }
  QPointer<ErdTab> self(this);
  // The callback holds the same statements the question shows: what was confirmed is what runs,
  // even if the staged model changes while the question is open.
  confirm(question->title, erdc::review_sql_text(statements), question->ok_label,
          [self, statements] {
            if (self) self->start_staged_apply(statements);
          });
}

void ErdTab::start_staged_apply(std::vector<std::string> statements) {
  ErdTabState& s = state_;
  if (!s.design || !session_) return;
  // One apply at a time: a second would run beside the first on the server.
  if (s.design->applying) {
    notify("An apply is already running");
    return;
  }
  // Set before the task is started, so a second call finds it. erd_apply_finished clears it again,
  // whichever way the task ends.
  s.design->applying = true;
  s.design->message.reset();
  auto task = core::db_runtime().spawn_blocking(
      [core = session_, db = s.database, statements, designer = s.design->session] {
        return erdc::erd_apply_task(core, db, statements, designer);
      });
  // The statements travel along because the failure message needs their total, and the plan in the
  // state may have changed by then.
  designer_tasks_.push_back(kit::deliver_to(this, task, [this, statements](const auto& done) {
    if (done.error()) {
      // A null result stands for a task that broke down before it could report how many statements
      // ran.
      erd_apply_finished(nullptr, done.error_message(), statements);
    } else {
      erd_apply_finished(&done.get(), {}, statements);
    }
  }));
  designer_changed();
}

// Ends an apply in one of three ways. Without a result, the message is shown and the staged edits
// stay. On success they are cleared and the schema is loaded again. On a statement's error it
// depends on whether earlier statements remain on the server.
void ErdTab::erd_apply_finished(const core::session::DdlRunResult* result,
                                const std::string& failure,
                                const std::vector<std::string>& statements) {
  ErdTabState& s = state_;
  if (!s.design) return;
  s.design->applying = false;
  if (!result) {
    s.design->message = failure;
    designer_changed();
    return;
  }
  if (!result->error) {
    std::fprintf(stderr, "[erd] applied %zu %s\n", result->count,
                 std::string(core::count_noun(result->count, "statement", "statements")).c_str());
    std::fflush(stderr);
    // The edits are now part of the server's schema; left staged, they would be planned a second
    // time. The graph is rebuilt without them now and follows the schema once the new load
    // arrives.
    s.design->staged.clear();
    s.design->review_open = false;
    notify("Applied " + std::to_string(result->count) + " statement" + plural(result->count) +
           " to " + s.database);
    if (result->count > 0) host_->schema_changed(s.database);
    s.rebuild_graph();
    spawn_load(true);
    designer_changed();
    return;
  }
  // `count` is the number of statements that succeeded, so with a count of 2 the third one failed.
  std::fprintf(stderr, "[erd] apply failed at statement %zu: %s\n", result->count + 1,
               result->error->c_str());
  std::fflush(stderr);
  s.design->message = erdc::apply_failure_message(result->count, statements.size(), *result->error,
                                                  result->rolled_back);
  // Some statements took effect and were not undone, so the staged model no longer fits the
  // server: it is dropped and the schema is loaded again. If the first statement failed or the run
  // was rolled back, the server is as before and the edits stay for another try.
  if (result->count > 0 && !result->rolled_back) {
    host_->schema_changed(s.database);
    s.design->staged.clear();
    s.rebuild_graph();
    spawn_load(true);
  }
  designer_changed();
}

// ------------------------------------------------------- dev hooks

void ErdTab::run_dev_hooks() {
  ErdTabState& s = state_;
  const auto demo = dev_value("QUARN_DEV_ERD_DEMO");
  if (!demo) return;
  // 3306 is MySQL's default port. A connection on it gets neither the demo edits nor the automatic
  // apply at the end.
  if (s.connection.port == 3306) return;
  if (!s.design || s.design->demo_ran) return;
  // Set before anything is staged. The flag lives in the design, so later metadata loads for the
  // same design don't repeat the demo.
  s.design->demo_ran = true;
  erdc::ErdDesign& d = *s.design;
  if (*demo == "1") {
    float x0 = 0, y0 = 0;
    // Places the demo cards to the right of the visible ones. With cards from x 0 to 600 and top
    // 50, the authors land at 760, 50 and the posts at 1120, 90. Without cards the origin is used.
    if (const auto r = s.visible_cards_rect()) {
      x0 = r->x + r->w;
      y0 = r->y;
    }
    auto [authors, posts] = erdc::demo_tables(d, s.database);
    d.new_table_counter += 2;
    // These keys carry a word after the plus, so they can't meet the "+1", "+2" keys of
    // stage_new_table. The empty original marks both tables as new.
    d.staged["+demo1"] = erdc::StagedTable{std::move(authors), std::nullopt};
    d.staged["+demo2"] = erdc::StagedTable{std::move(posts), std::nullopt};
    d.review_open = true;
    s.saved.positions["erd_demo_authors"] = {x0 + 160, y0};
    s.saved.positions["erd_demo_posts"] = {x0 + 520, y0 + 40};
    s.refresh_staged();
    s.reveal_table("erd_demo_posts", false);
  } else if (*demo == "2") {
    // Edits tables that must already exist in the schema; the first demo's tables, once applied,
    // have these names.
    s.stage_edit("erd_demo_posts", erdc::TableEdit(erdc::demo_posts_edit));
    s.stage_edit("erd_demo_authors", erdc::TableEdit(erdc::demo_authors_edit));
    if (s.design) s.design->review_open = true;
    s.reveal_table("erd_demo_posts", false);
  } else if (demo->rfind("link:", 0) == 0) {
    // The rest has the form "posts.author_id>authors.id". The left side must name a column, the
    // right side may name a table alone.
    const std::string rest = demo->substr(5);
    const size_t gt = rest.find('>');
    if (gt != std::string::npos) {
      const auto from = erdc::resolve_column_ref(*s.graph, rest.substr(0, gt));
      const auto to = erdc::resolve_column_ref(*s.graph, rest.substr(gt + 1));
      if (from && from->second && to) {
        s.pointer = QPointF(s.canvas.x() + 300, s.canvas.y() + 160);
        s.pending_relationship =
            ErdTabState::RelationshipRequest{from->first, *from->second, to->first, to->second};
        s.reveal_table(s.graph->tables[to->first].name, false);
      }
    }
  }
  if (const auto apply = dev_value("QUARN_DEV_ERD_APPLY"); apply && *apply == "1") {
    // With the tab as its context, the timer does not fire after the tab is destroyed.
    QTimer::singleShot(2500, this, [this] { dev_auto_apply(); });
  }
}

// Prints each planned statement with the confirmation it would need, then goes the way of the
// Apply button: at once without a question, otherwise after the answer.
void ErdTab::dev_auto_apply() {
  ErdTabState& s = state_;
  if (!s.design) return;
  s.refresh_review();
  const std::vector<std::string> statements = erdc::plan_statements(s.review_plan);
  for (const auto& st : statements) {
    const auto w =
        core::sql::risk_warning_text(st, s.connection.safe_mode, s.connection.production);
    std::fprintf(stderr, "[erd] %s;\n[erd]   confirmation: %s\n", st.c_str(),
                 erdc::confirmation_text(w).c_str());
  }
  std::fflush(stderr);
  // A risky plan waits for the same question Apply asks: nothing runs
  // before a person confirms.
  const auto question = apply_question(s.connection, statements);
  if (!question) {
    start_staged_apply(statements);
    return;
  }
  QPointer<ErdTab> self(this);
  confirm(question->title, erdc::review_sql_text(statements), question->ok_label,
          [self, statements] {
            if (self) self->start_staged_apply(statements);
          });
}

// ---------------------------------------------------------- panels

namespace {

// What the open review panel shows; the panel is built again only when it changes.
std::string review_signature(const ErdTabState& s, const std::string& sql) {
  // Control characters stand between the fields, so text that moves from one field to its
  // neighbour still changes the signature. The theme is part of it because the colours are written
  // into the style sheets when the panel is built.
  std::string sig = sql + "\x01" + std::to_string(s.design->loading.size()) + "\x01" +
                    (s.design->applying ? "a" : "") + "\x01" + s.design->message.value_or("") +
                    "\x01" + (theme::ui_global().is_dark ? "d" : "l");
  for (const auto& c : s.review_checks) {
    sig += "\x02" + c.table + std::to_string(c.warning) + c.message;
  }
  for (const auto& [k, v] : s.staged_status->tables) sig += "\x03" + k + std::to_string(int(v));
  for (const auto& [k, v] : s.staged_status->columns) {
    sig += "\x04" + k.first + "." + k.second + std::to_string(int(v));
  }
  for (const auto& [k, v] : s.staged_status->relations) {
    sig += "\x05" + k.first + "." + k.second + std::to_string(int(v));
  }
  return sig;
}

// The indentation of column and relationship rows is part of `text`; the icon stands at the same
// place in every row.
struct ReviewRow {
  PaletteToken color;
  QString icon;
  std::string text;
};

// Whatever is neither New nor Changed is coloured as a drop, so callers have to skip None first.
PaletteToken mark_colour(StagedMark m) {
  return m == StagedMark::New       ? PaletteToken::Success
         : m == StagedMark::Changed ? PaletteToken::Warning
                                    : PaletteToken::Danger;
}

// One row per staged table, indented rows under it for its columns (unless
// the table is new) and its relationships.
std::vector<ReviewRow> review_rows(const StagedStatus& marks) {
  auto label_of = [](StagedMark m, const char* what) {
    const char* verb = m == StagedMark::New       ? "add "
                       : m == StagedMark::Changed ? "change "
                                                  : "drop ";
    return std::string("    ") + verb + what + " ";
  };
  std::vector<ReviewRow> rows;
  for (const auto& [table, mark] : marks.tables) {
    if (mark == StagedMark::None) continue;
    // A changed `posts` with a new column `title` gives "Alter table posts" and, indented, "add
    // column title". A new table gives one "New table" row, followed by its relationships if it
    // has any.
    rows.push_back({mark == StagedMark::New ? PaletteToken::Success : PaletteToken::Warning,
                    "icons/table.svg",
                    (mark == StagedMark::New ? "New table " : "Alter table ") + table});
    if (mark != StagedMark::New) {
      // The marks of all tables share one map keyed by table and name, so it is searched for this
      // table's entries.
      for (const auto& [key, m] : marks.columns) {
        if (key.first != table || m == StagedMark::None) continue;
        rows.push_back({mark_colour(m), "icons/dot.svg", label_of(m, "column") + key.second});
      }
    }
    for (const auto& [key, m] : marks.relations) {
      if (key.first != table || m == StagedMark::None) continue;
      rows.push_back({mark_colour(m), "icons/link.svg", label_of(m, "relationship") + key.second});
    }
  }
  return rows;
}

// Shown when no table carries a mark; it names the three gestures that stage something.
QWidget* review_empty(QWidget* body) {
  auto* empty = new QWidget(body);
  empty->setObjectName("erd-review-empty");
  auto* el = new QVBoxLayout(empty);
  el->setContentsMargins(0, 20, 0, 20);
  el->setSpacing(6);
  el->setAlignment(Qt::AlignHCenter);
  el->addWidget(widgets::sized_icon("icons/pencil-ruler.svg", 22, PaletteToken::TextDim, empty), 0,
                Qt::AlignHCenter);
  el->addWidget(label("No staged changes yet", 12.5, PaletteToken::TextMuted, empty), 0,
                Qt::AlignHCenter);
  auto* hint = label(
      QString::fromUtf8("Double-click the canvas for a new table, use \u201CAdd column\u201D on "
                        "a card, or drag from a column's \u25CF to another table to draw a "
                        "relationship."),
      11.5, PaletteToken::TextDim, empty);
  hint->setWordWrap(true);
  hint->setAlignment(Qt::AlignHCenter);
  el->addWidget(hint);
  return empty;
}

// Builds one line per row from review_rows, in the order given there, with the mark's colour on
// the icon and the text in the normal colour.
QWidget* review_changes(QWidget* body, const std::vector<ReviewRow>& rows) {
  auto* changes = new QWidget(body);
  changes->setObjectName("erd-review-changes");
  auto* cl = new QVBoxLayout(changes);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(3);
  cl->addWidget(widgets::section_label("Changes", changes));
  for (const ReviewRow& r : rows) {
    auto* line = new QWidget(changes);
    auto* ll = new QHBoxLayout(line);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(7);
    ll->addWidget(widgets::sized_icon(r.icon, 12, r.color, line));
    auto* t = label(qs(r.text), 12.5, PaletteToken::Text, line);
    t->setObjectName("erd-review-row");
    ll->addWidget(t, 1);
    cl->addWidget(line);
  }
  return changes;
}

QWidget* review_checks(QWidget* body, const std::vector<core::erd::ReviewCheck>& checks) {
  auto* box = new QWidget(body);
  box->setObjectName("erd-review-checks");
  auto* cl = new QVBoxLayout(box);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(4);
  cl->addWidget(widgets::section_label("Checks", box));
  for (const auto& c : checks) {
    auto* line = new QWidget(box);
    auto* ll = new QHBoxLayout(line);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(7);
    ll->setAlignment(Qt::AlignTop);
    // Errors and warnings share the icon and differ in colour. It is aligned to the top so that it
    // stays beside the first line when the message wraps.
    ll->addWidget(
        widgets::sized_icon("icons/triangle-alert.svg", 12,
                            c.warning ? PaletteToken::Warning : PaletteToken::Danger, line),
        0, Qt::AlignTop);
    auto* t = label(qs(c.table + ": " + c.message), 12, PaletteToken::Text, line);
    t->setObjectName("erd-review-check");
    t->setWordWrap(true);
    ll->addWidget(t, 1);
    cl->addWidget(line);
  }
  return box;
}

QLabel* review_message(QWidget* body, const std::string& message) {
  auto* box = new QLabel(qs(message), body);
  box->setObjectName("erd-review-message");
  box->setWordWrap(true);
  // The text often comes from the server; selectable, it can be copied into a search or a report.
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont f = box->font();
  f.setPixelSize(12);
  box->setFont(f);
  // The id in the selector keeps the border and padding on this label alone.
  box->setStyleSheet(QString("#erd-review-message { color: %1; background: %2; border: 1px solid "
                             "%3; border-radius: 8px; padding: 10px; }")
                         .arg(css(PaletteToken::Text), css_alpha(PaletteToken::Danger, 0.10),
                              css_alpha(PaletteToken::Danger, 0.5)));
  return box;
}

// A statement as rich text: each line's keyword part in the keyword colour.
QString statement_html(const std::string& text) {
  QString html;
  size_t at = 0;
  bool first = true;
  // The bound is inclusive, so an empty text or one ending in a line break still gets its last,
  // empty line. For "A\nB" `at` goes 0, 2, 4 and stops, as 4 is past the size 3.
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const auto [kw, rest] = keyword_split(text.substr(at, nl - at), first);
    // Written before each later line rather than after each line, so no blank line trails the
    // statement. The caller's pre-wrap style makes the break visible.
    if (!first) html += "\n";
    // One call with four arguments replaces the markers in a single pass, so a "%1" inside the SQL
    // stays as it is. Chained calls would fill it in. The statement's own < and & are escaped, as
    // the label reads rich text.
    html += QString("<span style=\"color:%1\">%2</span><span style=\"color:%3\">%4</span>")
                .arg(css(PaletteToken::SqlKeyword), html_escape(kw), css(PaletteToken::Text),
                     html_escape(rest));
    first = false;
    at = nl + 1;
  }
  return html;
}

QWidget* review_sql(QWidget* body, const std::vector<std::string>& statements) {
  auto* section = new QWidget(body);
  auto* sl = new QVBoxLayout(section);
  sl->setContentsMargins(0, 0, 0, 0);
  sl->setSpacing(6);
  sl->addWidget(widgets::section_label("SQL (runs in this order)", section));
  auto* box = new QWidget(section);
  box->setObjectName("erd-review-sql");
  box->setAttribute(Qt::WA_StyledBackground);
  box->setStyleSheet(
      QString("#erd-review-sql { background: %1; border: 1px solid %2; border-radius: 8px; }")
          .arg(css(PaletteToken::BgInput), css(PaletteToken::Border)));
  auto* xl = new QVBoxLayout(box);
  xl->setContentsMargins(10, 10, 10, 10);
  xl->setSpacing(10);
  const QString mono = qs(*theme::ui_global().mono_font);
  for (size_t i = 0; i < statements.size(); ++i) {
    auto* st = new QWidget(box);
    auto* stl = new QHBoxLayout(st);
    stl->setContentsMargins(0, 0, 0, 0);
    stl->setSpacing(8);
    stl->setAlignment(Qt::AlignTop);
    auto* num = label(QString::number(i + 1), 11.5, PaletteToken::TextDim, st, 400, mono);
    // A fixed width lines up the statements behind one- and two-digit numbers.
    num->setFixedWidth(18);
    stl->addWidget(num, 0, Qt::AlignTop);
    // Long lines wrap; the indentation and line breaks stay.
    auto* code =
        label("<div style=\"white-space:pre-wrap\">" + statement_html(statements[i]) + "</div>",
              11.5, PaletteToken::Text, st, 400, mono);
    code->setObjectName("erd-review-statement");
    code->setTextFormat(Qt::RichText);
    code->setWordWrap(true);
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stl->addWidget(code, 1);
    xl->addWidget(st);
  }
  sl->addWidget(box);
  return section;
}

}  // namespace

// Keeps the panel in step with the state and can be called after any change: it returns early when
// nothing visible differs. Otherwise the old panel is removed and, if the review is open, a new
// one is built from scratch.
void ErdTab::render_review_panel() {
  const ErdTabState& s = state_;
  const bool shown = s.design && s.design->review_open;
  std::vector<std::string> statements = erdc::plan_statements(s.review_plan);
  const std::string sql = erdc::review_sql_text(statements);
  const std::string sig = shown ? review_signature(s, sql) : std::string();
  // Both must hold: the same content, and a panel that exists exactly when one should be shown. A
  // closed panel has the empty signature.
  if (sig == review_signature_ && (review_panel_ != nullptr) == shown) return;
  review_signature_ = sig;
  if (review_panel_) {
    review_panel_->hide();
    // Deletion waits for the event loop, because the click being handled may come from a button
    // inside this very panel. Hiding it first takes it off the screen now.
    review_panel_->deleteLater();
    review_panel_ = nullptr;
  }
  if (!shown) return;

  auto* panel = new QWidget(canvas_row_);
  review_panel_ = panel;
  panel->setObjectName("erd-review-panel");
  panel->setAttribute(Qt::WA_StyledBackground);
  panel->setFixedWidth(440);
  panel->setStyleSheet(QString("#erd-review-panel { background: %1; border-left: 1px solid %2; }")
                           .arg(css(PaletteToken::BgPanel), css(PaletteToken::Border)));
  auto* col = new QVBoxLayout(panel);
  // One pixel on the left leaves the panel's border uncovered.
  col->setContentsMargins(1, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(review_header(panel, statements.size()));

  auto* scroll = new QScrollArea(panel);
  scroll->setObjectName("erd-review-scroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet("QScrollArea { background: transparent; }");
  auto* body = new QWidget(scroll);
  body->setObjectName("erd-review-body");
  body->setStyleSheet("#erd-review-body { background: transparent; }");
  auto* bl = new QVBoxLayout(body);
  bl->setContentsMargins(14, 14, 14, 14);
  bl->setSpacing(14);
  const std::vector<ReviewRow> rows = review_rows(*s.staged_status);
  // The rows come from the staged marks and the SQL from the plan; each section has its own test
  // for being empty.
  bl->addWidget(rows.empty() ? review_empty(body) : review_changes(body, rows));
  if (!s.review_checks.empty()) bl->addWidget(review_checks(body, s.review_checks));
  if (s.design->message) bl->addWidget(review_message(body, *s.design->message));
  if (!statements.empty()) bl->addWidget(review_sql(body, statements));
  bl->addStretch(1);
  scroll->setWidget(body);
  col->addWidget(scroll, 1);
  // Placed beside the scroll area, not in it, so Apply and Discard stay in view however long the
  // SQL is.
  col->addWidget(review_footer(panel, sql));

  // The row's layout has to be a QHBoxLayout; the cast doesn't check it.
  static_cast<QHBoxLayout*>(canvas_row_->layout())->addWidget(panel);
  panel->show();
}

QWidget* ErdTab::review_header(QWidget* panel, size_t n) {
  auto* header = new QWidget(panel);
  header->setObjectName("erd-review-header");
  header->setFixedHeight(44);
  header->setAttribute(Qt::WA_StyledBackground);
  header->setStyleSheet(QString("#erd-review-header { border-bottom: 1px solid %1; }")
                            .arg(css(PaletteToken::Border)));
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(14, 0, 14, 0);
  hl->setSpacing(8);
  hl->addWidget(widgets::sized_icon("icons/list-checks.svg", 15, PaletteToken::Accent, header));
  hl->addWidget(label("Review changes", 13.5, PaletteToken::Text, header, 600), 1);
  auto* count = widgets::pill(qs(std::to_string(n) + " statement" + plural(n)),
                              n > 0 ? PaletteToken::Accent : PaletteToken::TextDim, header);
  count->setObjectName("erd-review-count");
  hl->addWidget(count);
  auto* close = widgets::icon_button("erd-review-x", "icons/x.svg", header);
  QPointer<ErdTab> self(this);
  // Only the flag changes here. The panel itself goes when render_review_panel finds it closed.
  connect(close, &QAbstractButton::clicked, this, [self] {
    if (self && self->state_.design) {
      self->state_.design->review_open = false;
      self->changed();
    }
  });
  hl->addWidget(close);
  return header;
}

QWidget* ErdTab::review_footer(QWidget* panel, const std::string& sql) {
  const ErdTabState& s = state_;
  // Table loads show the spinner as well as an apply, but the button says "Applying…" for an apply
  // alone.
  const bool busy = !s.design->loading.empty() || s.design->applying;
  // Fixed when the footer is built and captured by the click below. The loads, the apply, the
  // checks and the SQL are part of the review signature, so a change in them builds a new footer
  // with a new value.
  const bool enabled = s.apply_enabled();
  auto* footer = new QWidget(panel);
  footer->setObjectName("erd-review-footer");
  footer->setFixedHeight(48);
  footer->setAttribute(Qt::WA_StyledBackground);
  footer->setStyleSheet(
      QString("#erd-review-footer { border-top: 1px solid %1; }").arg(css(PaletteToken::Border)));
  auto* fl = new QHBoxLayout(footer);
  fl->setContentsMargins(14, 0, 14, 0);
  fl->setSpacing(8);
  QPointer<ErdTab> self(this);
  auto* discard = widgets::text_button("erd-discard", "Discard", footer);
  connect(discard, &QAbstractButton::clicked, this, [self] {
    if (!self) return;
    self->state_.discard_staged_changes();
    self->changed();
  });
  fl->addWidget(discard);
  auto* copy = widgets::text_button("erd-copy-sql", "Copy SQL", footer);
  // Holds a copy of the text shown in this panel, so the clipboard gets what the user sees.
  connect(copy, &QAbstractButton::clicked, this, [self, sql] {
    if (self) self->copy_review_sql(sql);
  });
  fl->addWidget(copy);
  fl->addStretch(1);
  if (busy) {
    auto* spin = widgets::sized_icon("icons/loader.svg", 16, PaletteToken::Accent, footer);
    spin->setObjectName("erd-review-busy");
    fl->addWidget(spin);
  }
  auto* apply = widgets::primary_button(
      "erd-apply", s.design->applying ? QString::fromUtf8("Applying\u2026") : "Apply",
      PaletteToken::Accent, theme::Hsla{0, 0, 1, 1}, footer);
  // The button is dimmed but not disabled: clicks still arrive, and request_staged_apply returns
  // at once for them.
  if (!enabled) {
    apply->style().opacity = 0.6;
    apply->setCursor(Qt::ForbiddenCursor);
  }
  connect(apply, &QAbstractButton::clicked, this, [self, enabled] {
    if (self) self->request_staged_apply(enabled);
  });
  fl->addWidget(apply);
  return footer;
}

namespace {

// "child.column -> parent.column", each with its type under it.
QHBoxLayout* popover_pair(QWidget* box, const erdc::RelationshipPopover& p) {
  const QString mono = qs(*theme::ui_global().mono_font);
  auto block = [&](const std::string& head, const std::string& sub) {
    auto* w = new QWidget(box);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    auto* h = label(qs(head), 12, PaletteToken::Text, w, 400, mono);
    h->setWordWrap(true);
    l->addWidget(h);
    l->addWidget(label(qs(sub), 11, PaletteToken::TextMuted, w));
    return w;
  };
  auto* pair = new QHBoxLayout();
  pair->setSpacing(8);
  // A child column that is still to be created has no type of its own and takes the parent's: for
  // a BIGINT parent it reads "new column · BIGINT".
  auto* child = block(p.child_table + "." + p.child_column,
                      p.new_column_name ? "new column \u00B7 " + p.parent_type : p.child_type);
  child->setObjectName("erd-fk-child");
  pair->addWidget(child, 1);
  pair->addWidget(widgets::sized_icon("icons/arrow-right.svg", 14, PaletteToken::TextMuted, box));
  auto* parent = block(p.parent_table + "." + p.parent_column, p.parent_type);
  parent->setObjectName("erd-fk-parent");
  pair->addWidget(parent, 1);
  return pair;
}

// The constraint name is left out on purpose of the comparison: it changes with each key typed,
// and a rebuild would replace the input under the cursor.
std::string popover_signature(const erdc::RelationshipPopover& p) {
  return p.child_table + "." + p.child_column + ">" + p.parent_table + "." + p.parent_column + "|" +
         p.on_delete + "|" + p.on_update + "|" + (p.create_index ? "i" : "") +
         (p.apply_fix ? "f" : "") + "|" + p.warning.value_or("") + "|" +
         std::to_string(p.anchor_x) + "," + std::to_string(p.anchor_y) +
         (theme::ui_global().is_dark ? "d" : "l");
}

}  // namespace

// Shows, moves or removes the popover to match the state. Choosing a rule or ticking a box changes
// the signature, so the whole popover is built again with the new values.
void ErdTab::render_popover() {
  ErdTabState& s = state_;
  const erdc::RelationshipPopover* p =
      s.design && s.design->popover ? &*s.design->popover : nullptr;
  const std::string sig = p ? popover_signature(*p) : std::string();
  if (sig == popover_signature_ && (popover_ != nullptr) == (p != nullptr)) {
    // The same popover: placed again, as the canvas may have been resized.
    if (popover_) place_popover();
    return;
  }
  popover_signature_ = sig;
  if (popover_) {
    popover_->hide();
    popover_->deleteLater();
    popover_ = nullptr;
    // The input is a child of the popover and dies with it; the Add button's handler tests this
    // pointer before it reads the text.
    popover_name_ = nullptr;
  }
  if (!p) return;
  auto* box = new QWidget(canvas_area_);
  popover_ = box;
  box->setObjectName("erd-fk-pop");
  box->setAttribute(Qt::WA_StyledBackground);
  box->setFixedWidth(380);
  box->setStyleSheet(
      QString("#erd-fk-pop { background: %1; border: 1px solid %2; border-radius: 10px; }")
          .arg(css(PaletteToken::BgElevated), css(PaletteToken::BorderStrong)));
  // The body scrolls when the canvas is lower than the popover with its
  // type warning: the popover stays inside the canvas.
  auto* frame = new QVBoxLayout(box);
  frame->setContentsMargins(1, 1, 1, 1);
  auto* scroll = new QScrollArea(box);
  scroll->setObjectName("erd-fk-scroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet("QScrollArea#erd-fk-scroll { background: transparent; }");
  scroll->viewport()->setAutoFillBackground(false);
  // Made without a parent, as setWidget below hands it to the scroll area. The rows are created on
  // `box` and move to this widget when its layout takes them in.
  auto* body = new QWidget();
  body->setObjectName("erd-fk-body");
  body->setAutoFillBackground(false);
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(13, 13, 13, 13);
  col->setSpacing(12);

  auto* title = new QHBoxLayout();
  title->setSpacing(8);
  title->addWidget(widgets::sized_icon("icons/link.svg", 15, PaletteToken::Accent, box));
  title->addWidget(label("New relationship", 13.5, PaletteToken::Text, box, 600), 1);
  auto* x = widgets::icon_button("erd-fk-x", "icons/x.svg", box);
  connect(x, &QAbstractButton::clicked, this, [this] { dismiss_popover(); });
  title->addWidget(x);
  col->addLayout(title);
  col->addLayout(popover_pair(box, *p));

  auto* name_col = new QVBoxLayout();
  name_col->setSpacing(5);
  name_col->addWidget(label("Constraint name", 12, PaletteToken::TextMuted, box));
  popover_name_ = new kit::TextInput("erd-fk-name", "constraint name", box);
  popover_name_->setText(qs(p->name));
  QPointer<ErdTab> self(this);
  // textEdited reports the user's typing but not setText. Writing each change into the state lets
  // the name survive a rebuild of the popover.
  connect(popover_name_, &QLineEdit::textEdited, this, [self](const QString& t) {
    if (self && self->state_.design && self->state_.design->popover) {
      self->state_.design->popover->name = t.toStdString();
    }
  });
  name_col->addWidget(popover_name_);
  col->addLayout(name_col);

  add_popover_rules(col, box, *p);
  col->addWidget(popover_check_row(box, "erd-fk-idx", "Add an index on " + p->child_column,
                                   p->create_index, false),
                 0, Qt::AlignLeft);
  if (p->warning) col->addWidget(popover_warning(box, *p));
  col->addLayout(popover_buttons(box, *p));

  scroll->setWidget(body);
  frame->addWidget(scroll);
  // 380 minus the frame's margin of 1 px on either side leaves 378 for the rows.
  const int inner = box->width() - 2;
  // Wrapped labels grow taller as they get narrower, so the height is asked for this width. The 2
  // added are the frame's margins above and below. place_popover takes this as the wish and cuts
  // it to the canvas.
  popover_want_ =
      (col->hasHeightForWidth() ? col->totalHeightForWidth(inner) : col->totalSizeHint().height()) +
      2;
  place_popover();
  box->show();
}

// Serves both the close button and Cancel. The state is cleared here; render_popover then removes
// the widget.
void ErdTab::dismiss_popover() {
  if (state_.design) state_.design->popover.reset();
  changed();
}

// "On delete" and "On update", each a row of the dialect's actions.
void ErdTab::add_popover_rules(QVBoxLayout* col, QWidget* box, const erdc::RelationshipPopover& p) {
  QPointer<ErdTab> self(this);
  // The design must exist here: render_popover calls this only with an open popover, which the
  // design owns.
  const auto actions = erdc::relationship_actions(*state_.design->dialect);
  for (int target = 0; target < 2; ++target) {
    auto* field = new QVBoxLayout();
    field->setSpacing(5);
    field->addWidget(
        label(target == 0 ? "On delete" : "On update", 12, PaletteToken::TextMuted, box));
    auto* seg = widgets::segmented_control(box);
    const std::string& value = target == 0 ? p.on_delete : p.on_update;
    for (const auto& a : actions) {
      auto* o = widgets::segmented_option(qs("erd-rule-" + std::to_string(target) + "-" + a),
                                          qs(core::ascii_lower(a)),
                                          core::ascii_eq_ignore_case(value, a), 26, seg);
      // Checkable, so the chosen action reads back as "on".
      o->setCheckable(true);
      o->setChecked(core::ascii_eq_ignore_case(value, a));
      // The action is captured by value, since the list it comes from ends with this method.
      connect(o, &QAbstractButton::clicked, this, [self, target, a] {
        if (!self) return;
        if (self->state_.design && self->state_.design->popover) {
          (target == 0 ? self->state_.design->popover->on_delete
                       : self->state_.design->popover->on_update) = a;
        }
        self->changed();
      });
      seg->add_option(o);
    }
    field->addWidget(seg);
    col->addLayout(field);
  }
}

// The index box (`fix` false) or the type fix box (`fix` true).
QWidget* ErdTab::popover_check_row(QWidget* box, const char* id, const std::string& text, bool on,
                                   bool fix) {
  // The colours are functions, so they can be looked up in the theme at the time they are needed
  // instead of being fixed here.
  kit::CheckColors colors{[] { return tok(PaletteToken::BgInput); },
                          [] { return tok(PaletteToken::BorderStrong); },
                          [] { return tok(PaletteToken::Accent); },
                          [] { return QColor(Qt::white); }, [] { return tok(PaletteToken::Text); }};
  auto* b = new kit::CheckRow(id, qs(text), on, std::move(colors), kit::ui_font(12.5), 26, box);
  QPointer<ErdTab> self(this);
  connect(b, &QAbstractButton::clicked, this, [self, fix] {
    if (!self) return;
    // The state is flipped, not the row: the signature holds both boxes, so the next render builds
    // the row with its new value.
    if (self->state_.design && self->state_.design->popover) {
      auto& pp = *self->state_.design->popover;
      (fix ? pp.apply_fix : pp.create_index) = !(fix ? pp.apply_fix : pp.create_index);
    }
    self->changed();
  });
  return b;
}

// Needs `p.warning` to be set, which render_popover tests before the call.
QWidget* ErdTab::popover_warning(QWidget* box, const erdc::RelationshipPopover& p) {
  auto* warn = new QWidget(box);
  warn->setObjectName("erd-fk-warning");
  warn->setAttribute(Qt::WA_StyledBackground);
  warn->setStyleSheet(
      QString("#erd-fk-warning { background: %1; border: 1px solid %2; "
              "border-radius: 8px; }")
          .arg(css_alpha(PaletteToken::Danger, 0.10), css_alpha(PaletteToken::Danger, 0.5)));
  auto* wl = new QVBoxLayout(warn);
  wl->setContentsMargins(10, 8, 10, 8);
  wl->setSpacing(8);
  auto* line = new QHBoxLayout();
  line->setSpacing(6);
  line->addWidget(widgets::sized_icon("icons/triangle-alert.svg", 13, PaletteToken::Danger, warn),
                  0, Qt::AlignTop);
  auto* t = label(qs(*p.warning), 12, PaletteToken::Text, warn);
  t->setObjectName("erd-fk-warning-text");
  t->setWordWrap(true);
  line->addWidget(t, 1);
  wl->addLayout(line);
  // Not every type mismatch has a remedy; the box appears when a type to change the child column
  // to is known.
  if (p.fix_type) {
    wl->addWidget(
        popover_check_row(box, "erd-fk-fix", "Change " + p.child_column + " to " + *p.fix_type,
                          p.apply_fix, true),
        0, Qt::AlignLeft);
  }
  return warn;
}

QHBoxLayout* ErdTab::popover_buttons(QWidget* box, const erdc::RelationshipPopover& p) {
  QPointer<ErdTab> self(this);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* cancel = widgets::text_button("erd-fk-cancel", "Cancel", box);
  connect(cancel, &QAbstractButton::clicked, this, [this] { dismiss_popover(); });
  buttons->addWidget(cancel);
  auto* ok = widgets::primary_button("erd-fk-ok", "Add relationship", PaletteToken::Accent,
                                     theme::Hsla{0, 0, 1, 1}, box);
  // Dimmed but still clickable; add_staged_relationship makes the same test and does nothing if it
  // fails.
  if (!erdc::relationship_addable(p)) {
    ok->style().opacity = 0.6;
    ok->setCursor(Qt::ForbiddenCursor);
  }
  connect(ok, &QAbstractButton::clicked, this, [self] {
    if (!self || !self->popover_name_) return;
    // The name is read from the input itself, so it is the text on screen at the moment of the
    // click.
    self->state_.add_staged_relationship(self->popover_name_->text().toStdString());
    self->changed();
  });
  buttons->addWidget(ok);
  return buttons;
}

// The anchor is in screen pixels and the popover is placed relative to the canvas, hence the
// subtraction of the canvas corner. It opens 16 px right of the anchor and 40 px above it, then is
// pushed back inside the canvas.
void ErdTab::place_popover() {
  const erdc::RelationshipPopover* p =
      state_.design && state_.design->popover ? &*state_.design->popover : nullptr;
  if (!popover_ || !p) return;
  const QRectF c = state_.canvas;
  // As tall as its rows, or as the canvas leaves with 12 px above and below.
  const int room = std::max(120, static_cast<int>(c.height()) - 24);
  popover_->setFixedHeight(std::min(popover_want_, room));
  // 392 is the popover's width of 380 plus a 12 px margin. With a canvas 1000 wide and the anchor
  // 800 into it, 816 is cut to 608. The lower bound is applied last, so on a narrow canvas the
  // left edge stays visible.
  const double left = std::max(std::min(double(p->anchor_x) - c.x() + 16, c.width() - 392), 12.0);
  const double top = std::max(
      std::min(double(p->anchor_y) - c.y() - 40, c.height() - 12 - popover_->height()), 12.0);
  popover_->move(static_cast<int>(left), static_cast<int>(top));
  popover_->raise();
}

// ------------------------------------------------------ type editor

int ErdTab::render_type_help(int width) {
  const ErdTabState& s = state_;
  const bool typing = editor_ && s.inline_input && s.inline_input->kind == InlineKind::ColumnType;
  std::optional<std::string> message;
  std::vector<const core::ddl::TypeInfo*> hits;
  const core::ddl::DdlDialect& dialect = *core::ddl::ddl_dialect(s.connection.driver);
  std::string typed;
  if (typing) {
    typed = editor_->text().toStdString();
    message = erdc::check_type_text(s.connection.driver, typed);
    hits = type_suggestions(dialect, core::ddl::parse_server_flavor(s.connection.server_version),
                            typed);
  }
  std::string sig;
  // The width counts because rows and shortened descriptions are measured for it. Without a type
  // editor the signature is empty, which also removes help left over from an earlier edit.
  if (typing) {
    sig = message.value_or("") + "\x01" + std::to_string(width) +
          (theme::ui_global().is_dark ? "d" : "l");
    for (const auto* t : hits) sig += "\x02" + std::string(t->name);
  }
  // A signature can match with no widget behind it, when the typed text has neither a message nor
  // suggestions; the height is 0 then.
  if (sig == type_help_signature_) return type_help_ ? type_help_->sizeHint().height() : 0;
  type_help_signature_ = sig;
  if (type_help_) {
    type_help_->hide();
    type_help_->deleteLater();
    type_help_ = nullptr;
  }
  if (!typing || (!message && hits.empty())) return 0;
  QPointer<ErdTab> self(this);
  auto* help = new QWidget(editor_box_);
  type_help_ = help;
  auto* col = new QVBoxLayout(help);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  if (message) {
    auto* box = label(qs(*message), 11.5, PaletteToken::Text, help);
    box->setObjectName("erd-type-message");
    box->setWordWrap(true);
    box->setStyleSheet(QString("#erd-type-message { color: %1; background: %2; border: 1px solid "
                               "%3; border-radius: 5px; padding: 4px 8px; }")
                           .arg(css(PaletteToken::Text), css(PaletteToken::BgElevated),
                                css(PaletteToken::Danger)));
    col->addSpacing(4);
    col->addWidget(box);
  }
  if (!hits.empty()) {
    auto* list = new QWidget(help);
    list->setObjectName("erd-type-list");
    list->setAttribute(Qt::WA_StyledBackground);
    list->setStyleSheet(
        QString("#erd-type-list { background: %1; border: 1px solid %2; border-radius: 6px; }")
            .arg(css(PaletteToken::BgElevated), css(PaletteToken::BorderStrong)));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(3, 3, 3, 3);
    rows->setSpacing(0);
    const QString mono = qs(*theme::ui_global().mono_font);
    for (size_t i = 0; i < hits.size(); ++i) {
      const std::string name(hits[i]->name);
      kit::ElementStyle st;
      st.height = 24;
      st.width = std::max(width - 8, 120);
      st.radius = 4;
      st.hover_background = [] { return tok(PaletteToken::BgHover); };
      auto* row =
          new kit::Element(widgets::element_id("erd-ty", i), st, QString(), QString(), false, list);
      row->setCursor(Qt::PointingHandCursor);
      // The editor keeps the focus: a press must not commit what is typed.
      row->setFocusPolicy(Qt::NoFocus);
      row->setAccessibleName(qs(core::ascii_lower(name)));
      auto* rl = new QHBoxLayout(row);
      rl->setContentsMargins(8, 0, 8, 0);
      rl->setSpacing(8);
      auto* n = label(qs(core::ascii_lower(name)), 12, PaletteToken::Text, row, 400, mono);
      n->setFixedWidth(110);
      // Labels lie on top of the row; letting the mouse through makes a press on the text a press
      // on the row, and keeps its hover colour.
      n->setAttribute(Qt::WA_TransparentForMouseEvents);
      rl->addWidget(n);
      // Created empty, because the text has to be shortened with the font that label() sets.
      auto* d = label(QString(), 11, PaletteToken::TextMuted, row);
      d->setAttribute(Qt::WA_TransparentForMouseEvents);
      // What is left of the width after the list's margins (6), the row's margins (16), the name
      // (110) and the gap (8): 160 px for a width of 300, and never under 20.
      const int room = std::max(width - 6 - 16 - 110 - 8, 20);
      d->setText(QFontMetrics(d->font()).elidedText(qs(std::string(hits[i]->description)),
                                                    Qt::ElideRight, room));
      rl->addWidget(d, 1);
      // The name is captured by value, as the rows are deleted whenever the suggestions change.
      // Choosing one fills in the complete type, with its default arguments where it has them, and
      // commits at once.
      connect(row, &QAbstractButton::pressed, this, [self, name] {
        if (!self || !self->editor_) return;
        const core::ddl::DdlDialect& dd = *core::ddl::ddl_dialect(self->state_.connection.driver);
        self->editor_->setText(qs(type_suggestion_text(dd, name)));
        self->commit_editor();
      });
      rows->addWidget(row);
    }
    col->addSpacing(4);
    col->addWidget(list);
  }
  static_cast<QVBoxLayout*>(editor_box_->layout())->addWidget(help);
  // Lays out the new rows now, so that the size returned below already counts them.
  help->layout()->activate();
  help->show();
  return help->sizeHint().height();
}

}  // namespace quarn::erd
