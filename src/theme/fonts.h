// The monospace font, chosen from the installed families.
#pragma once

#include <QFont>
#include <string>
#include <thread>
#include <vector>

namespace quarn::theme {

// The first installed monospace candidate, else "monospace".
std::string choose_mono_font(const std::vector<std::string>& installed_families);
std::string choose_mono_font();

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
