/*
 * Adds a settable extra width to the size hint of a push button.
 */
#pragma once

#include <QPushButton>

// A button whose natural width is the standard one plus horizontalPadding.
class NSButtonCustom : public QPushButton {
public:
    explicit NSButtonCustom(const QString& title = {}, QWidget* parent = nullptr) : QPushButton(title, parent) {}
    double horizontalPadding() const { return horizontalPadding_; }
    void setHorizontalPadding(double padding) {
        horizontalPadding_ = padding;
        // Tells the layout to ask for the size hint again; without it the button would keep its
        // old width.
        updateGeometry();
    }
    QSize sizeHint() const override {
        QSize s = QPushButton::sizeHint();
        // The fraction is dropped: a padding of 7.9 adds 7 pixels.
        return {s.width() + static_cast<int>(horizontalPadding_), s.height()};
    }

private:
    double horizontalPadding_ = 0;
};
