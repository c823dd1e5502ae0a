// The yardstick of the start-up benchmark: a plain Qt dialog with the same 31 controls as the
// tool's main window, in the same font and places, and no logic at all.
//
// It reports when it is up through the same hook as the tool's probe build (bench_hook.h).

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "bench_hook.h"
#include "resource.h"

namespace {

// The template's kind names are pasted after "k" by the macros below, so each name must match one
// of these enumerators.
enum class Kind { kList, kEdit, kReadOnlyEdit, kCheckBox, kButton, kHiddenButton, kLabel, kGroup };

struct Control {
  Kind kind;
  const char* text;
  int x, y, cx, cy;
};

// The tool's template (polling/dialog_template.inc) without identifiers or names.
#define DIALOG_CONTROL(id, kind, text, x, y, cx, cy) {Kind::k##kind, text, x, y, cx, cy},
// Both macros expand each template entry to a Control initializer and drop the identifier or name.
#define DIALOG_STATIC(name, kind, text, x, y, cx, cy) {Kind::k##kind, text, x, y, cx, cy},
constexpr Control kControls[] = {
#include "dialog_template.inc"
};
#undef DIALOG_CONTROL
#undef DIALOG_STATIC

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QDialog dialog;
  QFont font(QStringLiteral("MS Sans Serif"));
  // Families tried in this order when MS Sans Serif is not installed.
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                             {QStringLiteral("Microsoft Sans Serif"),
                              QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setPointSize(8);
  font.setStyleHint(QFont::SansSerif);
  dialog.setFont(font);
  const QFontMetrics metrics(dialog.font());
  // bx is half the average letter width, rounded: an advance of 312 px gives 312 / 26 = 12, then
  // (12 + 1) / 2 = 6.
  const int bx = (metrics.horizontalAdvance(
                      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                      26 +
                  1) /
                 2;
  const int by = metrics.height();
  dialog.setWindowTitle(QStringLiteral("Опрос параметра"));
  // h and v turn template units into pixels with rounding: with bx = 6, h(50) = (300 + 2) / 4 =
  // 75; with by = 13, v(14) = (182 + 4) / 8 = 23.
  auto h = [bx](int du) { return (du * bx + 2) / 4; };
  auto v = [by](int du) { return (du * by + 4) / 8; };
  dialog.setFixedSize(h(POLL_DIALOG_CX), v(POLL_DIALOG_CY));

  for (const Control& c : kControls) {
    const QString text = QString::fromUtf8(c.text);
    QWidget* w = nullptr;
    switch (c.kind) {
      case Kind::kList: {
        auto* combo = new QComboBox(&dialog);
        // Each list gets the same nine entries, COM1 to COM9.
        for (int i = 1; i <= 9; ++i) combo->addItem(QStringLiteral("COM%1").arg(i));
        w = combo;
        break;
      }
      case Kind::kEdit:
        w = new QLineEdit(&dialog);
        break;
      case Kind::kReadOnlyEdit: {
        auto* edit = new QLineEdit(&dialog);
        edit->setReadOnly(true);
        w = edit;
        break;
      }
      case Kind::kCheckBox:
        w = new QCheckBox(text, &dialog);
        // Right-to-left puts the box to the right of its text.
        w->setLayoutDirection(Qt::RightToLeft);
        break;
      case Kind::kButton:
      case Kind::kHiddenButton:
        w = new QPushButton(text, &dialog);
        break;
      case Kind::kLabel:
        w = new QLabel(text, &dialog);
        break;
      case Kind::kGroup:
        w = new QGroupBox(text, &dialog);
        break;
    }
    // A list takes its widget's natural height; every other control takes the template's height.
    const int height = c.kind == Kind::kList ? w->sizeHint().height() : v(c.cy);
    w->setGeometry(h(c.x), v(c.y), h(c.cx), height);
    // Hidden buttons are still created and placed, so the dialog builds every control of the
    // template.
    if (c.kind == Kind::kHiddenButton) w->hide();
  }

  // Queued before exec, so the report fires once the event loop runs; it then ends exec with
  // Rejected, and main returns 0 either way.
  ReportShownAndEnd(dialog, QDialog::Rejected);
  dialog.exec();
  return 0;
}
