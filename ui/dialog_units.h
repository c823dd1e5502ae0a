// The dialog font and the mapping of dialog-template units to pixels.
//
// Templates give positions and sizes in dialog units: a quarter of the font's average
// character width horizontally, an eighth of its height vertically. The window keeps the
// classic proportions by converting them from the metrics of the font it really gets.
#pragma once

#include <QFont>
#include <QRect>

// 8-point "MS Sans Serif", else the first of its usual substitutes that is installed, else the
// default sans-serif face.
QFont DialogFont();

struct DialogUnits {
  int baseX = 0;  // average width of the Latin letters, in pixels
  int baseY = 0;  // font height, in pixels

  // Base units of `font` as the classic dialog manager derives them: the width of "A".."Z"
  // "a".."z" divided by 26 and halved with rounding up; the font's height.
  static DialogUnits FromFont(const QFont& font);

  // Rounded to the nearest pixel, halves up, as the dialog manager rounds.
  int X(int du) const { return (du * baseX + 2) / 4; }
  int Y(int du) const { return (du * baseY + 4) / 8; }
  // Position and size converted separately, as the dialog manager places controls.
  QRect Rect(int x, int y, int cx, int cy) const { return QRect(X(x), Y(y), X(cx), Y(cy)); }
};
