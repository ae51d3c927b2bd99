/*
 * Supplies tray pictures by name, taking a readable PNG from the resources directory first and
 * falling back to a vector drawing made on the spot. The set of drawable names decides whether a
 * drawing is attempted, and one long chain of name comparisons picks its shapes. Most shapes are
 * given as fractions of a rectangle or of the picture size, so a drawing scales to any requested
 * size. The small mark helpers set their own pens on the painter they are handed, so they have to
 * run after the cloud or disc they sit on.
 */
#include "app/ui/menu/TrayImages.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>
#include <set>

#include "platform/foundation/Localization.h"

namespace {

const QColor kBlue(0x2b, 0x7d, 0xe9);
const QColor kGreen(0x2f, 0xa8, 0x6a);
const QColor kRed(0xe5, 0x48, 0x4d);
const QColor kOrange(0xf0, 0x95, 0x2a);
const QColor kGrey(0x7c, 0x83, 0x8d);

// Must stay in step with the branches in draw(): a name listed here without a branch there gives a
// fully transparent picture, and a branch whose name is not listed is never reached through
// image(). The set is built once, on first use.
const std::set<std::string>& drawnNames() {
    static const std::set<std::string> names = [] {
        std::set<std::string> n = {"status_login", "logout", "sync processing_1", "sync processing_2", "sync complete",
                                   "sync failure", "sync pause", "sync_networkError", "ic_complete", "ic_error",
                                   "ic_cloud", "ic_networkError", "ic_pause", "badge_new"};
        for (int i = 1; i <= 42; ++i) {
            // The two-digit padding is part of the name: frame 7 is "apngframe07", and
            // "apngframe7" is not known.
            char name[32];
            std::snprintf(name, sizeof name, "apngframe%02d", i);
            n.insert(name);
        }
        return n;
    }();
    return names;
}

QString resourceFile(const std::string& name) {
    auto path = platform::Localization::main().resourcesDirectory() / (name + ".png");
    return QString::fromStdString(path.string());
}

// A cloud filling the rectangle: a wide rounded base under a large and a small puff.
QPainterPath cloud(const QRectF& r) {
    QPainterPath p;
    p.setFillRule(Qt::WindingFill);  // the parts merge into one outline
    const double w = r.width(), h = r.height();
    p.addRoundedRect(QRectF(r.left() + w * 0.06, r.top() + h * 0.50, w * 0.88, h * 0.34), h * 0.17, h * 0.17);
    // Both radii come from the width, so the puffs stay circular even if the rectangle is not
    // square.
    p.addEllipse(QPointF(r.left() + w * 0.58, r.top() + h * 0.46), w * 0.26, w * 0.26);
    p.addEllipse(QPointF(r.left() + w * 0.32, r.top() + h * 0.58), w * 0.18, w * 0.18);
    return p.simplified();
}

void check(QPainter& p, const QRectF& r, double width) {
    QPen pen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(r.left() + r.width() * 0.22, r.top() + r.height() * 0.52);
    path.lineTo(r.left() + r.width() * 0.42, r.top() + r.height() * 0.70);
    path.lineTo(r.left() + r.width() * 0.76, r.top() + r.height() * 0.32);
    p.drawPath(path);
}

void exclamation(QPainter& p, const QRectF& r, double width) {
    p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap));
    const double x = r.center().x();
    p.drawLine(QPointF(x, r.top() + r.height() * 0.26), QPointF(x, r.top() + r.height() * 0.56));
    // With a round cap a single point is painted as a dot as wide as the pen, which makes the
    // mark's lower part.
    p.drawPoint(QPointF(x, r.top() + r.height() * 0.74));
}

void pauseBars(QPainter& p, const QRectF& r, double width) {
    p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap));
    const double top = r.top() + r.height() * 0.32, bottom = r.top() + r.height() * 0.68;
    // The bars' centre lines lie 1.8 pen widths apart, which leaves a gap of 0.8 widths between
    // their edges.
    p.drawLine(QPointF(r.center().x() - width * 0.9, top), QPointF(r.center().x() - width * 0.9, bottom));
    p.drawLine(QPointF(r.center().x() + width * 0.9, top), QPointF(r.center().x() + width * 0.9, bottom));
}

void cross(QPainter& p, const QRectF& r, double width) {
    p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap));
    const double d = r.width() * 0.14;
    const QPointF c = r.center();
    p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
    p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
}

// Two arrows chasing each other round the centre, turned by `angle` degrees.
void arrows(QPainter& p, const QPointF& c, double radius, double width, double angle) {
    // The move and turn below change the painter's coordinates; the matching restore() keeps them
    // from affecting whatever is drawn next.
    p.save();
    p.translate(c);
    p.rotate(angle);
    QPen pen(Qt::white, width, Qt::SolidLine, Qt::FlatCap);
    for (int half = 0; half < 2; ++half) {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF box(-radius, -radius, radius * 2, radius * 2);
        // Qt measures arcs in sixteenths of a degree. The two arcs run from 20 to 140 and from 200
        // to 320 degrees, leaving gaps of 60 degrees for the heads.
        p.drawArc(box, (half * 180 + 20) * 16, 120 * 16);
        // Arrow head at the arc's end (140 degrees, counter-clockwise from three o'clock).
        const double a = (half * 180 + 140) * M_PI / 180.0;
        // The sine is negated because angles run counter-clockwise while y grows downwards on the
        // image.
        const QPointF tip(radius * std::cos(a), -radius * std::sin(a));
        const QPointF along(-std::sin(a), -std::cos(a));  // the arc's direction there
        const QPointF out(std::cos(a), -std::sin(a));
        QPolygonF head;
        // A triangle whose point lies 1.6 widths ahead of the arc's end and whose base is 2.8
        // widths across, so it stands out from the line on both sides.
        head << tip + along * (width * 1.6) << tip + out * (width * 1.4) << tip - out * (width * 1.4);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPolygon(head);
    }
    p.restore();
}

QImage draw(const std::string& name, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it has to be cleared before shapes are blended
    // onto it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all(0, 0, size, size);
    const double stroke = size * 0.085;

    auto statusCloud = [&](const QColor& colour) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(cloud(all));
    };
    // The mark on a status cloud sits in its body.
    const QRectF body(size * 0.27, size * 0.34, size * 0.5, size * 0.5);
    auto disc = [&](const QColor& colour) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(all.adjusted(size * 0.04, size * 0.04, -size * 0.04, -size * 0.04));
    };

    if (name == "status_login") {
        statusCloud(kBlue);
    } else if (name == "logout") {
        // The outline is centred on the path, so half of it, 0.03 of the size, falls outside; the
        // 0.04 inset below keeps that within the picture.
        p.setPen(QPen(kGrey, size * 0.06));
        p.setBrush(QColor(0xe4, 0xe7, 0xeb));
        p.drawPath(cloud(all.adjusted(size * 0.04, size * 0.04, -size * 0.04, -size * 0.04)));
    } else if (name == "sync processing_1" || name == "sync processing_2") {
        statusCloud(kBlue);
        // The pair of arrows looks the same after half a turn, so 0 and 90 degrees are evenly
        // spaced poses and alternating the two pictures reads as rotation.
        arrows(p, body.center(), size * 0.16, size * 0.075, name == "sync processing_1" ? 0 : 90);
    } else if (name == "sync complete") {
        statusCloud(kBlue);
        check(p, body, stroke);
    } else if (name == "sync failure") {
        statusCloud(kRed);
        exclamation(p, body, stroke);
    } else if (name == "sync pause") {
        statusCloud(kGrey);
        pauseBars(p, body, stroke * 0.9);
    } else if (name == "sync_networkError") {
        statusCloud(kOrange);
        cross(p, body, stroke);
    } else if (name == "ic_complete") {
        disc(kGreen);
        check(p, all, size * 0.1);
    } else if (name == "ic_error") {
        disc(kRed);
        exclamation(p, all, size * 0.1);
    } else if (name == "ic_pause") {
        disc(kGrey);
        pauseBars(p, all, size * 0.09);
    } else if (name == "ic_cloud" || name == "ic_networkError") {
        disc(name == "ic_cloud" ? kBlue : kOrange);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(cloud(QRectF(size * 0.2, size * 0.16, size * 0.6, size * 0.6)));
        if (name == "ic_networkError") {
            p.setPen(QPen(kOrange, size * 0.07, Qt::SolidLine, Qt::RoundCap));
            // The stroke has the disc's own colour, so it looks like a cut through the white
            // cloud.
            p.drawLine(QPointF(size * 0.36, size * 0.40), QPointF(size * 0.64, size * 0.66));
        }
    } else if (name.rfind("apngframe", 0) == 0) {
        // Skips the nine letters of "apngframe"; the leading zero does no harm, as "07" is read as
        // 7.
        const int frame = std::atoi(name.c_str() + 9);
        const QRectF ring = all.adjusted(size * 0.12, size * 0.12, -size * 0.12, -size * 0.12);
        // No brush has been set on this fresh painter, so the ellipse is only a pale track and its
        // middle stays transparent.
        p.setPen(QPen(QColor(0xd5, 0xe4, 0xfa), size * 0.11));
        p.drawEllipse(ring);
        p.setPen(QPen(kBlue, size * 0.11, Qt::SolidLine, Qt::RoundCap));
        // Frame 1 starts at 90 degrees, twelve o'clock, and later frames start further clockwise:
        // frame 2 at 90 - 8 = 82, frame 42 at 90 - 351 = -261. One more step closes the circle, so
        // the animation loops without a jump. The negative span draws the 110 degree arc clockwise
        // from there.
        const int start = 90 - static_cast<int>((frame - 1) * 360.0 / 42.0);
        p.drawArc(ring, start * 16, -110 * 16);
    } else if (name == "badge_new") {
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(all.adjusted(size * 0.1, size * 0.1, -size * 0.1, -size * 0.1));
    }
    return image;
}

}  // namespace

bool TrayImages::exists(const std::string& name) {
    return drawnNames().count(name) || QFile::exists(resourceFile(name));
}

QImage TrayImages::image(const std::string& name, int size) {
    QImage supplied(resourceFile(name));
    // A supplied picture is returned in its own dimensions; `size` applies to drawings only. A
    // file that is absent or cannot be decoded loads as a null image and falls through to the
    // drawing.
    if (!supplied.isNull()) return supplied;
    if (!drawnNames().count(name)) return {};
    return draw(name, size);
}
