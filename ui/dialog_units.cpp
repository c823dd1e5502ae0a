/*
 * Supplies the dialog font, registering its fallback faces once, and derives dialog base units
 * from the metrics of whatever font Qt resolves.
 */
#include "dialog_units.h"

#include <QFontMetrics>
#include <QStringList>

QFont DialogFont() {
  static const QString kFamily = QStringLiteral("MS Sans Serif");
  // The static initializer registers the substitutions on the first call only; later calls just
  // build the font.
  static const bool substituted = [] {
    QFont::insertSubstitutions(
        kFamily, {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                  QStringLiteral("DejaVu Sans")});
    return true;
  }();
  (void)substituted;
  QFont font(kFamily);
  font.setPointSize(8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

DialogUnits DialogUnits::FromFont(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogUnits units;
  // The width of 52 letters divided by 26 is twice the average letter width; adding 1 and halving
  // rounds it: 312 px gives 12, then 6.
  units.baseX = (width / 26 + 1) / 2;
  units.baseY = metrics.height();
  return units;
}
