#include "XQLogin/UI/LoginWidgets.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace XQLogin::UI {

QColor color(Rgb rgb) { return QColor(rgb.r, rgb.g, rgb.b, rgb.a); }

FlatButton::FlatButton(FlatButtonStyle style, QWidget* parent) : QPushButton(parent), style_(std::move(style)) {
    setFlat(true);
    if (style_.pointingHand) setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPixelSize(style_.titleSize + 1);
    f.setBold(style_.titleBold);
    setFont(f);
}

ButtonState FlatButton::state() const {
    if (!isEnabled()) return ButtonState::disabled;
    if (isDown()) return ButtonState::pressed;
    return hover_ ? ButtonState::hover : ButtonState::normal;
}

void FlatButton::setLoading(bool loading) {
    if (loading_ == loading) return;
    loading_ = loading;
    if (loading_) spinnerTimer_ = startTimer(80);
    else if (spinnerTimer_) killTimer(spinnerTimer_), spinnerTimer_ = 0;
    update();
}

void FlatButton::timerEvent(QTimerEvent*) {
    spinnerAngle_ = (spinnerAngle_ + 30) % 360;
    update();
}

void FlatButton::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void FlatButton::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

void FlatButton::paintEvent(QPaintEvent*) {
    // While loading the button keeps its colour under the spinner.
    const ButtonLook look = lookOf(style_, loading_ ? ButtonState::normal : state());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, style_.radius, style_.radius);
    p.fillPath(path, color(look.fill));
    if (look.border.a > 0) {
        p.setPen(QPen(color(look.border), 1));
        p.drawPath(path);
    }
    if (loading_) {
        const QPointF c = box.center();
        for (int i = 0; i < 12; ++i) {
            QColor tick = color(look.title);
            tick.setAlphaF(0.15 + 0.85 * ((i + 12 - spinnerAngle_ / 30) % 12) / 11.0);
            p.save();
            p.translate(c);
            p.rotate(i * 30);
            p.setPen(QPen(tick, 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(0, -5), QPointF(0, -9));
            p.restore();
        }
        return;
    }
    if (!icon().isNull()) {
        const QSize s = iconSize();
        icon().paint(&p, QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
    }
    if (!text().isEmpty()) {
        QFont f = font();
        f.setUnderline(look.underline);
        p.setFont(f);
        p.setPen(color(look.title));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
}

void CheckButton::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void CheckButton::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

void CheckButton::paintEvent(QPaintEvent*) {
    const CheckBoxLook look = checkBoxLook(isChecked(), hover_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    const int side = 16;
    const int left = (width() - side - 6 - textWidth) / 2;
    const QRectF box(left + 0.5, (height() - side) / 2 + 0.5, side - 1, side - 1);
    QPainterPath path;
    path.addRoundedRect(box, 3, 3);
    if (isChecked()) p.fillPath(path, color(look.box));
    else {
        p.fillPath(path, Qt::white);
        p.setPen(QPen(color(look.box), 1));
        p.drawPath(path);
    }
    if (look.mark.a > 0) {
        p.setPen(QPen(color(look.mark), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF o = box.topLeft();
        p.drawPolyline(QPolygonF({o + QPointF(4, 8), o + QPointF(7, 11), o + QPointF(12, 5)}));
    }
    p.setPen(color(look.title));
    p.drawText(QRect(left + side + 6, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

Key keyOf(int k) {
    switch (k) {
    case Qt::Key_Home: return Key::home;
    case Qt::Key_End: return Key::end;
    case Qt::Key_Up: return Key::up;
    case Qt::Key_Down: return Key::down;
    case Qt::Key_Left: return Key::left;
    case Qt::Key_Right: return Key::right;
    case Qt::Key_PageUp: return Key::pageUp;
    case Qt::Key_PageDown: return Key::pageDown;
    case Qt::Key_Return: return Key::returnKey;
    case Qt::Key_Enter: return Key::enter;
    case Qt::Key_Escape: return Key::escape;
    case Qt::Key_X: return Key::x;
    case Qt::Key_C: return Key::c;
    case Qt::Key_V: return Key::v;
    case Qt::Key_Z: return Key::z;
    case Qt::Key_A: return Key::a;
    default: return Key::other;
    }
}

bool applyEditKey(QLineEdit& edit, KeyAction action) {
    switch (action) {
    case KeyAction::cut: edit.cut(); return true;
    case KeyAction::copy: edit.copy(); return true;
    case KeyAction::paste: edit.paste(); return true;
    case KeyAction::undo: edit.undo(); return true;
    case KeyAction::redo: edit.redo(); return true;
    case KeyAction::selectAll: edit.selectAll(); return true;
    case KeyAction::moveToStart: edit.home(false); return true;
    case KeyAction::moveToEnd: edit.end(false); return true;
    default: return false;
    }
}

}  // namespace XQLogin::UI
