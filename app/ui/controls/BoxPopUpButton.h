#pragma once

#include <QComboBox>

// A pop-up button drawn as a flat box with its own arrow.
class BoxPopUpButton : public QComboBox {
public:
    explicit BoxPopUpButton(QWidget* parent = nullptr) : QComboBox(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};
