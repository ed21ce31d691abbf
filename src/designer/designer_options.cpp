// The options tab: the table's name, engine, character set, row format,
// comment and what the server offers.
#include "src/designer/designer_widgets.h"
#include "src/kit/menu.h"

namespace quarn::designer {

// Builds the options tab afresh from edited_, choices_ and dialect_ and returns it inside a
// scroller. Each setting becomes a labelled row; text fields come from field_input, while the
// dropdowns and the checkbox write to the table through edit(). The engine, character set,
// collation, row format and AUTO_INCREMENT rows exist for MySQL and MariaDB alone; other servers
// get the name, the comment and the server line. The name, the dropdowns and AUTO_INCREMENT sit in
// cells made by cell(), so that later refreshes can change their issue markers without building
// the tab again.
QWidget* Designer::build_options_tab() {
  using IT = ddl::IssueTarget;
  using IF = ddl::IssueField;
  auto* body = new QWidget;
  body->setObjectName("d-opts");
  body->setMaximumWidth(820);
  auto* v = col_layout(body, 18, 18, 18, 18, 12);
  // With a stretch of 0 the control keeps its own width and the empty space goes to its right;
  // with a stretch of 1 the control takes that space itself. The fixed label width lines the
  // controls up in one column.
  auto row = [&](const QString& label, QWidget* control, int stretch = 0) {
    auto* w = new QWidget;
    w->setMinimumHeight(30);
    auto* h = row_layout(w, 0, 0, 0, 0, 10);
    auto* l = text(label, 12.5, PaletteToken::TextMuted);
    l->setFixedWidth(140);
    h->addWidget(l);
    h->addWidget(control, stretch);
    if (stretch == 0) h->addStretch(1);
    v->addWidget(w);
  };
  QLineEdit* name = field_input(FieldKey::table(FK::TableName), "table name");
  // A table not loaded from the server has its name input in the header, and a widget can have one
  // parent only, so placing that input here would pull it out of the header.
  if (!loaded_) {
    // The header shows the name's own input; this one mirrors it.
    auto* mirror = new QLineEdit(name->text());
    mirror->setObjectName("d-tn-mirror");
    // setText() emits textChanged but not textEdited, which Qt keeps for typing. It is emitted by
    // hand so that whatever listens for typing in the real input also hears what is typed here.
    connect(mirror, &QLineEdit::textEdited, name, [name](const QString& t) {
      name->setText(t);
      emit name->textEdited(t);
    });
    // The comparison skips the echo of the mirror's own typing: setting the same text again would
    // move its cursor to the end.
    connect(name, &QLineEdit::textChanged, mirror, [mirror](const QString& t) {
      if (mirror->text() != t) mirror->setText(t);
    });
    name = mirror;
  }
  name->setFixedWidth(320);
  // An input taken back from an earlier tab was hidden explicitly, and stays hidden in a new
  // parent until it is shown.
  name->show();
  row("Table name", cell("r-tn", name, IT::table(), IF::Name));
  const bool mysql = choices_.flavor.kind == ddl::FlavorKind::MySql ||
                     choices_.flavor.kind == ddl::FlavorKind::MariaDb;
  if (mysql) {
    // The menu offers just the engines whose support reads YES or DEFAULT, in any case; an engine
    // marked NO is left out. The two fixed names stand in when the server's engine list is empty.
    std::vector<QString> engines;
    for (const auto& e : choices_.engines) {
      if (core::ascii_eq_ignore_case(e.support, "YES") ||
          core::ascii_eq_ignore_case(e.support, "DEFAULT")) {
        engines.push_back(qs(e.name));
      }
    }
    if (choices_.engines.empty()) engines = {"InnoDB", "MyISAM"};
    // Stays empty when the table names no engine or one the server doesn't list; the description
    // beside the box is then blank.
    std::string engine_comment;
    for (const auto& e : choices_.engines) {
      if (core::ascii_eq_ignore_case(e.name, edited_.engine)) {
        engine_comment = e.comment;
        break;
      }
    }
    auto* ew = new QWidget;
    auto* eh = row_layout(ew, 0, 0, 0, 0, 10);
    eh->addWidget(
        cell("r-eng",
             dropdown("d-eng", qs(edited_.engine), "default", 200, engines,
                      [this](std::string e) { edit([&](ddl::TableDef& t) { t.engine = e; }); }),
             IT::table(), IF::Engine));
    // The server's description of the engine is a sentence or two: it wraps
    // beside the box rather than run past the tab's edge.
    auto* about = text(qs(engine_comment), 11.5, PaletteToken::TextDim);
    about->setObjectName("d-eng-about");
    about->setWordWrap(true);
    about->setMinimumWidth(120);
    eh->addWidget(about, 1);
    row("Engine", ew, 1);
    std::vector<QString> sets;
    for (const auto& c : choices_.charsets) sets.push_back(qs(c.name));
    row("Character set", cell("r-tcs",
                              dropdown("d-tcs", qs(edited_.charset), "default", 200, sets,
                                       [this](std::string cs) {
                                         edit([&](ddl::TableDef& t) {
                                           t.collation = ddl::find_charset(choices_, cs);
                                           t.charset = cs;
                                         });
                                       }),
                              IT::table(), IF::Charset));
    // The leading empty entry is shown as "default", and choosing it clears the table's collation.
    // The others are limited to the collations of the character set now chosen.
    std::vector<QString> colls{QString()};
    for (const auto* c : ddl::collations_of_charset(choices_, edited_.charset))
      colls.push_back(qs(c->name));
    row("Collation",
        cell("r-tco",
             dropdown(
                 "d-tco", qs(edited_.collation), "default", 260, colls,
                 [this](std::string co) { edit([&](ddl::TableDef& t) { t.collation = co; }); },
                 "default"),
             IT::table(), IF::Collation));
    // Conversion is a question for an existing table alone, and a change of collation raises it as
    // much as one of character set. Case is ignored: utf8mb4 against UTF8MB4 is no change.
    const bool charset_changed =
        loaded_ && (!core::ascii_eq_ignore_case(loaded_->charset, edited_.charset) ||
                    !core::ascii_eq_ignore_case(loaded_->collation, edited_.collation));
    if (charset_changed) {
      auto* cw = new QWidget;
      auto* ch = row_layout(cw, 0, 0, 0, 0, 8);
      ch->addWidget(checkbox("d-conv", edited_.convert_charset, true, [this] {
        edit([](ddl::TableDef& t) { t.convert_charset = !t.convert_charset; });
      }));
      ch->addWidget(text(QString::fromUtf8("Convert existing columns (CONVERT TO CHARACTER SET) — "
                                           "otherwise only the default for new columns changes"),
                         12, PaletteToken::Text));
      row("", cw);
    }
    std::vector<QString> formats;
    // Pointer and length are passed together, so the name needs no terminating zero.
    for (auto f : dialect_->row_formats())
      formats.push_back(QString::fromLatin1(f.data(), static_cast<int>(f.size())));
    row("Row format",
        cell("r-rf",
             dropdown(
                 "d-rf", qs(edited_.row_format), "default", 200, formats,
                 [this](std::string f) { edit([&](ddl::TableDef& t) { t.row_format = f; }); },
                 "default"),
             IT::table(), IF::RowFormat));
    QLineEdit* ai = field_input(FieldKey::table(FK::AutoIncrement), "next value");
    ai->setFixedWidth(200);
    ai->show();
    row("AUTO_INCREMENT", cell("r-aiv", ai, IT::table(), IF::AutoIncrement));
  }
  // This row takes the input without a cell, so it carries no issue marker.
  QLineEdit* comment = field_input(FieldKey::table(FK::TableComment), "comment");
  comment->show();
  row("Comment", comment, 1);
  auto* server = new QWidget;
  auto* sv = col_layout(server, 0, 8, 0, 0, 4);
  sv->addWidget(text("SERVER", 10.5, PaletteToken::TextDim, 600));
  QString line = qs(ddl::server_label(choices_.flavor));
  // MySQL and MariaDB report their counts and default engine, other servers the database's
  // collation; a question mark stands for a value that is empty.
  if (mysql) {
    line += QString::fromUtf8(" · %1 charsets · %2 collations · default engine %3")
                .arg(choices_.charsets.size())
                .arg(choices_.collations.size())
                .arg(choices_.default_engine.empty() ? QString("?") : qs(choices_.default_engine));
  } else {
    line += QString::fromUtf8(" · database collation %1")
                .arg(choices_.default_collation.empty() ? QString("?")
                                                        : qs(choices_.default_collation));
  }
  auto* sl = text(line, 12, PaletteToken::TextMuted);
  sl->setObjectName("d-server-line");
  sv->addWidget(sl);
  v->addWidget(server);
  v->addStretch(1);
  return scroller("d-opts-scroll", body);
}

}  // namespace quarn::designer
