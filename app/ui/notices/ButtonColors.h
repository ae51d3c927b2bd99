#pragma once

class QAbstractButton;
class QColor;

// Button colours: a filled, borderless background, the title's colour, rounded corners and a
// border. Each keeps what the others set.
void setBackgroudColor(QAbstractButton* button, const QColor& color);
void setTitleColor(QAbstractButton* button, const QColor& color);
void setCornerRadius(QAbstractButton* button, int radius);
void setBorder(QAbstractButton* button, int width, const QColor& color);
