// The pieces the library panel is built of.
#include "src/saved/library_parts.h"

#include <QFontMetrics>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "core/text.h"
#include "src/theme/tokens.h"
#include "src/view_api/widgets.h"

namespace quarn::saved::parts {

// The entry holds a QPointer, which turns null when the panel is destroyed, and the check happens
// when the entry is triggered, not when it is made.
kit::MenuEntry panel_entry(QPointer<LibraryPanel> panel, const QString& label,
                           std::function<void(LibraryPanel*)> act) {
  kit::MenuEntry m;
  m.label = label;
  m.on_trigger = [panel, act = std::move(act)] {
    if (panel) act(panel);
  };
  return m;
}

kit::MenuEntry menu_separator() {
  kit::MenuEntry sep;
  sep.kind = kit::MenuEntry::Kind::Separator;
  return sep;
}

void popup_panel_menu(LibraryPanel* panel, const char* name,
                      const std::vector<kit::MenuEntry>& entries, QPoint at) {
  auto* menu = new kit::PopupMenu(panel);
  menu->setObjectName(name);
  // Each popup makes a new menu, which frees itself on close. Without this, closed menus would
  // pile up as children of the panel.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->add_entries(entries);
  menu->popup(at);
}

QColor colour(PaletteToken t) { return theme::ui_global().qcolor(t); }
// Gives "#AARRGGBB", so a token's alpha survives into the style sheet.
QString css(PaletteToken t) { return colour(t).name(QColor::HexArgb); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// A token only this process knows: a drop must come from here.
const QByteArray& process_token() {
  // The process id and the address of this static, in decimal with a colon between. It holds no
  // newline, which dragged_id relies on to find where the token ends.
  static const QByteArray token =
      QByteArray::number(static_cast<qulonglong>(QCoreApplication::applicationPid())) + ":" +
      QByteArray::number(reinterpret_cast<quintptr>(&token));
  return token;
}

// Qt gives a null source for a drag begun in another application, so such a drag is refused before
// its payload is read.
std::optional<std::string> dragged_id(const QMimeData* data, const QObject* source) {
  if (data == nullptr || source == nullptr || !data->hasFormat(kDragFormat)) return std::nullopt;
  const QByteArray payload = data->data(kDragFormat);
  // The payload is token, newline, id. Only the first newline splits it, so "812:9344\nabc" gives
  // "abc" when the token matches.
  const qsizetype nl = payload.indexOf('\n');
  if (nl < 0 || payload.left(nl) != process_token()) return std::nullopt;
  return payload.mid(nl + 1).toStdString();
}

QLabel* text_label(const QString& text, double px, PaletteToken token, QWidget* parent, bool mono) {
  auto* l = new QLabel(parent);
  // Plain text keeps a name or statement that contains markup from being rendered as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setFont(mono ? kit::mono_font(px) : kit::ui_font(px));
  l->setText(text);
  l->setStyleSheet("color: " + css(token) + "; background: transparent;");
  l->setMinimumWidth(0);
  // Ignored lets a layout make the label narrower than its text; fitted_label sets this back for
  // labels that must keep their width.
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return l;
}

QWidget* damaged_notice(const std::string& text, const QString& name, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(name);
  box->setAttribute(Qt::WA_StyledBackground);
  QColor fill = colour(PaletteToken::Danger);
  fill.setAlphaF(0.14);
  // The "#name" selector keeps the fill and border on the box; a bare rule would also reach the
  // label inside.
  box->setStyleSheet("#" + name + " { background: " + fill.name(QColor::HexArgb) +
                     "; border: 1px solid " + css(PaletteToken::Danger) +
                     "; border-radius: 6px; }");
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(10, 8, 10, 8);
  // A zero-width space after each "/" gives word wrap a place to break. The label's text therefore
  // differs from `text` by these characters.
  auto* l =
      text_label(q(text).replace('/', QStringLiteral("/\u200b")), 11.5, PaletteToken::Text, box);
  l->setObjectName(name + "-text");
  l->setWordWrap(true);
  v->addWidget(l);
  return box;
}

// Cuts UTF-8 without splitting a character: for "aé" and n = 1 it returns one byte, for n = 2 all
// three. A shorter string comes back whole.
std::string first_code_points(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    // The first byte is taken whatever it is, so the loop also advances on malformed text that
    // starts with a continuation byte.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return s.substr(0, i);
}

std::string normalise_statement(std::string_view s) {
  std::string_view t = core::trim_unicode(s);
  while (!t.empty() && t.back() == ';') t.remove_suffix(1);
  // The second trim removes the space that stood before the semicolons: "SELECT 1 ;; " becomes
  // "SELECT 1".
  return std::string(core::trim_unicode(t));
}

QLabel* fitted_label(const QString& text, double px, PaletteToken token, QWidget* parent) {
  QLabel* l = text_label(text, px, token, parent);
  l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  l->setMinimumWidth(l->sizeHint().width());
  return l;
}

void grow_options(QWidget* control) {
  // Direct children only, so elements nested inside an option keep their own size policy.
  for (auto* o : control->findChildren<kit::Element*>(Qt::FindDirectChildrenOnly)) {
    o->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
}

void fill_panel_background(QScrollArea* list, QWidget* inner) {
  for (QWidget* w : {static_cast<QWidget*>(list->viewport()), inner}) {
    // The colour is copied into the palette, so this has to run again after a theme change.
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour(PaletteToken::BgPanel));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
  }
}

const RowMetrics& row_metrics() {
  // Measured once, on the first call, and kept for the process. It needs a running QApplication,
  // as it uses fonts and a QLabel.
  static const RowMetrics m = [] {
    RowMetrics r;
    const int pill = 16;
    const int name = QFontMetrics(kit::ui_font(12.5)).height();
    const int sub = QFontMetrics(kit::mono_font(10.5)).height();
    // With a name line of 17 and a second line of 14 this is 4 + 17 + 1 + 14 + 4 = 40.
    r.query = 4 + std::max({name, pill, 13}) + 1 + sub + 4;
    r.history_first = std::max(QFontMetrics(kit::ui_font(10.5)).height(), pill);
    // Measures previews of one, two and three lines in a real label, since rich text need not be a
    // multiple of the font height. Index 0 keeps its 0.
    for (int n = 1; n <= 3; ++n) {
      QLabel probe;
      probe.setFont(kit::mono_font(11.5));
      probe.setTextFormat(Qt::RichText);
      probe.setText(widgets::highlighted_sql(n == 1 ? "x" : n == 2 ? "x\ny" : "x\ny\nz", false));
      r.preview[n] = probe.sizeHint().height();
    }
    return r;
  }();
  return m;
}

// A segmented option's look for `selected`, on the option that is there.
void set_option_selected(kit::Element* option, bool selected) {
  // A throwaway option supplies the style and is deleted on return; the existing option stays the
  // same object.
  std::unique_ptr<kit::Element> model(widgets::segmented_option({}, {}, selected, 30));
  option->style() = model->style();
  option->updateGeometry();
  option->update();
}

void paint_hint(QWidget* hint) {
  hint->setStyleSheet("color: " + css(PaletteToken::TextDim) +
                      "; background: transparent; border-top: 1px solid " +
                      css(PaletteToken::Border) + ";");
}

QWidget* library_hint(const QString& text) {
  // Made without a parent, so the caller has to place it in a layout or own it.
  auto* hint = text_label(text, 10.5, PaletteToken::TextDim, nullptr);
  hint->setObjectName("lib-hint");
  hint->setWordWrap(true);
  hint->setContentsMargins(10, 6, 10, 6);
  paint_hint(hint);
  return hint;
}

// The colours a list took from the theme when it was made.
void paint_list(QScrollArea* list) {
  // The selector uses the list's object name, so the name must be set before this call.
  list->setStyleSheet("QScrollArea#" + list->objectName() + " { border-top: 1px solid " +
                      css(PaletteToken::Border) + "; background: transparent; }");
  fill_panel_background(list, list->widget());
}

// The box a list shows when it has no rows: an icon and a sentence.
QWidget* empty_box(const char* icon, const std::string& text, QWidget* notice) {
  // The box has no parent until RowList::set_rows takes it; `notice`, when given, becomes its
  // child and goes with it.
  auto* box = new QWidget;
  box->setObjectName("lib-empty");
  auto* bv = new QVBoxLayout(box);
  bv->setContentsMargins(18, 28, 18, 0);
  bv->setSpacing(8);
  if (notice) {
    notice->setParent(box);
    bv->addWidget(notice);
    bv->addSpacing(8);
  }
  bv->addWidget(widgets::sized_icon(icon, 26, PaletteToken::BorderStrong, box), 0,
                Qt::AlignHCenter);
  auto* msg = text_label(q(text), 12, PaletteToken::TextDim, box);
  msg->setObjectName("lib-empty-text");
  msg->setWordWrap(true);
  msg->setAlignment(Qt::AlignHCenter);
  bv->addWidget(msg);
  // The list stretches the box to the height of its view; this keeps the icon and sentence at the
  // top.
  bv->addStretch(1);
  return box;
}

}  // namespace quarn::saved::parts
