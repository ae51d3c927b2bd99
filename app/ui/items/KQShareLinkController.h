/*
 * Holds the inputs of one share link window and gives access to the widgets that show them. The
 * setters only store their values, so a caller sets the path, the mode and the result first and
 * then calls windowDidLoad, which reads them. The click methods are public, so an action can be
 * started without a real mouse click.
 */
#pragma once

#include <string>

#include "app/ui/items/ClosingWindow.h"
#include "platform/foundation/Value.h"

class QFont;
class QLabel;
class QLineEdit;
class QPushButton;

// The share link window of one item: the link, who may open it and what they may do, expiry and
// password state; open, copy, delete the link or go to its settings page.
class KQShareLinkController : public ClosingWindow {
public:
    static constexpr double kFileNameWidth = 424;
    // The %@ is a placeholder that has to be filled before the text can be opened as an address.
    static constexpr const char* kLinkManagePage = "%@/forward?cmd=shortcut&page=linkManage/";
    KQShareLinkController();
    void setPath(const std::string& path) { path_ = path; }
    void setIsManageLink(bool on) { isManageLink_ = on; }
    // The flag is kept beside the dictionary so that an empty result can be told from no result at
    // all.
    void setResult(const platform::Value::Dictionary& result) { result_ = result; hasResult_ = true; }
    // Fills the window from the inputs.
    void windowDidLoad();
    void loadShareLink();

    static std::string shareLinkTypeString(const std::string& type);
    static std::string shareLinkUserPermissionTypeString(const std::string& type);
    static std::string limitedLengthString(double width, const std::string& text, const QFont& font);

    void copyClicked();
    void deleteClicked();
    void settingsClicked();
    void clickGesture();

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* fileNameTextField() const { return fileName_; }
    QLineEdit* linkTextField() const { return link_; }
    QPushButton* linkCopyButton() const { return copy_; }
    QPushButton* deleteButton() const { return delete_; }
    QLabel* authorityTextField() const { return authority_; }
    QLabel* userPermisionTextField() const { return permission_; }
    QLabel* expirationTextField() const { return expiration_; }
    QLabel* passwordTextField() const { return password_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string path_;
    bool isManageLink_ = false;
    platform::Value::Dictionary result_;
    bool hasResult_ = false;
    // Unlike the two flags above, these pointers have no default value, so the constructor has to
    // assign them before an accessor reads one.
    QLabel* titleLabel_;
    QLabel* fileName_;
    QLineEdit* link_;
    QPushButton* copy_;
    QPushButton* delete_;
    QPushButton* settings_;
    QPushButton* close_;
    QLabel *authorityLabel_, *authority_, *permissionLabel_, *permission_, *expirationLabel_, *expiration_,
        *passwordLabel_, *password_, *downloadLabel_, *download_;
};
