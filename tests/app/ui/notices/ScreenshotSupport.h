#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QTextDocument>
#include <QWidget>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/notices/LocalizedFormat.h"
#include "tests/support/BundleResources.h"

namespace plexo::test {

// Windows look their texts up in the application bundle's string table, as in the application.
inline void useBundleStrings() { useBundleResources(); }

// build/screenshots/, beside the folder of the test programs.
inline std::filesystem::path screenshotDir() {
    const auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "screenshots";
    std::filesystem::create_directories(dir);
    return dir;
}

// A label that cuts its text on purpose (elided paths) says so with this property.
inline constexpr const char* kElidesByDesign = "elidesByDesign";

// What a person would see as unfinished in a drawn text: a placeholder left unfilled, a
// missing value, a string table key shown as it is.
inline std::string textFault(const std::string& text) {
    if (text.empty()) return {};
    for (const char* mark : {"%@", "%1$@", "%2$@", "%$@", "%d", "%ld", "%lld", "%s", "???"})
        if (text.find(mark) != std::string::npos) return "holds \"" + std::string(mark) + "\"";
    const std::string value = localizedText(text);
    if (value != text && !value.empty()) return "is the key of \"" + value + "\"";
    return {};
}

// Every visible text of the window that is unfinished or does not fit its control, one line each.
inline std::vector<std::string> drawnTextFaults(QWidget* window) {
    std::vector<std::string> faults;
    auto add = [&](const QWidget* w, const std::string& text, const std::string& what) {
        faults.push_back((w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString()) +
                         " \"" + text + "\" " + what);
    };
    for (auto* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->text().isEmpty()) continue;
        QString plain = label->text();
        const bool rich = Qt::mightBeRichText(plain);
        if (rich) {
            QTextDocument doc;
            doc.setHtml(plain);
            plain = doc.toPlainText();
        }
        if (auto fault = textFault(plain.toStdString()); !fault.empty()) add(label, plain.toStdString(), fault);
        if (label->property(kElidesByDesign).toBool() || rich) continue;
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height() + 2) add(label, plain.toStdString(), "is cut at the bottom");
        } else if (!plain.contains('\n') && label->fontMetrics().horizontalAdvance(plain) > room.width() + 1) {
            add(label, plain.toStdString(), "is cut at the side");
        }
    }
    for (auto* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(window) || button->text().isEmpty()) continue;
        const std::string text = button->text().toStdString();
        if (auto fault = textFault(text); !fault.empty()) add(button, text, fault);
        if (button->sizeHint().width() > button->width() + 1 && button->width() > 0) add(button, text, "is wider than its button");
    }
    for (auto* view : window->findChildren<QAbstractItemView*>()) {
        if (!view->isVisibleTo(window) || !view->model()) continue;
        const auto* model = view->model();
        for (int r = 0; r < model->rowCount(); ++r)
            for (int c = 0; c < model->columnCount(); ++c) {
                const std::string text = model->index(r, c).data().toString().toStdString();
                if (auto fault = textFault(text); !fault.empty()) add(view, text, fault);
            }
        for (int c = 0; c < model->columnCount(); ++c) {
            const std::string heading = model->headerData(c, Qt::Horizontal).toString().toStdString();
            if (auto fault = textFault(heading); !fault.empty()) add(view, heading, fault);
        }
    }
    return faults;
}

// Saves a picture of the window as <name>.png and answers whether it shows anything (more than
// one colour); a text the window draws unfinished or cut fails the test.
inline bool saveScreenshot(QWidget* window, const std::string& name) {
    const QImage image = window->grab().toImage();
    image.save(QString::fromStdString((screenshotDir() / (name + ".png")).string()));
    for (const auto& fault : drawnTextFaults(window)) ADD_FAILURE() << name << ": " << fault;
    if (image.isNull()) return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (image.pixel(x, y) != first) return true;
    return false;
}

}  // namespace plexo::test
