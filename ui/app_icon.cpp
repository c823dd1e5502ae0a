/*
 * Builds one icon from the 32 and 16 pixel resources.
 */
#include "app_icon.h"

QIcon ApplicationIcon() {
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/parampoll-32.xpm"), QSize(32, 32));
  icon.addFile(QStringLiteral(":/icons/parampoll-16.xpm"), QSize(16, 16));
  return icon;
}
