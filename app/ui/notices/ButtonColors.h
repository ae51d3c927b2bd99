#pragma once

class QAbstractButton;
class QColor;

// Button colours: a filled, borderless background, the title's colour, rounded corners and a
// border. Each keeps what the others set.
void setBackgroudColor(QAbstractButton* button, const QColor& color);
void setTitleColor(QAbstractButton* button, const QColor& color);
void setCornerRadius(QAbstractButton* button, int radius);
void setBorder(QAbstractButton* button, int width, const QColor& color);

class QMessageBox;
// Draws the box's buttons in the desktop's order, the affirmative one last, whatever style runs
// (and its message at a readable width);
// the buttons' roles and the answers they give stay.
void affirmativeLast(QMessageBox* box);
