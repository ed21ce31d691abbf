// The pieces the library panel is built of.
#include "src/saved/library_parts.h"

#include <QVBoxLayout>

#include "core/text.h"
#include "src/view_api/widgets.h"

namespace quarn::saved::parts {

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
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->add_entries(entries);
  menu->popup(at);
}

QColor colour(PaletteToken t) { return theme::ui_global().qcolor(t); }
QString css(PaletteToken t) { return colour(t).name(QColor::HexArgb); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// A token only this process knows: a drop must come from here.
const QByteArray& process_token() {
  static const QByteArray token =
      QByteArray::number(static_cast<qulonglong>(QCoreApplication::applicationPid())) + ":" +
      QByteArray::number(reinterpret_cast<quintptr>(&token));
  return token;
}

std::optional<std::string> dragged_id(const QMimeData* data, const QObject* source) {
  if (data == nullptr || source == nullptr || !data->hasFormat(kDragFormat)) return std::nullopt;
  const QByteArray payload = data->data(kDragFormat);
  const qsizetype nl = payload.indexOf('\n');
  if (nl < 0 || payload.left(nl) != process_token()) return std::nullopt;
  return payload.mid(nl + 1).toStdString();
}

QLabel* text_label(const QString& text, double px, PaletteToken token, QWidget* parent, bool mono) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(mono ? kit::mono_font(px) : kit::ui_font(px));
  l->setText(text);
  l->setStyleSheet("color: " + css(token) + "; background: transparent;");
  l->setMinimumWidth(0);
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return l;
}

QWidget* damaged_notice(const std::string& text, const QString& name, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(name);
  box->setAttribute(Qt::WA_StyledBackground);
  QColor fill = colour(PaletteToken::Danger);
  fill.setAlphaF(0.14);
  box->setStyleSheet("#" + name + " { background: " + fill.name(QColor::HexArgb) +
                     "; border: 1px solid " + css(PaletteToken::Danger) +
                     "; border-radius: 6px; }");
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(10, 8, 10, 8);
  auto* l =
      text_label(q(text).replace('/', QStringLiteral("/\u200b")), 11.5, PaletteToken::Text, box);
  l->setObjectName(name + "-text");
  l->setWordWrap(true);
  v->addWidget(l);
  return box;
}

std::string first_code_points(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return s.substr(0, i);
}

std::string normalise_statement(std::string_view s) {
  std::string_view t = core::trim_unicode(s);
  while (!t.empty() && t.back() == ';') t.remove_suffix(1);
  return std::string(core::trim_unicode(t));
}

QLabel* fitted_label(const QString& text, double px, PaletteToken token, QWidget* parent) {
  QLabel* l = text_label(text, px, token, parent);
  l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  l->setMinimumWidth(l->sizeHint().width());
  return l;
}

void grow_options(QWidget* control) {
  for (auto* o : control->findChildren<kit::Element*>(Qt::FindDirectChildrenOnly)) {
    o->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
}

void fill_panel_background(QScrollArea* list, QWidget* inner) {
  for (QWidget* w : {static_cast<QWidget*>(list->viewport()), inner}) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour(PaletteToken::BgPanel));
    w->setPalette(pal);
    w->setAutoFillBackground(true);
  }
}

}  // namespace quarn::saved::parts
