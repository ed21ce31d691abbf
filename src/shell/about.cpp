/*
 * Builds the About card and gathers the system details that its copy button puts on the clipboard.
 * The constructor lays out the widgets, starts a background probe for the MySQL Shell version and
 * calls render, which styles the copy button from the copied state. A copy takes the probe's
 * latest text, builds the report on the database runtime and writes the clipboard back in the
 * delivery callback. The two tasks meet only in shell_text, so a copy made before the probe ends
 * still works and reports the placeholder.
 */
#include "src/shell/about.h"

#include <sys/utsname.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdlib>

#include "core/ai/client.h"
#include "core/backup/shell.h"
#include "core/runtime.h"
#include "src/ai/settings_cache.h"
#include "src/kit/icons.h"
#include "src/kit/theme.h"
#include "src/shell/menus.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/view_api/keys.h"

#ifndef QUARN_REVISION
// Stands in when the build passes no revision, so the report line keeps its shape.
#define QUARN_REVISION "0000000"
#endif
#ifndef QUARN_BUILD_DATE
#define QUARN_BUILD_DATE "1970-01-01"
#endif

namespace quarn::about {

using theme::PaletteToken;

const char* app_revision() { return QUARN_REVISION; }
const char* app_build_date() { return QUARN_BUILD_DATE; }

namespace {

// Keeps the alpha channel: opaque red becomes "#ffff0000", the alpha-first form that Qt style
// sheets read.
QString css_color(PaletteToken t) { return theme::ui_global().qcolor(t).name(QColor::HexArgb); }

}  // namespace

std::string assistant_text() {
  // What the assistant panel uses: the cached settings, overrides applied.
  const core::AiSettings settings = ai::current_ai_settings();
  // Checked before the provider lookup, so a disabled assistant reports neither provider nor
  // model.
  if (!settings.enabled) return "Off";
  const std::string model = core::ai::provider_config(settings, settings.provider).model;
  return std::string(core::ai::provider_label(settings.provider)) + " · " + model;
}

std::string system_line() {
  utsname u{};
  // A failed uname leaves nothing worth printing, so a fixed text keeps the report's second line
  // filled.
  if (::uname(&u) != 0) return "Linux · unknown";
  return std::string(u.sysname) + " " + u.release + " · " + u.machine;
}

// Pure joining of its arguments with the build constants, so it can run on any thread. With the
// fallback macros the first line ends in "(build 2, 0000000, built 1970-01-01)".
std::string system_info_text(const std::string& shell_text, const std::string& os_line,
                             const std::string& ai_text) {
  return std::string("Quarn ") + kAppVersion + " (build " + kAppBuild + ", " + app_revision() +
         ", built " + app_build_date() + ")\n" + os_line + "\nMySQL Shell: " + shell_text +
         "\nAI: " + ai_text;
}

// Colours are read from the theme once, here; only the copy button is styled again later, by
// render, which needs copy_ to exist.
About::About(QWidget* parent) : QWidget(parent) {
  setObjectName("about");
  setFocusPolicy(Qt::StrongFocus);
  keys::set_key_context(this, "About");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(36, 30, 36, 20);
  v->setSpacing(4);
  v->setAlignment(Qt::AlignHCenter);
  const auto centred = [&](QLabel* l) {
    l->setAlignment(Qt::AlignHCenter);
    v->addWidget(l, 0, Qt::AlignHCenter);
    return l;
  };
  auto* logo = new QLabel(this);
  logo->setFixedSize(88, 88);
  logo->setObjectName("about-logo");
  // The product's mark, drawn in the accent colour.
  QPixmap mark(88, 88);
  mark.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixmap is handed to the label; a pixmap should
    // not be used while it is still being painted on.
    QPainter p(&mark);
    p.setRenderHint(QPainter::Antialiasing);
    kit::paint_icon(p, "icons/database.svg", theme::ui_global().qcolor(PaletteToken::Accent),
                    QRectF(8, 8, 72, 72));
  }
  logo->setPixmap(mark);
  v->addWidget(logo, 0, Qt::AlignHCenter);
  v->addSpacing(8);
  auto* name = centred(new QLabel("Quarn", this));
  name->setFont(kit::ui_font(22, 600));
  name->setStyleSheet("color: " + css_color(PaletteToken::Text) + ";");
  auto* version = centred(new QLabel(QString("Version %1 (%2)").arg(kAppVersion, kAppBuild), this));
  version->setObjectName("about-version");
  v->addSpacing(8);
  auto* tagline =
      centred(new QLabel("A fast database client for MySQL, SQL Server and PostgreSQL.", this));
  tagline->setWordWrap(true);
  const QUrl site(QString::fromUtf8(menus::kWebsite));
  auto* link = centred(new QLabel(site.host(), this));
  link->setObjectName("about-site");
  link->setCursor(Qt::PointingHandCursor);
  link->setStyleSheet("color: " + css_color(PaletteToken::Accent) + ";");
  link->installEventFilter(this);
  QObject::connect(link, &QLabel::linkActivated, this, [site] { QDesktopServices::openUrl(site); });
  // The anchor makes linkActivated fire. Its colour is set inline because the label's style sheet
  // colour does not reach links in rich text.
  link->setText(QString("<a href=\"%1\" style=\"color:%2; text-decoration:none\">%3</a>")
                    .arg(site.toString(), css_color(PaletteToken::Accent), site.host()));
  for (QLabel* l : {version, tagline}) {
    l->setStyleSheet("color: " + css_color(PaletteToken::TextMuted) + ";");
    l->setFont(kit::ui_font(12.5));
  }
  v->addSpacing(8);
  copy_ = new QPushButton("Copy System Info", this);
  copy_->setObjectName("about-copy");
  copy_->setFlat(true);
  copy_->setCursor(Qt::PointingHandCursor);
  copy_->setToolTip("Version, OS, architecture, MySQL Shell and AI details for bug reports");
  copy_->setFont(kit::ui_font(11.5));
  v->addWidget(copy_, 0, Qt::AlignHCenter);
  QObject::connect(copy_, &QPushButton::clicked, this, [this] { copy_system_info(); });
  v->addSpacing(14);
  auto* close = new QPushButton("Close", this);
  close->setObjectName("about-close");
  close->setFont(kit::ui_font(12));
  close->setStyleSheet(
      QString("QPushButton { color: %1; background: transparent; border: 1px solid %2;"
              " border-radius: 6px; padding: 4px 14px; }")
          .arg(css_color(PaletteToken::Text), css_color(PaletteToken::Border)));
  v->addWidget(close, 0, Qt::AlignHCenter);
  QObject::connect(close, &QPushButton::clicked, this, [this] { emit close_requested(); });

  // Looking for the shell may block, so it runs on the blocking pool and the card appears without
  // waiting.
  auto task = core::db_runtime().spawn_blocking([]() -> std::optional<std::string> {
    auto found = core::probe_mysqlsh_version();
    if (!found) return std::nullopt;
    return found->version;
  });
  probe_ = kit::deliver_to(this, task, [this](const auto& done) {
    // A failed task and a shell that was not found both end as "Not installed". No redraw follows,
    // since the card does not display this text.
    const auto found = done.error() ? std::nullopt : done.get();
    shell_text = found ? *found : "Not installed";
  });
  render();
}

// The shell text is copied into the task at the click, so the worker never reads the member while
// the probe's callback may be replacing it.
void About::copy_system_info() {
  // uname, the assistant settings and the text are made on the runtime; a
  // copy that takes longer than 2 s is given up.
  auto task = core::db_runtime().spawn_blocking(
      [shell = shell_text] { return system_info_text(shell, system_line(), assistant_text()); });
  // Each click gets its own flag, shared by the timer and the callback. A text ready after 1.5 s
  // is copied; one ready after 2.5 s finds the flag set and leaves the clipboard alone, so it
  // cannot replace something the user copied meanwhile.
  auto given_up = std::make_shared<bool>(false);
  QTimer::singleShot(2000, this, [given_up] { *given_up = true; });
  info_ = kit::deliver_to(this, task, [this, given_up](const auto& done) {
    if (done.error() || *given_up) return;
    const QString text = QString::fromStdString(done.get());
    QClipboard* clip = QApplication::clipboard();
    clip->setText(text, QClipboard::Clipboard);
    // Reads the clipboard back, since setting it reports no failure; "Copied" appears only if the
    // text really arrived.
    if (clip->text(QClipboard::Clipboard) != text) return;
    copied_ = true;
    render();
    QPointer<About> self = this;
    QTimer::singleShot(2000, this, [self] {
      if (!self) return;
      self->copied_ = false;
      self->render();
    });
  });
}

// Derives label and colour from copied_ alone, so it must run after every change of that flag.
void About::render() {
  copy_->setText(copied_ ? "Copied" : "Copy System Info");
  copy_->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: none; }")
                           .arg(css_color(copied_ ? PaletteToken::Success : PaletteToken::Accent)));
}

}  // namespace quarn::about
