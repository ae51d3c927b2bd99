/*
 * Scales a picture to the text height of a font and gives the result as a rectangle for painting
 * or as an HTML image tag. Both use sizeFor, so they agree in size, except that the tag rounds to
 * whole pixels.
 */
#include "app/ui/menu/InlineImage.h"

#include <QBuffer>
#include <QFontMetricsF>

QSizeF InlineImage::sizeFor(const QImage& image, const QFont& font) {
    if (image.isNull() || image.height() == 0) return {};
    const QFontMetricsF metrics(font);
    const double height = metrics.capHeight() + metrics.descent();
    // The width keeps the picture's proportions: 40 x 20 pixels at a text height of 12 become 24 x
    // 12.
    return {height * image.width() / image.height(), height};
}

QRectF InlineImage::rectOnLine(const QImage& image, const QFont& font, double x, double lineTop) {
    const QFontMetricsF metrics(font);
    const QSizeF size = sizeFor(image, font);
    // Centred on the line box (ascent + descent).
    const double top = lineTop + (metrics.ascent() + metrics.descent() - size.height()) / 2.0;
    return {QPointF(x, top), size};
}

QString InlineImage::html(const QImage& image, const QFont& font) {
    const QSizeF size = sizeFor(image, font);
    if (size.isEmpty()) return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString("<img src=\"data:image/png;base64,%1\" width=\"%2\" height=\"%3\" style=\"vertical-align: middle\">")
        .arg(QString::fromLatin1(png.toBase64()))
        .arg(qRound(size.width()))
        .arg(qRound(size.height()));
}
