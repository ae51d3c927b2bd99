#pragma once

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>

// A picture set inline in a line of text, centred on the font's line and as tall as the
// font's capital letters with their descent (the unread marker after "Notice", icons in the
// preferences' texts).
class InlineImage {
public:
    // The picture's size on a line of that font.
    static QSizeF sizeFor(const QImage& image, const QFont& font);
    // Where the picture goes on a line whose top is at `lineTop`, starting at x.
    static QRectF rectOnLine(const QImage& image, const QFont& font, double x, double lineTop);
    // Rich text holding the picture inline (for labels that show rich text).
    static QString html(const QImage& image, const QFont& font);
};
