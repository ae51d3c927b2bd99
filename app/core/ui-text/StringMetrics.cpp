#include "app/core/ui-text/StringMetrics.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QRectF>
#include <QString>

#include <limits>

namespace {

constexpr double kUnlimitedHeight = 1.0e6;

QFont fontFor(double size, const std::optional<std::string>& name) {
    QString family = QString::fromStdString(name.value_or(StringMetrics::kDefaultFontName));
    QFont font(family);
    font.setPointSizeF(size > 0 ? size : 1);
    // A family the system lacks falls back to its common sans font.
    if (QFontInfo(font).family().compare(family, Qt::CaseInsensitive) != 0) {
        font.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        font.setStyleHint(QFont::SansSerif);
    }
    return font;
}

QRectF measure(const std::string& text, double size, const std::optional<std::string>& name, double width) {
    QFontMetricsF metrics(fontFor(size, name));
    // Taller than any text a window shows (the layout works in fixed point, so no larger).
    QRectF bounds(0, 0, width, kUnlimitedHeight);
    return metrics.boundingRect(bounds, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                                QString::fromStdString(text));
}

}  // namespace

TextRect StringMetrics::getStringRect(const std::optional<std::string>& text, double fontSize,
                                      const std::optional<std::string>& fontName) {
    if (!text) return {};
    QRectF r = measure(*text, fontSize, fontName, kDefaultWidth);
    return {r.x(), r.y(), r.width(), r.height()};
}

double StringMetrics::getStringHeight(const std::optional<std::string>& text, double fontSize,
                                        const std::optional<std::string>& fontName, double maxWidth) {
    if (!text) return 0;
    return measure(*text, fontSize, fontName, maxWidth).height();
}
