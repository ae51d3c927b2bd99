#pragma once

#include <QCheckBox>
#include <QPushButton>

#include "XQLogin/UI/LoginControlRules.h"

class QLineEdit;

namespace XQLogin::UI {

QColor color(Rgb rgb);

// A push button drawn from a flat style: fill, border and title follow hover, press and
// disabled, and a spinner replaces the title while loading.
class FlatButton : public QPushButton {
public:
    FlatButton(FlatButtonStyle style, QWidget* parent = nullptr);
    void setLoading(bool loading);
    bool isLoading() const { return loading_; }
    ButtonState state() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void timerEvent(QTimerEvent*) override;

private:
    FlatButtonStyle style_;
    bool hover_ = false;
    bool loading_ = false;
    int spinnerTimer_ = 0;
    int spinnerAngle_ = 0;
};

// The keep-signed-in box drawn from the check box look.
class CheckButton : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool hover_ = false;
};

// The rule table's key for a Qt key.
Key keyOf(int qtKey);
// Applies the edit keys of the rule table to a line edit; answers whether the key was used.
bool applyEditKey(QLineEdit& edit, KeyAction action);

}  // namespace XQLogin::UI
