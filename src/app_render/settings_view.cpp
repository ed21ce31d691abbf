/*
 * Builds a settings page with four checkable buttons, a note on the chosen page and a button that
 * closes the modal layer and turns the welcome screen on. The workspace holds the index of the
 * chosen page. A click stores it there and asks for a redraw, which reads it back for the checked
 * button and the note.
 */
#include "src/app_render/settings_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "src/app.h"
#include "src/app_render/stand_in.h"

namespace quarn::app {

namespace {

const char* const kSettingsPages[] = {"Appearance", "Editor & Results", "Keyboard", "General"};

}  // namespace

QWidget* settings_view_new(Workspace& ws, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName("settings-view");
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  auto* pages = new QHBoxLayout;
  for (uint64_t i = 0; i < 4; ++i) {
    auto* b = new QPushButton(kSettingsPages[i], page);
    b->setObjectName(QString("settings-page-%1").arg(i));
    b->setCheckable(true);
    b->setChecked(ws.settings_page == i);
    QObject::connect(b, &QPushButton::clicked, &ws, [&ws, i] {
      ws.settings_page = i;
      ws.render_modal();
    });
    pages->addWidget(b);
  }
  v->addLayout(pages);
  // An index of 4 or more would read past the array, so it falls back to 0 and the note names
  // "Appearance".
  auto* note =
      new QLabel(QString::fromUtf8(kSettingsPages[ws.settings_page < 4 ? ws.settings_page : 0]) +
                     ": " + not_built_text("The settings page"),
                 page);
  note->setObjectName("m-message");
  note->setWordWrap(true);
  v->addWidget(note);
  auto* conns = new QPushButton("Open connections", page);
  conns->setObjectName("open-conns");
  QObject::connect(conns, &QPushButton::clicked, &ws, [&ws] {
    ws.close_modal();
    ws.show_welcome = true;
    ws.render();
  });
  v->addWidget(conns);
  return page;
}

}  // namespace quarn::app
