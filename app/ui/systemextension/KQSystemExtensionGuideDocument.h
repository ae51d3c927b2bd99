#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

class QLabel;
class QPushButton;

// The guide window that tells the user how to allow the file-access guard: a title, a
// description, a link to the installation guide and an OK button. Its texts and colours are
// plain values the tests read; the window only draws them.
class KQSystemExtensionGuideDocument : public QWidget {
public:
    static constexpr const char* kDocumentType = "KQSystemExtensionGuideDocumentType";
    struct Look {
        const char* titleKey = "alert_systemconfig_setting_title";
        const char* descriptionKey = "alert_systemconfig_setting_sub";
        const char* linkKey = "alert_systemconfig_setting_sub2";
        const char* confirmKey = "OK";
        uint32_t background = 0xFFFFFF;
        uint32_t titleColour = 0x202124;
        uint32_t descriptionColour = 0x71767A;
        uint32_t confirmBackground = 0x118DFF;
        int confirmCornerRadius = 6;
    };
    static Look look() { return {}; }

    KQSystemExtensionGuideDocument();

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* descLabel() const { return descLabel_; }
    QPushButton* confirmBtn() const { return confirmBtn_; }
    QPushButton* linkBtn() const { return linkBtn_; }

private:
    void openGuide();
    QLabel* titleLabel_ = nullptr;
    QLabel* descLabel_ = nullptr;
    QPushButton* confirmBtn_ = nullptr;
    QPushButton* linkBtn_ = nullptr;
};
