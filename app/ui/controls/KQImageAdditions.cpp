/*
 * Redraws a named image at a new pixel size and hands its name over to the result.
 */
#include "app/ui/controls/KQImageAdditions.h"

#include <QPainter>

KQNamedImage KQImageAdditions::scalingToSize(KQNamedImage& image, const QSize& size) {
    if (image.image.isNull() || image.image.size().isEmpty() || image.image.size() == size) return image;
    // A new QImage holds undefined pixels, so it is cleared before the source is blended over it.
    QImage scaled(size, QImage::Format_ARGB32_Premultiplied);
    scaled.fill(Qt::transparent);
    {
        QPainter painter(&scaled);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(0, 0), size), image.image);
    }
    // The inner block has ended the painter by now, so the finished image can be shared.
    KQNamedImage out{scaled, image.name};
    image.name.clear();
    return out;
}
