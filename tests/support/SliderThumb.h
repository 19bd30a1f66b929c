// Where a slider's thumb is drawn, for tests that press or drag it. Works on any QSlider,
// whether the toolbox made it or a window description was loaded without the toolbox.
#pragma once

#include <QPoint>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWidget>

// The centre of the slider's thumb at its present position, in the coordinates of `top` (the
// slider itself or one of its ancestors). The style option is the one QSlider paints with.
inline QPoint sliderThumbCentre(const QSlider* s, const QWidget* top) {
  QStyleOptionSlider opt;
  opt.initFrom(s);
  opt.orientation = s->orientation();
  opt.minimum = s->minimum();
  opt.maximum = s->maximum();
  opt.sliderPosition = s->sliderPosition();
  opt.sliderValue = s->value();
  opt.singleStep = s->singleStep();
  opt.pageStep = s->pageStep();
  opt.tickPosition = s->tickPosition();
  opt.tickInterval = s->tickInterval();
  opt.upsideDown = s->orientation() == Qt::Horizontal
                       ? s->invertedAppearance() != (opt.direction == Qt::RightToLeft)
                       : !s->invertedAppearance();
  opt.subControls = QStyle::SC_All;
  const QRect handle =
      s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
  return s->mapTo(top, handle.center());
}
