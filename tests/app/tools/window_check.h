// The probe's look at shown windows as a person meets them: texts cut
// where nothing asked for an ellipsis, boxes shorter than what they hold,
// texts drawn too faint against what is behind them (read from a picture
// of the screen, so menus and popups count as drawn), and the text inputs
// a person can type into.
#pragma once

#include <QString>

namespace quarn_probe {

// The report of every shown window and open popup (see widget_probe.cpp).
QString window_check();

// The focused widget: "@focus", its id, class, name and text.
QString focus_report();

}  // namespace quarn_probe
