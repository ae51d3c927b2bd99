#pragma once

#include <string>

#include "app/ui/items/ClosingWindow.h"

class QLabel;
class QPushButton;

// The conditional-access window: the service refused this client's address; retry, or sign in
// with another account.
class KQNoPermissionDocument : public ClosingWindow {
public:
    static constexpr const char* kDocumentType = "KQNoPermissionDocumentType";
    static constexpr const char* kGetUserConfigNotification = "KQGetUserConfigNotification";
    static constexpr const char* kLoginWithAnotherAccountNotification = "KQLoginWithAnotherAccountNotification";

    KQNoPermissionDocument();
    // The description with the address, trimmed of spaces.
    void setIp(const std::string& ip);
    static std::string descriptionText(const std::string& ip);
    void retry();
    void gestureHandlerMethod();

    QLabel* txtTitle() const { return txtTitle_; }
    QLabel* txtDes() const { return txtDes_; }
    QPushButton* btnRetry() const { return btnRetry_; }
    QLabel* txtLogin() const { return txtLogin_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void configLanguage();
    QLabel* txtTitle_;
    QLabel* txtDes_;
    QPushButton* btnRetry_;
    QLabel* txtLogin_;
};
