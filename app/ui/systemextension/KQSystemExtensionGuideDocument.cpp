/*
 * Builds a small fixed-width window from the values in look() and wires its two buttons. The link
 * opens the guide address in the system's handler and then closes the window; the confirm button
 * only closes it.
 */
#include "app/ui/systemextension/KQSystemExtensionGuideDocument.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/KQCommonDef.h"
#include "platform/foundation/Localization.h"
#include "platform/system/Workspace.h"

namespace {
QString localized(const char* key) { return QString::fromStdString(platform::Localization::main().localizedString(key)); }
// Pads to six digits, since a colour with leading zeros would otherwise give a shorter, different
// string: 0x00FF00 becomes "#00ff00", not "#ff00".
QString hex(uint32_t colour) { return QString("#%1").arg(colour, 6, 16, QLatin1Char('0')); }
}  // namespace

KQSystemExtensionGuideDocument::KQSystemExtensionGuideDocument() {
    const Look l = look();
    setObjectName("systemExtensionGuide");
    // CustomizeWindowHint turns off the default title-bar buttons, so only the close button is
    // asked for.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    // A QWidget subclass needs this attribute to paint a style sheet background. The selector by
    // object name below keeps that background from reaching the child widgets.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QString("#systemExtensionGuide { background-color: %1; }").arg(hex(l.background)));
    // With the width fixed, the wrapped labels grow downwards when a translation is longer.
    setFixedWidth(420);

    titleLabel_ = new QLabel(localized(l.titleKey));
    titleLabel_->setObjectName("titleLabel");
    titleLabel_->setWordWrap(true);
    titleLabel_->setStyleSheet(QString("color: %1; font-size: 16px; font-weight: bold;").arg(hex(l.titleColour)));
    descLabel_ = new QLabel(localized(l.descriptionKey));
    descLabel_->setObjectName("descLabel");
    descLabel_->setWordWrap(true);
    descLabel_->setStyleSheet(QString("color: %1; font-size: 13px;").arg(hex(l.descriptionColour)));
    linkBtn_ = new QPushButton(localized(l.linkKey));
    linkBtn_->setObjectName("linkBtn");
    linkBtn_->setFlat(true);
    linkBtn_->setCursor(Qt::PointingHandCursor);
    // The link borrows the confirm button's background colour as its text colour, so changing that
    // value recolours both.
    linkBtn_->setStyleSheet(QString("color: %1; text-decoration: underline; border: none; text-align: left;")
                                .arg(hex(l.confirmBackground)));
    confirmBtn_ = new QPushButton(localized(l.confirmKey));
    confirmBtn_->setObjectName("confirmBtn");
    confirmBtn_->setMinimumSize(96, 32);
    confirmBtn_->setStyleSheet(QString("background-color: %1; color: #ffffff; border-radius: %2px; border: none;")
                                   .arg(hex(l.confirmBackground))
                                   .arg(l.confirmCornerRadius));

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(confirmBtn_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 20);
    layout->setSpacing(12);
    layout->addWidget(titleLabel_);
    layout->addWidget(descLabel_);
    layout->addWidget(linkBtn_, 0, Qt::AlignLeft);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    connect(linkBtn_, &QPushButton::clicked, this, [this] { openGuide(); });
    connect(confirmBtn_, &QPushButton::clicked, this, [this] { close(); });
}

// The address depends on the system language. The result of openURL is not looked at, so the
// window closes either way.
void KQSystemExtensionGuideDocument::openGuide() {
    platform::Workspace::openURL(KQCommonDef::getUrlSystemSettingByOSLanguage());
    close();
}
