/*
 * Fits an image into a line of text and writes it out as an HTML image tag. cellWithImage limits
 * the height, cellFrameForLine works out the vertical offset, and html joins that offset with the
 * image data.
 */
#include "app/ui/controls/KQCenterImageAttachmentCell.h"

#include <QBuffer>

KQCenterImageAttachmentCell KQCenterImageAttachmentCell::cellWithImage(KQNamedImage image, const QFont& font) {
    const double limit = font.pointSizeF() + 4;
    const QSize size = image.image.size();
    KQCenterImageAttachmentCell cell;
    if (size.height() > limit) {
        // The width follows the height's scale: with a 13 point font the limit is 17, so a 34 by
        // 34 image becomes 17 by 17.
        const int width = static_cast<int>(size.width() * limit / size.height());
        cell.image_ = KQImageAdditions::scalingToSize(image, QSize(width, static_cast<int>(limit)));
    } else {
        cell.image_ = image;
    }
    return cell;
}

QRectF KQCenterImageAttachmentCell::cellFrameForLine(double lineFragmentHeight, const QRectF& frame) {
    QRectF out = frame;
    // With a line height of 20 and a frame from 0 to 16, the top becomes (16 - 16) * 0.5 - 2.5 =
    // -2.5.
    out.moveTop(((lineFragmentHeight - 4) - frame.bottom()) * 0.5 - 2.5);
    return out;
}

QString KQAttributedStringAdditions::html(const KQCenterImageAttachmentCell& cell, double lineHeight) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    cell.image().image.save(&buffer, "PNG");
    const QRectF frame = KQCenterImageAttachmentCell::cellFrameForLine(
        lineHeight, QRectF(QPointF(0, 0), QSizeF(cell.image().image.size())));
    return QString("<img style='vertical-align:%1px' src='data:image/png;base64,%2'>")
        .arg(frame.top(), 0, 'f', 1)
        .arg(QString::fromLatin1(png.toBase64()));
}
