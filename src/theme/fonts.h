// The monospace font, chosen from the installed families.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <string>
#include <thread>
#include <vector>

namespace quarn::theme {

// The first installed monospace candidate, else "monospace".
std::string choose_mono_font(const std::vector<std::string>& installed_families);
std::string choose_mono_font();

// The families every monospace text is asked for in: `chosen` (the theme's
// choice), then the other candidates, then fontconfig's "monospace", which
// may name a face that does not say it is fixed-pitch and so comes last.
QStringList mono_families(const QString& chosen);

// The one monospace font of the views: `family` (the theme's choice, as a
// view's state carries it) with the fallbacks of mono_families, asked for as
// fixed-pitch, at `px` pixels (the application font's size when not above 0).
QFont mono_font(const QString& family, double px = 0);
// The same in the family of the installed `Ui` (none yet: the candidates).
QFont mono_font(double px = 0);

// Reads the font configuration on a thread of its own, beside the
// application's set-up, which needs no font; the first text drawn waits for
// it. Join the thread before the first text. Where Qt's font database is not
// fontconfig's, nothing runs.
std::thread read_font_configuration();

// The weight of the upright face that `weight` is drawn with among
// `face_weights` (the weights of a family's upright faces): the nearest one.
// `weight` itself when it has a face, when two faces are as near, or when
// there are none.
int nearest_face_weight(int weight, const std::vector<int>& face_weights);

// `font` at `weight`, given as the weight of the face that draws it: a weight
// between a family's faces (medium where there are only regular and bold) is
// drawn by the nearer face anyway, and asking for that face's own weight
// shares its glyphs instead of loading the same face again for the other
// weight. Read once per family, at the application font's size and weight.
QFont with_face_weight(QFont font, int weight);

}  // namespace quarn::theme
