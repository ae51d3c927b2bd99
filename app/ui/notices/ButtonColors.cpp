/*
 * Styles buttons through style sheets and arranges message boxes so that the affirmative button
 * comes last. Each colour setter stores its value as a dynamic property on the button, then
 * restyle() rebuilds the whole sheet from all the stored properties. That is how separate calls
 * add up in any order, and why a style sheet set on the button by other means is replaced.
 */
#include "app/ui/notices/ButtonColors.h"

#include <QAbstractButton>
#include <QColor>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QVariant>

namespace {
void restyle(QAbstractButton* button) {
    QString style;
    const auto background = button->property("plexoBackground");
    if (background.isValid()) style += "background-color: " + background.value<QColor>().name() + "; border: none;";
    const auto border = button->property("plexoBorder");
    // Follows the background's "border: none" because the later declaration wins; an explicit
    // border therefore shows on a filled button too.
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
    // Stored as finished style text, for example "1px solid #2b7de9".
    button->setProperty("plexoBorder", QString("%1px solid %2").arg(width).arg(color.name()));
    restyle(button);
}

namespace {

// The application's style but for the button box's order.
class AffirmativeLastStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == QStyle::SH_DialogButtonLayout) return QDialogButtonBox::GnomeLayout;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

}  // namespace

void affirmativeLast(QMessageBox* box) {
    static auto* style = new AffirmativeLastStyle;  // lives until the process ends, as the application's style
    // setStyle() does not take ownership, so one shared style can serve every box.
    if (auto* buttons = box->findChild<QDialogButtonBox*>()) buttons->setStyle(style);
    // A message of a few lines rather than a narrow column of words.
    box->setStyleSheet(box->styleSheet() + " QLabel#qt_msgbox_informativelabel { min-width: 300px; }");
    // The affirmative button keeps the keyboard: Return answers it wherever it is drawn.
    if (box->defaultButton()) return;
    // Takes the first button with an accepting role; a default chosen by the caller has already
    // ended the function above.
    for (auto* button : box->buttons()) {
        const auto role = box->buttonRole(button);
        if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) {
            if (auto* push = qobject_cast<QPushButton*>(button)) box->setDefaultButton(push);
            return;
        }
    }
}
