// A check box drawn in the classic "left text" manner: its text starts at the left edge of the
// control and the box sits at the right end of the control's rectangle.
//
// Qt's right-to-left layout also moves the box to the right, but it aligns the text against
// the box; here the text keeps the left edge, so that the texts of boxes placed one under
// another start in one column whatever their length.
#pragma once

#include <QCheckBox>
#include <QRect>
#include <QStyleOptionButton>

class CLeftTextCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  explicit CLeftTextCheckBox(const QString& text, QWidget* parent = nullptr);

  // Where the box is drawn, in the control's coordinates.
  QRect IndicatorRect() const { return LayOut().indicator; }

 protected:
  // The whole rectangle of the control takes the clicks, the text as well as the box.
  bool hitButton(const QPoint& pos) const override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Parts {
    QStyleOptionButton option;
    QRect indicator;
    QRect label;
    QRect focus;
  };
  // The style's parts of a check box, with the box and the text changing places.
  Parts LayOut() const;
};
