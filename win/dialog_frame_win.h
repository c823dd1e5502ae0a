// Where the program's dialogs open and the font they show their texts in. The templates
// (parampoll.rc) sit at 0,0 in "MS Sans Serif" 8, so each dialog's WM_INITDIALOG places it
// and, on a system whose ANSI code page is not Windows-1251, gives it a font with Cyrillic.
#pragma once

#include <windows.h>

// Places `dialog` and gives it its font (FitDialogFont with the system's code page). Called
// from the dialog's WM_INITDIALOG, before it is shown.
void PrepareDialog(HWND dialog, HWND owner);

// Centres `dialog` over `owner`, kept inside the work area of the owner's monitor; without
// an owner, centres it in the work area of its own monitor (the task bar left free).
void CenterDialog(HWND dialog, HWND owner);

// The template's "MS Sans Serif" is a raster font with Cyrillic only on a Cyrillic system.
// Under any other ANSI code page every control in the dialog gets "MS Shell Dlg 2"
// (Tahoma) with RUSSIAN_CHARSET at the height of the template's font; under 1251 nothing
// changes. The controls keep the places and sizes the template's font gave them: Tahoma 8
// measures about as "MS Sans Serif" 8 (the same dialog base units), so every text fits
// where the layout put it, and the dialog's size is the same on every system.
// The fonts live as long as the process, one per height.
void FitDialogFont(HWND dialog, UINT code_page);
