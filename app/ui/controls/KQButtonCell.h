#pragma once

#include <QColor>
#include <QPushButton>

// A button whose title changes colour while the mouse is over it or presses it.
class KQButtonCell : public QPushButton {
public:
    explicit KQButtonCell(const QString& title = {}, QWidget* parent = nullptr);
    QColor titleColor() const { return titleColor_; }
    QColor mouseOverTitleColor() const { return mouseOverTitleColor_; }
    void setTitleColor(const QColor& color);
    void setMouseOverTitleColor(const QColor& color);
    void setCurrentTitleColor(const QColor& color);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor titleColor_, mouseOverTitleColor_;
    bool inside_ = false;
};
