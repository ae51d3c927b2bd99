/*
 * Swaps the title's palette colour between a normal and a mouse-over one as the mouse enters,
 * leaves, presses and releases. The inside_ flag, set on enter and cleared on leave, tells the two
 * setters whether their colour is the one to show at once.
 */
#include "app/ui/controls/KQButtonCell.h"

#include <QEnterEvent>
#include <QMouseEvent>

KQButtonCell::KQButtonCell(const QString& title, QWidget* parent) : QPushButton(title, parent) {}

// An invalid colour, such as a default QColor, changes nothing, so the title keeps the colour it
// has.
void KQButtonCell::setCurrentTitleColor(const QColor& color) {
    if (!color.isValid()) return;
    QPalette p = palette();
    p.setColor(QPalette::ButtonText, color);
    setPalette(p);
}

void KQButtonCell::setTitleColor(const QColor& color) {
    titleColor_ = color;
    if (!inside_) setCurrentTitleColor(color);
}

void KQButtonCell::setMouseOverTitleColor(const QColor& color) {
    mouseOverTitleColor_ = color;
    if (inside_) setCurrentTitleColor(color);
}

void KQButtonCell::enterEvent(QEnterEvent* event) {
    inside_ = true;
    setCurrentTitleColor(mouseOverTitleColor_);
    QPushButton::enterEvent(event);
}

void KQButtonCell::leaveEvent(QEvent* event) {
    inside_ = false;
    setCurrentTitleColor(titleColor_);
    QPushButton::leaveEvent(event);
}

void KQButtonCell::mousePressEvent(QMouseEvent* event) {
    setCurrentTitleColor(mouseOverTitleColor_);
    QPushButton::mousePressEvent(event);
}

void KQButtonCell::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the button ends a drag off it, so the title goes back to its normal
    // colour.
    const bool upInside = rect().contains(event->position().toPoint());
    setCurrentTitleColor(upInside ? mouseOverTitleColor_ : titleColor_);
    QPushButton::mouseReleaseEvent(event);
}
