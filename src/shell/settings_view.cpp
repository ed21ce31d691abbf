/*
 * Builds the settings dialog from the current state of the workspace and the theme record: a
 * navigation column beside one scrolled page. A page builder makes its widgets under the scrolled
 * content and returns the ones to stack, in order. Clicks write straight into the workspace or the
 * theme, and the controls show the new state once the modal is rendered again. Theme and zoom
 * changes reach that step through the theme notifier, while page and HUD changes ask for it
 * themselves.
 */
#include "src/shell/settings_view.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <mutex>

#include "core/platform/platform.h"
#include "core/store.h"
#include "src/kit/icons.h"
#include "src/kit/theme.h"
#include "src/shell/about.h"
#include "src/shell/settings_flow.h"
#include "src/shell/settings_widgets.h"
#include "src/shell/workspace.h"
#include "src/theme/apply.h"
#include "src/theme/desktop_scheme.h"
#include "src/view_api/keys.h"
#include "src/view_api/widgets.h"
#include "src/welcome/welcome.h"

namespace quarn::app {

using theme::PaletteToken;

namespace {

QString label_of(const char* keystroke) {
  return QString::fromStdString(keys::keystroke_label(keystroke));
}

// The application's mark, as the About view draws it.
QLabel* logo(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName("settings-logo");
  l->setFixedSize(40, 40);
  // The pixmap is sized in device pixels and tagged with the ratio, so it stays sharp and still
  // measures 40 logical px: a ratio of 2 gives 80 x 80 pixels.
  const qreal ratio = parent != nullptr ? parent->devicePixelRatioF() : 1.0;
  QPixmap mark(static_cast<int>(40 * ratio), static_cast<int>(40 * ratio));
  mark.setDevicePixelRatio(ratio);
  mark.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the label takes the pixmap.
    QPainter p(&mark);
    p.setRenderHint(QPainter::Antialiasing);
    // The About view's 72 px mark inside its 88 px square, scaled to 40.
    const double s = 40.0 / 88.0;
    // The icon lands at about 3.6 px and is about 32.7 px wide. Its accent colour is fixed here,
    // so a new theme shows only in a newly built logo.
    kit::paint_icon(p, "icons/database.svg", theme::ui_global().qcolor(PaletteToken::Accent),
                    QRectF(8 * s, 8 * s, 72 * s, 72 * s));
  }
  l->setPixmap(mark);
  return l;
}

kit::Element* sized_text_button(const char* id, const QString& label, double width,
                                QWidget* parent) {
  auto* b = widgets::text_button(id, label, parent);
  // A width of 0 leaves the button at its own width, as "Reset" uses it.
  if (width > 0) b->style().width = width;
  return b;
}

// Shows the connection manager instead of the tabs; the settings end.
void show_connections(Workspace& ws) {
  // The modal goes first, then the flag is set, and only then is the welcome view asked for; it
  // may be null, in which case the window alone is rendered.
  ws.close_modal();
  ws.set_show_welcome(true);
  if (ws.welcome() != nullptr) ws.welcome()->render();
  ws.render();
}

std::vector<QWidget*> appearance_page(Workspace& ws, QWidget* parent) {
  const theme::Ui& ui = theme::ui_global();
  std::vector<QWidget*> out;
  auto* modes = widgets::segmented_control(parent);
  modes->setObjectName("th-mode");
  const struct {
    const char* id;
    const char* label;
    theme::ThemeMode mode;
  } options[] = {{"th-dark", "Dark", theme::ThemeMode::Dark},
                 {"th-light", "Light", theme::ThemeMode::Light},
                 {"th-sys", "System", theme::ThemeMode::System}};
  for (const auto& o : options) {
    auto* option = widgets::segmented_option(o.id, o.label, ui.mode == o.mode, 30, modes);
    option->setCheckable(true);
    option->setChecked(ui.mode == o.mode);
    // Copied out of the loop because the click handler runs long after the options array is gone.
    const auto mode = static_cast<uint8_t>(o.mode);
    // The page follows through the theme's change notice; the window draws
    // its caption's mode button again.
    QObject::connect(option, &QAbstractButton::clicked, &ws, [&ws, mode] {
      theme::apply_theme_mode(mode, theme::system_appearance_is_dark());
      ws.render();
    });
    modes->add_option(option);
  }
  out.push_back(
      settings_row("Mode", "System follows macOS / Windows / Linux appearance.", modes, parent));
  // One index goes to both lists. It names a theme of a single darkness, so the list of the other
  // kind marks no card.
  const size_t in_use = theme_in_use(ui);
  out.push_back(settings_section_heading("DARK THEMES", parent));
  out.push_back(theme_list(true, in_use, choose_theme_card, parent));
  out.push_back(settings_section_heading("LIGHT THEMES", parent));
  out.push_back(theme_list(false, in_use, choose_theme_card, parent));
  return out;
}

std::vector<QWidget*> editor_page(Workspace& ws, QWidget* parent) {
  const theme::Ui& ui = theme::ui_global();
  std::vector<QWidget*> out;

  auto* zoom = new QWidget(parent);
  zoom->setObjectName("zoom-control");
  auto* zh = new QHBoxLayout(zoom);
  zh->setContentsMargins(0, 0, 0, 0);
  zh->setSpacing(6);
  auto* minus = sized_text_button("z-", QString::fromUtf8("\u2212"), 30, zoom);
  // The percentage is text taken at build time. The zoom buttons do not touch it; the page rebuilt
  // after the change shows the new value.
  auto* size = settings_label(zoom_percent(ui.zoom), 12.5, 400, PaletteToken::Text, zoom);
  size->setObjectName("zoom-size");
  // A fixed width keeps the plus and reset buttons in place as the text grows from "90%" to
  // "100%".
  size->setFixedWidth(48);
  size->setAlignment(Qt::AlignCenter);
  auto* plus = sized_text_button("z+", "+", 30, zoom);
  auto* reset = sized_text_button("z0", "Reset", 0, zoom);
  // Each step is made in 32-bit arithmetic and stored at once.
  QObject::connect(minus, &QAbstractButton::clicked, &ws,
                   [] { theme::set_zoom(theme::zoom_step(theme::ui_global().zoom, -1)); });
  QObject::connect(plus, &QAbstractButton::clicked, &ws,
                   [] { theme::set_zoom(theme::zoom_step(theme::ui_global().zoom, 1)); });
  QObject::connect(reset, &QAbstractButton::clicked, &ws, [] { theme::set_zoom(1.0f); });
  for (QWidget* w : {static_cast<QWidget*>(minus), static_cast<QWidget*>(size),
                     static_cast<QWidget*>(plus), static_cast<QWidget*>(reset)}) {
    zh->addWidget(w, 0, Qt::AlignVCenter);
  }
  // This platform's keys, as every other hint shows them.
  out.push_back(settings_row("Code text size",
                             "Query editor, result grid and text results. " + label_of("cmd-=") +
                                 " / " + label_of("cmd--") + " / " + label_of("cmd-0") +
                                 " anywhere.",
                             zoom, parent));

  auto* hud = widgets::segmented_control(parent);
  hud->setObjectName("hud-mode");
  auto* off = widgets::segmented_option("hud-off", "Off", !ws.show_perf_hud(), 30, hud);
  auto* on = widgets::segmented_option("hud-on", "On", ws.show_perf_hud(), 30, hud);
  off->setCheckable(true);
  off->setChecked(!ws.show_perf_hud());
  on->setCheckable(true);
  on->setChecked(ws.show_perf_hud());
  QObject::connect(off, &QAbstractButton::clicked, &ws, [&ws] {
    // A click on the state already set does nothing, so neither the window nor the dialog is
    // rendered for it.
    if (!ws.show_perf_hud()) return;
    ws.set_show_perf_hud(false);
    ws.render();
    ws.render_modal();
  });
  QObject::connect(on, &QAbstractButton::clicked, &ws, [&ws] {
    // This check also keeps a second click on "On" from spawning the workspace task again.
    if (ws.show_perf_hud()) return;
    ws.set_show_perf_hud(true);
    // The flag is set before the task is spawned, so the task finds the HUD already on.
    ws.spawn_workspace_task();
    ws.render();
    // The dialog is rendered as well as the window, since both options took their checked state
    // from the flag when they were built.
    ws.render_modal();
  });
  hud->add_option(off);
  hud->add_option(on);
  out.push_back(settings_row("Performance HUD",
                             QString::fromUtf8("Frame rate, frame times, memory and rows held "
                                               "\u2014 bottom right."),
                             hud, parent));

  auto* conns = widgets::text_button("open-conns", "Open Connections", parent);
  QObject::connect(conns, &QAbstractButton::clicked, &ws, [&ws] { show_connections(ws); });
  out.push_back(
      settings_row("Safe mode, read-only, auto-LIMIT",
                   "Set per connection in the Connection Manager (" + label_of("alt-cmd-c") + ").",
                   conns, parent));
  return out;
}

std::vector<QWidget*> keyboard_page(QWidget* parent) {
  auto* list = new QWidget(parent);
  list->setObjectName("shortcuts");
  // The rows are 250 px wide, so two columns need 250 + 24 + 250 = 524 px and a narrower page
  // falls back to one. No line gap is needed because each row draws its own bottom line.
  auto* flow = new FlowLayout(24, 0, list);
  const auto& entries = settings_shortcuts();
  for (size_t i = 0; i < entries.size(); ++i) {
    flow->addWidget(settings_shortcut_row(i, entries[i], list));
  }
  return {list};
}

std::vector<QWidget*> general_page(Workspace& ws, QWidget* parent) {
  std::vector<QWidget*> out;
  auto* header = new EdgeBox(Qt::BottomEdge, parent);
  header->setObjectName("settings-about");
  auto* hh = new QHBoxLayout(header);
  // The 11 px at the bottom keep the logo and names clear of the line EdgeBox draws in the last
  // pixel row.
  hh->setContentsMargins(0, 0, 0, 11);
  hh->setSpacing(12);
  hh->addWidget(logo(header), 0, Qt::AlignVCenter);
  auto* names = new QWidget(header);
  auto* nv = new QVBoxLayout(names);
  nv->setContentsMargins(0, 0, 0, 0);
  nv->setSpacing(2);
  nv->addWidget(settings_label("Quarn", 14, 600, PaletteToken::Text, names));
  auto* version =
      settings_label(QString::fromUtf8("Version %1 \u00b7 Qt \u00b7 MySQL").arg(about::kAppVersion),
                     11.5, 400, PaletteToken::TextDim, names);
  version->setObjectName("settings-version");
  nv->addWidget(version);
  hh->addWidget(names, 1, Qt::AlignVCenter);
  out.push_back(header);

  // Resolved afresh each time the page is built; resolving creates it.
  const std::filesystem::path folder = core::app_data_dir();
  const QString folder_text = QString::fromUtf8(folder.string());
  auto* reveal = widgets::text_button("reveal-data", "Reveal", parent);
  // The handler holds its own copy of the path text, so it opens the folder that the row displays.
  QObject::connect(reveal, &QAbstractButton::clicked, &ws, [folder_text] {
    // A file manager that cannot show it is not reported.
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder_text));
  });
  auto* folder_row = settings_row("Data folder", folder_text, reveal, parent);
  // The lookup depends on the object name that settings_row gives its description label; change
  // the two together. The new name sets this label apart from the descriptions of the other rows.
  folder_row->findChild<QLabel*>("settings-row-description")->setObjectName("data-folder");
  out.push_back(folder_row);

  // Stays 0 when the workspace has no store, and the row then reads "0 saved".
  size_t saved = 0;
  if (const auto& store = ws.store()) {
    saved = store->connections()->size();
  }
  auto* manage = widgets::text_button("manage-conns", "Manage", parent);
  QObject::connect(manage, &QAbstractButton::clicked, &ws, [&ws] { show_connections(ws); });
  // Where passwords go is said only while a credential store answers;
  // without one they last until the program ends.
  QString count = QString::number(saved) + " saved";
  if (!core::platform::credential_store_problem()) {
    count += QString::fromUtf8(" \u00b7 passwords in the system credential store");
  }
  auto* conn_row = settings_row("Connections", count, manage, parent);
  conn_row->findChild<QLabel*>("settings-row-description")->setObjectName("conn-count");
  out.push_back(conn_row);
  return out;
}

constexpr int kSettingsHeight = 460;
constexpr int kSettingsLeastHeight = 200;

// Asks for the full height whatever the page's content needs, so the dialog keeps its size when
// another page is chosen. Only the width comes from the layout.
class SettingsRoot : public QWidget {
 public:
  using QWidget::QWidget;
  QSize sizeHint() const override { return {QWidget::sizeHint().width(), kSettingsHeight}; }
};

}  // namespace

QWidget* render_settings(Workspace& ws, QWidget* parent) {
  auto* root = new SettingsRoot(parent);
  root->setObjectName("settings-view");
  // 460 px high where the window has room; a shorter window takes from the
  // page, which scrolls, instead of clipping the dialog's foot.
  root->setMinimumHeight(kSettingsLeastHeight);
  // The same constant is the preferred and the greatest height, so the dialog can shrink from 460
  // to 200 px but never grows past 460.
  root->setMaximumHeight(kSettingsHeight);
  auto* row = new QHBoxLayout(root);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);

  // The stored index is mapped to an existing page first, so the marked entry and the page built
  // below agree even for a value past the last page.
  const size_t page = shown_settings_page(ws.settings_page());
  auto* nav = new EdgeBox(Qt::RightEdge, root);
  nav->setObjectName("set-nav");
  nav->setFixedWidth(184);
  auto* nv = new QVBoxLayout(nav);
  // The right margin leaves 172 of the 184 px to the entries and keeps them off the line at the
  // right edge.
  nv->setContentsMargins(0, 0, 12, 0);
  nv->setSpacing(2);
  for (size_t i = 0; i < kSettingsPages.size(); ++i) {
    auto* entry = settings_nav_entry(i, page, nav);
    // The page number is stored before the modal is rendered, because the new view reads it from
    // the workspace.
    QObject::connect(entry, &QAbstractButton::clicked, &ws, [&ws, i] {
      ws.set_settings_page(i);
      ws.render_modal();
    });
    nv->addWidget(entry);
  }
  // Aligned to the top, the column is only as tall as its entries, and so is the line on its right
  // edge.
  row->addWidget(nav, 0, Qt::AlignTop);

  auto* body = new QScrollArea(root);
  body->setObjectName("settings-body");
  body->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, which lets descriptions and card rows wrap. With the
  // horizontal bar off, anything wider could not be scrolled to.
  body->setWidgetResizable(true);
  body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body->setMinimumWidth(0);
  body->setStyleSheet("QScrollArea { background: transparent; }");
  auto* content = new QWidget;
  content->setObjectName("settings-page");
  content->setAttribute(Qt::WA_TranslucentBackground);
  // The rule is tied to the object name so that it does not cascade to the controls inside the
  // page.
  content->setStyleSheet("#settings-page { background: transparent; }");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  std::vector<QWidget*> children;
  // The case numbers are positions in kSettingsPages; reordering that table means reordering these
  // cases and checking shown_settings_page.
  switch (page) {
    case 0:
      children = appearance_page(ws, content);
      break;
    case 1:
      children = editor_page(ws, content);
      break;
    case 2:
      children = keyboard_page(content);
      break;
    default:
      children = general_page(ws, content);
      break;
  }
  for (QWidget* child : children) column->addWidget(child);
  // The stretch takes the spare height, so a short page stays at the top instead of spreading its
  // rows.
  column->addStretch(1);
  // The content has no parent until here, where the scroll area takes ownership. Its layout must
  // be set before this call, or the content would not show.
  body->setWidget(content);
  body->viewport()->setAutoFillBackground(false);
  row->addWidget(body, 1);

  // A change of the look or the text size, from here or from anywhere else,
  // builds the shown page again in the new colours.
  QPointer<QWidget> self = root;
  // The root is the context object, so the connection ends with this view and a rebuilt one makes
  // its own. The queued call waits for the event loop, so the click handler that changed the theme
  // has returned before the page is rendered again.
  QObject::connect(
      kit::ThemeNotifier::instance(), &kit::ThemeNotifier::changed, root,
      [&ws, self] {
        // A view that is hidden by the time the queued call arrives must not render the modal.
        if (self && self->isVisible()) ws.render_modal();
      },
      Qt::QueuedConnection);
  return root;
}

QWidget* settings_view_new(Workspace& ws, QWidget* parent) { return render_settings(ws, parent); }

}  // namespace quarn::app
