#include "app/ui/controls/CheckButton.h"

#include <QPainter>

CheckButton::CheckButton(const QString& title, ImageLoader images, double extraPadding, QWidget* parent)
    : QCheckBox(title, parent), images_(std::move(images)), extraPadding_(extraPadding) {
    setTristate(true);
    setFocusPolicy(Qt::NoFocus);  // no focus ring
    setCursor(Qt::PointingHandCursor);
    connect(this, &QCheckBox::stateChanged, this, [this] { refreshImages(); });
    refreshImages();
}

QString CheckButton::imageNameForState(int state) const {
    switch (state) {
        case 1: return customIcon_.onImage;
        case 0: return customIcon_.offImage;
        case -1: return customIcon_.mixedImage;
        default: return {};
    }
}

int CheckButton::state() const {
    switch (checkState()) {
        case Qt::Checked: return 1;
        case Qt::PartiallyChecked: return -1;
        default: return 0;
    }
}

void CheckButton::setState(int state) {
    setCheckState(state == 1 ? Qt::Checked : state == -1 ? Qt::PartiallyChecked : Qt::Unchecked);
    refreshImages();
}

void CheckButton::nextCheckState() {
    // A click turns the box on or off; mixed is only ever set.
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void CheckButton::refreshImages() {
    const QString name = imageNameForState(state());
    if (name.isEmpty()) return;
    QImage picked = images_ ? images_(name) : QImage();
    if (picked.isNull()) return;
    if (extraPadding_ > 0) {
        QImage wide(picked.width() + static_cast<int>(extraPadding_), picked.height(), QImage::Format_ARGB32_Premultiplied);
        wide.fill(Qt::transparent);
        QPainter painter(&wide);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(0, 0, picked);
        painter.end();
        picked = wide;
    }
    setIcon(QIcon(QPixmap::fromImage(picked)));
    setIconSize(picked.size());
    setStyleSheet("QCheckBox::indicator{width:0;height:0;}");
}
