#pragma once

#include <functional>

#include <QCheckBox>
#include <QImage>
#include <QString>

// A tri-state check box drawn with the application's own images, one per state; the images
// are widened by extraPadding so the title keeps that distance from the box.
class CheckButton : public QCheckBox {
public:
    struct CustomIcon {
        QString onImage = "check_box_sel";
        QString offImage = "check_box";
        QString mixedImage = "check_box_dash";
    };
    // Finds a named image of the application (none: the standard box is drawn).
    using ImageLoader = std::function<QImage(const QString& name)>;

    explicit CheckButton(const QString& title = {}, ImageLoader images = {}, double extraPadding = 4,
                         QWidget* parent = nullptr);
    double extraPadding() const { return extraPadding_; }
    const CustomIcon& customIcon() const { return customIcon_; }
    // The image name of a state (1 on, 0 off, -1 mixed); empty for any other.
    QString imageNameForState(int state) const;
    void setState(int state);
    int state() const;

protected:
    void nextCheckState() override;

private:
    void refreshImages();
    ImageLoader images_;
    double extraPadding_;
    CustomIcon customIcon_;
};
