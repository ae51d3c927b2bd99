#pragma once

#include <QFont>
#include <QImage>
#include <QRectF>

#include "app/ui/controls/KQImageAdditions.h"

// An image placed inline in a line of text: no taller than the font's size plus 4 points, and
// centred on the line.
class KQCenterImageAttachmentCell {
public:
    static KQCenterImageAttachmentCell cellWithImage(KQNamedImage image, const QFont& font);
    const KQNamedImage& image() const { return image_; }
    // The image's frame in a line fragment: the standard frame with its y moved to centre it.
    static QRectF cellFrameForLine(double lineFragmentHeight, const QRectF& standardFrame);

private:
    KQNamedImage image_;
};

// The attributed-string addition: a text holding one inline image, as the menu's status row
// shows its badge. Here the text is HTML (for rich-text labels) with the image embedded.
class KQAttributedStringAdditions {
public:
    static KQCenterImageAttachmentCell initWithImage(const KQNamedImage& image, const QFont& font) {
        return KQCenterImageAttachmentCell::cellWithImage(image, font);
    }
    // "<img …>" of the cell's image, its vertical offset applied.
    static QString html(const KQCenterImageAttachmentCell& cell, double lineHeight);
};
