#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// An image with the name it was loaded by, as the windows pass images around.
struct KQNamedImage {
    QImage image;
    QString name;
};

class KQImageAdditions {
public:
    // The image drawn into the whole new size (each axis scaled on its own); the name moves to
    // the new image. The same image when its size is zero or already the size asked for.
    static KQNamedImage scalingToSize(KQNamedImage& image, const QSize& size);
};
