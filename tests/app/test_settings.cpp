// The settings page in the program's own window on the offscreen platform:
// what each page shows, and that every change takes effect and is stored in
// "ui.json" at once.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <string>
#include <vector>

#include "core/store.h"
#include "src/shell/main_window.h"
#include "src/shell/settings_widgets.h"
#include "src/shell/workspace.h"
#include "src/theme/desktop_scheme.h"
#include "src/theme/tokens.h"
#include "src/theme/ui.h"
#include "src/theme/ui_file.h"
#include "src/view_api/keys.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using quarn::test::read_file;
using quarn::test::write_file;

// Receives what the program asks the desktop to open.
class OpenedUrls : public QObject {
  Q_OBJECT
 public:
  // Filled by open() in the order the requests arrive; a test reads it after the click that caused
  // them.
  std::vector<QUrl> urls;
 public slots:
  // QDesktopServices finds this slot by its name, the string "open", so renaming it compiles but
  // no URL would arrive. The lookup also needs Q_OBJECT and the .moc include at the end of the
  // file.
  void open(const QUrl& url) { urls.push_back(url); }
};

// Each test gets a fresh fixture and calls start() itself, because the stored settings must be on
// disk before the program reads them. After that the helpers work through object names, visible
// widgets and real key or mouse events.
class SettingsPage : public testing::Test {
 protected:
  // The probe captures this fixture and reads system_dark when it is called, so a test can alter
  // the desktop's appearance midway. It is set before start() so that the program already sees it
  // while starting.
  void SetUp() override {
    quarn::theme::set_system_appearance_probe([this] { return system_dark; });
  }
  void TearDown() override {
    // The window goes first, while the probe it may still call is in place; then the probe, which
    // holds a pointer to this fixture, is taken away.
    window.reset();
    quarn::theme::set_system_appearance_probe({});
  }
  // Starts the program with `ui_json` as the stored settings (none when empty).
  void start(const std::string& ui_json = {}) {
    // The folder has to exist before ui.json can be written into it. With an empty `ui_json` a
    // file already there stays as it is.
    fs::create_directories(data.data_dir());
    if (!ui_json.empty()) write_file(ui_file(), ui_json);
    window = quarn::app::run_app(std::chrono::steady_clock::now());
    // A failing ASSERT leaves only start(), not the test that called it, so `ws` is then not set
    // for this window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Makes this the active window, so that focusWidget() in open_settings() can name a widget
    // inside it.
    QApplication::setActiveWindow(window.get());
    ws = window->workspace();
  }
  fs::path ui_file() const { return data.data_dir() / "ui.json"; }

  // Ctrl+, as a person presses it.
  void open_settings() {
    // With no focused widget the key goes to the window itself, so the shortcut is tested in both
    // situations.
    QWidget* focus = QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                            : static_cast<QWidget*>(window.get());
    QTest::keyClick(focus, Qt::Key_Comma, Qt::ControlModifier);
    settle();
    ASSERT_NE(shown("settings-view"), nullptr) << "Ctrl+, opens the settings";
  }
  // Handles events that are already queued and does not wait for later timers. The repeated passes
  // pick up work that handlers of an earlier pass have posted.
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // The shown widget of that name (pages built before are hidden).
  template <class T = QWidget>
  T* shown(const QString& name) const {
    // The search goes through all descendants, and a hidden page can hold a widget of the same
    // name, so the first visible match counts. A widget that is not a T is passed over, which also
    // ends in null.
    for (T* w : window->findChildren<T*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  // Returns false for an absent or hidden widget, so callers wrap it in ASSERT_TRUE. The widget is
  // not touched after the click, as its handler may rebuild the page.
  bool click(const QString& name) {
    QWidget* w = shown(name);
    if (w == nullptr) return false;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    settle();
    return true;
  }
  void page(int index) {
    ASSERT_TRUE(click(QString("set-nav-%1").arg(index)));
    // Looked up a second time because the click may have replaced the navigation entry.
    auto* entry = shown<QAbstractButton>(QString("set-nav-%1").arg(index));
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->isChecked());
  }
  QString text_of(const QString& name) const {
    if (auto* l = shown<QLabel>(name)) return l->text();
    if (auto* b = shown<QAbstractButton>(name)) return b->text();
    // Gives a failed comparison the name of the missing widget instead of an empty string.
    return "<absent " + name + ">";
  }
  // An absent or hidden button counts as not checked.
  bool checked(const QString& name) const {
    auto* b = shown<QAbstractButton>(name);
    return b != nullptr && b->isChecked();
  }
  // The names of the shown theme cards that are marked.
  std::vector<int> marked_cards() const {
    std::vector<int> out;
    // Twelve is the nine dark cards plus the three light ones, theme-0 to theme-11; a further card
    // would need a higher bound to be seen here.
    for (int i = 0; i < 12; ++i) {
      if (checked(QString("theme-%1").arg(i))) out.push_back(i);
    }
    return out;
  }
  std::string file() const { return read_file(ui_file()); }
  // Builds the text as the file spells it, with one space after the colon: member("zoom", "1.4")
  // gives "zoom": 1.4 with the key quoted. String values must bring their own quotes.
  static std::string member(const std::string& key, const std::string& value) {
    return "\"" + key + "\": " + value;
  }

  // Declared before `window`, so it is destroyed after it and the data folder outlives the program
  // using it.
  quarn::test::TempDataDir data;
  std::unique_ptr<quarn::MainWindow> window;
  // Not owned here. It is set by start() and must not be used once `window` has been reset.
  quarn::app::Workspace* ws = nullptr;
  bool system_dark = true;
};

// The text-size steps: computed in 32-bit floats, rounded to one decimal with
// halves away from zero, held within 0.6 to 2.5, written at once.
TEST_F(SettingsPage, TextSizeButtonsStepAndStoreEveryClick) {
  // `stored` goes into the JSON as it stands and `written` is the text expected back. For 0.65, a
  // step of 0.1 gives 0.75, which is 7.5 tenths; the half goes up to 8, so 0.8 and "80%". The 2.5
  // and 0.6 rows start on the limits and stay there.
  const struct {
    const char* stored;
    std::vector<const char*> clicks;
    const char* written;
    const char* shown;
  } cases[] = {
      {"1.05", {"z+"}, "1.2", "120%"},  // 11.5 rounds up
      {"1.05", {"z-"}, "0.9", "90%"},   // 1.05 - 0.1 is just below 0.95
      {"0.65", {"z+"}, "0.8", "80%"},  {"2.5", {"z+"}, "2.5", "250%"},
      {"0.6", {"z-"}, "0.6", "60%"},   {"1.0", {"z+", "z+"}, "1.2", "120%"},
      {"1.7", {"z0"}, "1.0", "100%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " then " + c.clicks.front());
    start(std::string("{\"zoom\": ") + c.stored + "}");
    open_settings();
    page(1);
    // The size is kept in memory, so removing the file between clicks does not reset it: 1.0 goes
    // to 1.1 and then 1.2.
    for (const char* b : c.clicks) {
      // Every click writes the file, also when the size stays.
      fs::remove(ui_file());
      ASSERT_TRUE(click(b));
      EXPECT_TRUE(fs::exists(ui_file()));
    }
    // The closing "\n}" pins the end of the number, so 1.2 cannot match 1.25, and also requires
    // zoom to be the last member.
    EXPECT_NE(file().find(member("zoom", c.written) + "\n}"), std::string::npos) << file();
    EXPECT_EQ(text_of("zoom-size"), c.shown);
    // Needed before the next case: start() creates the new window before the assignment releases
    // the old one, so two would otherwise exist at once.
    window.reset();
  }
}

TEST_F(SettingsPage, ThemeCardsMarkTheThemeInUseAndChooseIt) {
  start();
  open_settings();
  // Nine dark cards then three light ones, in table order.
  auto ids_in = [this](const char* list) {
    std::vector<int> ids;
    // A missing list gives an empty vector, which fails the comparison below rather than crashing.
    QWidget* box = shown(list);
    if (box == nullptr) return ids;
    for (auto* card : box->findChildren<quarn::app::ThemeCard*>()) {
      if (card->isVisible()) ids.push_back(static_cast<int>(card->index()));
    }
    return ids;
  };
  EXPECT_EQ(ids_in("themes-dark"), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ids_in("themes-light"), (std::vector<int>{9, 10, 11}));
  EXPECT_EQ(marked_cards(), std::vector<int>{0});
  EXPECT_TRUE(checked("th-dark"));

  ASSERT_TRUE(click("theme-3"));
  EXPECT_NE(file().find(member("dark_theme", "\"Graphite\"")), std::string::npos) << file();
  EXPECT_NE(file().find(member("mode", "\"dark\"")), std::string::npos);
  EXPECT_EQ(marked_cards(), std::vector<int>{3});
  // The file checks show that the choice is stored; this one shows that the running program has
  // also taken the theme over.
  EXPECT_EQ(quarn::theme::ui_global().palette,
            quarn::theme::build_palette(quarn::theme::BUILTIN_THEMES[3]));
  // The card in use again applies it again, unchanged.
  fs::remove(ui_file());
  ASSERT_TRUE(click("theme-3"));
  EXPECT_NE(file().find(member("dark_theme", "\"Graphite\"")), std::string::npos) << file();
  EXPECT_EQ(marked_cards(), std::vector<int>{3});

  // A light card while dark: light mode, the dark choice kept.
  ASSERT_TRUE(click("theme-10"));
  EXPECT_NE(file().find(member("light_theme", "\"Paper\"")), std::string::npos) << file();
  EXPECT_NE(file().find(member("mode", "\"light\"")), std::string::npos);
  EXPECT_NE(file().find(member("dark_theme", "\"Graphite\"")), std::string::npos);
  EXPECT_EQ(marked_cards(), std::vector<int>{10});
  EXPECT_TRUE(checked("th-light"));

  // System with a dark desktop marks the dark theme in use only.
  system_dark = true;
  // Card 10 remains the stored light choice, yet only card 3 is marked, because the probe reports
  // a dark desktop.
  ASSERT_TRUE(click("th-sys"));
  EXPECT_NE(file().find(member("mode", "\"system\"")), std::string::npos);
  EXPECT_TRUE(checked("th-sys"));
  EXPECT_EQ(marked_cards(), std::vector<int>{3});

  // The selected option again applies it again and rewrites the file.
  fs::remove(ui_file());
  ASSERT_TRUE(click("th-sys"));
  EXPECT_NE(file().find(member("mode", "\"system\"")), std::string::npos);

  // Choosing a card leaves System.
  ASSERT_TRUE(click("theme-11"));
  // Card 11 is a light one, so the mode becomes light although the desktop is still dark.
  EXPECT_NE(file().find(member("mode", "\"light\"")), std::string::npos);
  EXPECT_EQ(marked_cards(), std::vector<int>{11});
}

TEST_F(SettingsPage, KeyboardPageShowsTheShortcutsWithThisPlatformsKeys) {
  start();
  open_settings();
  page(2);
  using A = quarn::Action;
  // Compared by position, so the order must match the page. The minus in the "Text size" label is
  // U+2212, while the key chip has a plain hyphen.
  const struct {
    const char* label;
    const char* chip;
    A action;  // what the keys do in the window
  } expected[] = {
      {"Run statement", "Ctrl+ENTER", A::RunStatement},
      {"Run all", "Ctrl+Shift+ENTER", A::RunAll},
      {"Stop", "Ctrl+.", A::StopQuery},
      {"Format SQL", "Ctrl+Shift+F", A::FormatSql},
      {"Explain", "Ctrl+E", A::Explain},
      {"Toggle comment", "Ctrl+/", A::ToggleComment},
      {"New query tab", "Ctrl+T", A::NewQuery},
      {"Close tab", "Ctrl+W", A::CloseTab},
      {"Command palette", "Ctrl+K", A::OpenPalette},
      {"Open table", "Ctrl+P", A::OpenTable},
      {"Switch database", "Ctrl+Shift+D", A::SwitchDatabase},
      {"Connections", "Ctrl+Alt+C", A::ShowConnections},
      {"Save changes", "Ctrl+S", A::CommitEdits},
      {"Refresh", "Ctrl+R", A::Refresh},
      {"Find", "Ctrl+F", A::Find},
      {"Sidebar", "Ctrl+B", A::ToggleSidebar},
      {"Inspector", "Ctrl+Alt+I", A::ToggleInspector},
      {"Text size +", "Ctrl++", A::ZoomIn},
      {"Text size \u2212", "Ctrl+-", A::ZoomOut},
      {"Text size reset", "Ctrl+0", A::ZoomReset},
      {"Settings", "Ctrl+,", A::OpenSettings},
  };
  const auto& listed = quarn::app::settings_shortcuts();
  // Fatal on purpose: the loop indexes `listed` by the length of `expected`.
  ASSERT_EQ(listed.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].label);
    EXPECT_EQ(text_of(QString("shortcut-label-%1").arg(i)).toStdString(), expected[i].label);
    EXPECT_EQ(text_of(QString("shortcut-key-%1").arg(i)).toStdString(), expected[i].chip);
    // What the page lists is what the window answers.
    const std::string registered(quarn::keys::platform_keystroke(listed[i].keystroke));
    bool bound = false;
    for (const auto& b : quarn::keys::bindings()) {
      bound = bound || (b.keystroke == registered && b.action == expected[i].action);
    }
    EXPECT_TRUE(bound) << registered << " is not bound to "
                       << quarn::action_name(expected[i].action);
  }
  // Rows count from 0, so with 21 entries the first name that must be absent is shortcut-21.
  EXPECT_EQ(shown(QString("shortcut-%1").arg(std::size(expected))), nullptr) << "no more rows";

  // Rows are 250 wide and 28 high, in columns 24 apart.
  QWidget* first = shown("shortcut-0");
  QWidget* second = shown("shortcut-1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->size(), QSize(250, 28));
  // The gap can be measured only when both rows share a line; with a single column the second row
  // lies below the first. Side by side, their left edges are 274 apart.
  if (second->y() == first->y()) {
    EXPECT_EQ(second->x() - first->x(), 250 + 24);
  }
}

TEST_F(SettingsPage, NoPageShowsAnotherPlatformsKeyGlyphs) {
  start();
  open_settings();
  for (int p = 0; p < 4; ++p) {
    page(p);
    QWidget* view = shown("settings-view");
    ASSERT_NE(view, nullptr);
    QStringList texts;
    // Hidden widgets are included here, so texts of pages built earlier are checked too.
    for (auto* l : view->findChildren<QLabel*>()) texts << l->text();
    for (auto* b : view->findChildren<QAbstractButton*>()) texts << b->text();
    for (const QString& t : texts) {
      // The macOS symbols for Command, Option, Shift and Control.
      for (const char* glyph : {"\u2318", "\u2325", "\u21e7", "\u2303"}) {
        EXPECT_FALSE(t.contains(QString::fromUtf8(glyph)))
            << "page " << p << ": " << t.toStdString();
      }
    }
  }
  page(1);
  QStringList descriptions;
  // The descriptions share one object name, so shown() would give only the first; all are
  // collected and filtered by visibility. contains() then compares whole strings, not parts.
  for (auto* l : shown("settings-view")->findChildren<QLabel*>("settings-row-description")) {
    if (l->isVisible()) descriptions << l->text();
  }
  EXPECT_TRUE(
      descriptions.contains("Query editor, result grid and text results. Ctrl++ / Ctrl+- / "
                            "Ctrl+0 anywhere."))
      << descriptions.join(" | ").toStdString();
  EXPECT_TRUE(descriptions.contains("Set per connection in the Connection Manager (Ctrl+Alt+C)."));
}

TEST_F(SettingsPage, ThePageChosenStaysAndHighValuesShowGeneral) {
  start();
  open_settings();
  EXPECT_TRUE(checked("set-nav-0")) << "the first opening shows Appearance";
  page(2);
  ASSERT_NE(shown("shortcuts"), nullptr);
  // Closing removes the view, but the chosen page is kept, as the next opening shows.
  ASSERT_TRUE(click("m-cancel"));
  EXPECT_EQ(shown("settings-view"), nullptr);
  open_settings();
  EXPECT_TRUE(checked("set-nav-2"));
  EXPECT_NE(shown("shortcuts"), nullptr);
  ASSERT_TRUE(click("m-cancel"));

  // The last page is 3, so 7 is out of range: the view falls back to page 3 while the stored
  // number remains 7.
  ws->set_settings_page(7);
  open_settings();
  EXPECT_TRUE(checked("set-nav-3"));
  EXPECT_NE(shown("reveal-data"), nullptr);
  EXPECT_EQ(ws->settings_page(), 7u) << "only a click writes the page";
}

TEST_F(SettingsPage, GeneralPageShowsTheFolderAndTheConnectionsAndReveals) {
  start();
  open_settings();
  page(3);
  const QString folder = QString::fromStdString(quarn::core::app_data_dir().string());
  EXPECT_EQ(text_of("data-folder"), folder);
  EXPECT_EQ(text_of("conn-count").toStdString(),
            "0 saved \u00b7 passwords in the system credential store");
  // The version is spelled out, so this text has to change along with the program's.
  EXPECT_EQ(text_of("settings-version").toStdString(), "Version 0.3.0 \u00b7 Qt \u00b7 MySQL");

  OpenedUrls opened;
  // Diverts file URLs to `opened`, so the click starts no file manager and the URL can be
  // examined.
  QDesktopServices::setUrlHandler("file", &opened, "open");
  ASSERT_TRUE(click("reveal-data"));
  // The handler points at a local object and has to be gone before the test returns; it is removed
  // ahead of the checks, so a failure in them does not leave it set.
  QDesktopServices::unsetUrlHandler("file");
  ASSERT_EQ(opened.urls.size(), 1u);
  EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(folder));

  quarn::core::ConnectionConfig c;
  c.id = "5f0c2a4e-2d0b-4d5e-9a51-0b8f7a1c2d3e";
  c.name = "one";
  // Saved straight to the store, behind the page's back; the settings are therefore closed and
  // opened again before the count is read.
  ASSERT_TRUE(quarn::core::save_connection(*ws->store(), c));
  ASSERT_TRUE(click("m-cancel"));
  open_settings();
  EXPECT_EQ(text_of("conn-count").toStdString(),
            "1 saved \u00b7 passwords in the system credential store");

  // "Manage" ends the settings and shows the connection manager.
  ws->set_show_welcome(false);
  ASSERT_TRUE(click("manage-conns"));
  EXPECT_FALSE(ws->modal_state().has_value());
  EXPECT_EQ(shown("settings-view"), nullptr);
  EXPECT_TRUE(ws->show_welcome());
}

TEST_F(SettingsPage, PerformanceSwitchChangesOnlyWhatIsNotSoAlready) {
  start();
  open_settings();
  page(1);
  // Searches by name on each call, so a timer that was replaced shows up as a different pointer.
  auto task = [this] { return ws->findChild<QTimer*>("perf-task"); };
  EXPECT_TRUE(checked("hud-off"));
  // The sidebar's tick may run already; "Off" while off leaves it as it is.
  const QPointer<QTimer> before = task();
  ASSERT_TRUE(click("hud-off"));
  EXPECT_FALSE(ws->show_perf_hud());
  EXPECT_EQ(task(), before.data()) << "Off while off starts nothing";

  ASSERT_TRUE(click("hud-on"));
  EXPECT_TRUE(ws->show_perf_hud());
  EXPECT_TRUE(checked("hud-on"));
  QPointer<QTimer> first = task();
  ASSERT_FALSE(first.isNull());
  EXPECT_TRUE(first->isActive());
  ASSERT_TRUE(click("hud-on"));
  EXPECT_EQ(task(), first.data()) << "On while on keeps the running task";

  ASSERT_TRUE(click("hud-off"));
  EXPECT_FALSE(ws->show_perf_hud());
  EXPECT_TRUE(checked("hud-off"));
  // The test started without a file, so this also shows that opening the settings and changing
  // pages write nothing.
  EXPECT_FALSE(fs::exists(data.data_dir() / "ui.json")) << "the overlay is not stored";

  ws->set_show_welcome(false);
  ASSERT_TRUE(click("open-conns"));
  EXPECT_FALSE(ws->modal_state().has_value());
  EXPECT_TRUE(ws->show_welcome());
}

// "ui.json" is replaced whole: a second name of the old file keeps the old
// text (a write in place would change both), and nothing is left beside it.
TEST_F(SettingsPage, TheSettingsFileIsReplacedNotRewrittenInPlace) {
  const std::string old_text = "{\"zoom\": 1.3}";
  start(old_text);
  const fs::path other = data.base() / "ui-second-name.json";
  // Both names now refer to the same data. Replacing ui.json points that name at a new file and
  // leaves this one with the old text, zoom 1.3, while the click stores 1.4.
  fs::create_hard_link(ui_file(), other);
  open_settings();
  page(1);
  ASSERT_TRUE(click("z+"));
  EXPECT_NE(file().find(member("zoom", "1.4")), std::string::npos) << file();
  EXPECT_EQ(read_file(other), old_text);
  // Looks for a leftover temporary file, recognised by "tmp" in its name.
  for (const auto& e : fs::directory_iterator(data.data_dir())) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find("tmp"), std::string::npos) << name;
  }
}

}  // namespace

#include "test_settings.moc"
