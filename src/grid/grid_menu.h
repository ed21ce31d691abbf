// The grid's context menus: the header menu of a column and the cell menu of
// the cursor and the selection, built anew from the grid on every opening.
#pragma once

#include <QPoint>
#include <string>
#include <vector>

#include "src/kit/menu.h"

namespace quarn::grid {

class DataGrid;

// The menu's rows for the grid's state now: the header menu while a column
// header was right-pressed, else the cell menu. Handlers hold a weak handle
// to the grid; chosen after it is gone, they do nothing.
std::vector<kit::MenuEntry> grid_menu_entries(DataGrid& grid);

// "Editing off — " and the reason without its stock beginning and end.
std::string editing_off_label(const std::string& reason);

// Opens the menu at `pos` (viewport coordinates) without waiting for it;
// it is deleted when it closes. None when it would be empty.
QMenu* popup_grid_menu(DataGrid& grid, QPoint pos);

// The grid asks for its menu on a right click.
void install_grid_menu(DataGrid& grid);

}  // namespace quarn::grid
