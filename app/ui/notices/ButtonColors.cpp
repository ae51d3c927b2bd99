#include "app/ui/notices/ButtonColors.h"

#include <QAbstractButton>
#include <QColor>
#include <QVariant>

namespace {
void restyle(QAbstractButton* button) {
    QString style;
    const auto background = button->property("plexoBackground");
    if (background.isValid()) style += "background-color: " + background.value<QColor>().name() + "; border: none;";
    const auto border = button->property("plexoBorder");
    if (border.isValid()) style += "border: " + border.toString() + ";";
    const auto title = button->property("plexoTitle");
    if (title.isValid()) style += "color: " + title.value<QColor>().name() + ";";
    const auto radius = button->property("plexoRadius");
    if (radius.isValid()) style += "border-radius: " + QString::number(radius.toInt()) + "px; padding: 6px 18px;";
    button->setStyleSheet("QAbstractButton {" + style + "}");
}
}  // namespace

void setBackgroudColor(QAbstractButton* button, const QColor& color) {
    button->setProperty("plexoBackground", color);
    restyle(button);
}

void setTitleColor(QAbstractButton* button, const QColor& color) {
    button->setProperty("plexoTitle", color);
    restyle(button);
}

void setCornerRadius(QAbstractButton* button, int radius) {
    button->setProperty("plexoRadius", radius);
    restyle(button);
}

void setBorder(QAbstractButton* button, int width, const QColor& color) {
    button->setProperty("plexoBorder", QString("%1px solid %2").arg(width).arg(color.name()));
    restyle(button);
}
