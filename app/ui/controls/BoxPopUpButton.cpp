#include "app/ui/controls/BoxPopUpButton.h"

#include <QPainter>
#include <QPainterPath>

void BoxPopUpButton::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(QColor(205, 205, 205), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box);
    p.setPen(QPen(QColor(205, 205, 205), 1.2));
    p.drawRect(QRectF(width() - 27, box.top(), 27 - 1.5, box.height()));
    QPainterPath arrow;
    arrow.moveTo(width() - 9, 14);
    arrow.lineTo(width() - 13, 19);
    arrow.lineTo(width() - 17, 14);
    arrow.closeSubpath();
    p.fillPath(arrow, QColor::fromRgbF(0.2, 0.2, 0.2));
}
