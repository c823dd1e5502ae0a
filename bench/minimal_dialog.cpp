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

namespace {

enum class Kind { kList, kEdit, kReadOnly, kCheck, kButton, kHidden, kLabel, kGroup };

struct Control {
  Kind kind;
  const char* text;
  int x, y, cx, cy;
};

constexpr Control kControls[] = {
    {Kind::kList, "", 40, 20, 65, 80},
    {Kind::kEdit, "", 230, 20, 45, 15},
    {Kind::kEdit, "", 25, 55, 30, 15},
    {Kind::kEdit, "", 85, 55, 30, 15},
    {Kind::kList, "", 185, 55, 91, 60},
    {Kind::kCheck, "Периодический опрос", 15, 100, 105, 10},
    {Kind::kEdit, "", 215, 100, 60, 15},
    {Kind::kCheck, "Запись в файл", 15, 110, 105, 10},
    {Kind::kCheck, "Не выводить на экран", 15, 120, 105, 10},
    {Kind::kButton, "Передать", 205, 205, 80, 15},
    {Kind::kButton, "Остановить", 205, 225, 80, 15},
    {Kind::kButton, "Выход", 205, 245, 80, 15},
    {Kind::kLabel, "Работа с приборами по протоколу КАЛДОРИН", 115, 5, 169, 8},
    {Kind::kReadOnly, "", 10, 210, 175, 50},
    {Kind::kReadOnly, "", 10, 150, 275, 15},
    {Kind::kReadOnly, "", 10, 180, 275, 15},
    {Kind::kLabel, "Сетевой номер прибора", 135, 25, 90, 8},
    {Kind::kLabel, "Порт", 15, 25, 22, 8},
    {Kind::kLabel, "Z", 15, 60, 8, 8},
    {Kind::kLabel, "R", 75, 60, 8, 9},
    {Kind::kLabel, "Тип данных", 135, 60, 49, 9},
    {Kind::kLabel, "Период, мс.", 160, 100, 50, 9},
    {Kind::kGroup, "Параметры опроса", 10, 85, 275, 50},
    {Kind::kLabel, "Передано", 15, 140, 75, 10},
    {Kind::kLabel, "Принято", 15, 170, 70, 10},
    {Kind::kLabel, "Значение", 15, 200, 65, 10},
    {Kind::kGroup, "Параметры команды", 10, 45, 275, 35},
    {Kind::kGroup, "Параметры порта", 10, 10, 275, 30},
    {Kind::kLabel, "h", 60, 60, 11, 8},
    {Kind::kLabel, "h", 120, 60, 9, 8},
    {Kind::kHidden, "Button2", 190, 250, 9, 10},
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QDialog dialog;
  QFont font(QStringLiteral("MS Sans Serif"));
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                             {QStringLiteral("Microsoft Sans Serif"),
                              QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setPointSize(8);
  font.setStyleHint(QFont::SansSerif);
  dialog.setFont(font);
  const QFontMetrics metrics(dialog.font());
  const int bx = (metrics.horizontalAdvance(
                      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                      26 +
                  1) /
                 2;
  const int by = metrics.height();
  dialog.setWindowTitle(QStringLiteral("Опрос параметра"));
  auto h = [bx](int du) { return (du * bx + 2) / 4; };
  auto v = [by](int du) { return (du * by + 4) / 8; };
  dialog.setFixedSize(h(297), v(267));

  for (const Control& c : kControls) {
    const QString text = QString::fromUtf8(c.text);
    QWidget* w = nullptr;
    switch (c.kind) {
      case Kind::kList: {
        auto* combo = new QComboBox(&dialog);
        for (int i = 1; i <= 9; ++i) combo->addItem(QStringLiteral("COM%1").arg(i));
        w = combo;
        break;
      }
      case Kind::kEdit:
        w = new QLineEdit(&dialog);
        break;
      case Kind::kReadOnly: {
        auto* edit = new QLineEdit(&dialog);
        edit->setReadOnly(true);
        w = edit;
        break;
      }
      case Kind::kCheck:
        w = new QCheckBox(text, &dialog);
        w->setLayoutDirection(Qt::RightToLeft);
        break;
      case Kind::kButton:
      case Kind::kHidden:
        w = new QPushButton(text, &dialog);
        break;
      case Kind::kLabel:
        w = new QLabel(text, &dialog);
        break;
      case Kind::kGroup:
        w = new QGroupBox(text, &dialog);
        break;
    }
    const int height = c.kind == Kind::kList ? w->sizeHint().height() : v(c.cy);
    w->setGeometry(h(c.x), v(c.y), h(c.cx), height);
    if (c.kind == Kind::kHidden) w->hide();
  }

  ReportShownAndEnd(dialog, QDialog::Rejected);
  dialog.exec();
  return 0;
}
