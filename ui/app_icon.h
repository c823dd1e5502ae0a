// The application icon, compiled in as a resource: 32x32 and 16x16, 16 colours.
#pragma once

#include <QIcon>

QIcon ApplicationIcon();
