// A small painted element of the kit: an optional box (background, border,
// corner radius) around an optional icon and an optional label laid out in a
// row, with hover and pressed looks. The shared buttons, chips and marks are
// all made of it. Colours are read when painting, so a theme change shows on
// the next paint.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <functional>
#include <optional>

#include "src/kit/self_drawn.h"

namespace quarn::kit {

// A colour read at paint time; empty means nothing is drawn.
using ColorFn = std::function<QColor()>;

struct ElementStyle {
  ColorFn background;
  ColorFn hover_background;
  ColorFn pressed_background;
  ColorFn border;
  ColorFn text_color;
  ColorFn icon_color;
  double radius = 0;
  double height = 0;     // 0: the content's height
  double width = 0;      // 0: the content's width
  double padding_x = 0;  // left and right
  double margin_x = 0;   // outside the box, left and right
  double gap = 0;
  double text_px = 13;
  int weight = 400;
  double icon_px = 0;
  double opacity = 1;
  std::optional<double> hover_opacity;
  std::optional<double> pressed_opacity;
  bool center = true;  // centre the content on the main axis too
  bool interactive = true;
  bool uppercase = false;
};

class Element : public SelfDrawn<QAbstractButton> {
  Q_OBJECT
 public:
  Element(QString id, ElementStyle style, QString icon, QString label, bool has_label,
          QWidget* parent = nullptr);

  const ElementStyle& style() const { return style_; }
  ElementStyle& style() { return style_; }
  const QString& icon_asset() const { return icon_; }
  QString label() const { return text(); }
  void set_label(const QString& label);
  bool hovered() const { return hovered_; }
  bool pressed() const { return isDown(); }
  // The colours as they would be painted now.
  QColor current_background() const;
  double current_opacity() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  QSizeF content_size() const;
  QString shown_label() const;

  ElementStyle style_;
  QString icon_;
  bool has_label_;
  bool hovered_ = false;
  // The last measured content and what it was measured from: the layout asks
  // for the size hint several times and every paint places the content by
  // it, and measuring shapes the label's text anew each time.
  struct Measured {
    QString label;
    double text_px = 0;
    int weight = 0;
    double points = 0;  // the font's size as the screen gives it
    double icon_px = 0;
    double gap = 0;
    bool icon = false;
    bool has_label = false;
    QSizeF size;
    bool operator==(const Measured& o) const {
      return label == o.label && text_px == o.text_px && weight == o.weight && points == o.points &&
             icon_px == o.icon_px && gap == o.gap && icon == o.icon && has_label == o.has_label;
    }
  };
  mutable std::optional<Measured> measured_;
};

}  // namespace quarn::kit
