#include "left_text_check_box.h"

#include <QStyle>
#include <QStylePainter>

CLeftTextCheckBox::CLeftTextCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent) {}

CLeftTextCheckBox::Parts CLeftTextCheckBox::LayOut() const {
  Parts parts;
  initStyleOption(&parts.option);
  parts.option.direction = Qt::LeftToRight;
  const QStyle* s = style();
  // The style lays the parts out box first, text after it. The box is mirrored to the right
  // end, keeping its margin and size; the text starts where the box started and ends the
  // style's gap before the box.
  const QRect box = s->subElementRect(QStyle::SE_CheckBoxIndicator, &parts.option, this);
  const QRect text = s->subElementRect(QStyle::SE_CheckBoxContents, &parts.option, this);
  const int gap = text.left() - box.right() - 1;
  parts.indicator = QStyle::visualRect(Qt::RightToLeft, parts.option.rect, box);
  parts.label = QRect(QPoint(box.left(), text.top()),
                      QPoint(parts.indicator.left() - gap - 1, text.bottom()));
  parts.focus = s->subElementRect(QStyle::SE_CheckBoxFocusRect, &parts.option, this)
                    .translated(parts.label.left() - text.left(), 0)
                    .intersected(parts.option.rect);
  return parts;
}

bool CLeftTextCheckBox::hitButton(const QPoint& pos) const {
  return rect().contains(pos);
}

void CLeftTextCheckBox::paintEvent(QPaintEvent* /*event*/) {
  const Parts parts = LayOut();
  QStylePainter painter(this);
  QStyleOptionButton part = parts.option;
  part.rect = parts.indicator;
  painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, part);
  part.rect = parts.label;
  painter.drawControl(QStyle::CE_CheckBoxLabel, part);
  if (parts.option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(parts.option);
    focus.rect = parts.focus;
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}
