/*
 * Declares the update popup, which holds one notice and one continuation and shares its click
 * methods between its own widgets and outside callers.
 */
#pragma once

#include <functional>
#include <optional>

#include "app/api/KQNoticeModel.h"
#include "app/ui/items/ClosingWindow.h"

class QLabel;
class QPushButton;

// Offers an update of this application: a hint, a link to the notice's details, Update and Later.
class KQNoticePopupDocument : public ClosingWindow {
public:
    static constexpr const char* kDocumentType = "KQNoticePopupDocumentType";

    KQNoticePopupDocument();
    void setUpdateNotice(const KQNoticeModel& notice);
    void reloadNotice(const std::optional<KQNoticeModel>& notice);
    void setCancelUpdateBlock(std::function<void()> block) { cancelUpdateBlock_ = std::move(block); }
    // The reference is valid only while the window lives, and the function is empty once the
    // detail window's cancel has run it.
    const std::function<void()>& cancelUpdateBlock() const { return cancelUpdateBlock_; }
    const std::optional<KQNoticeModel>& updateNotice() const { return updateNotice_; }
    void clickLink();
    void clickUpdateButton();
    void clickLaterButton();

    QLabel* hintLabel() const { return hint_; }
    QLabel* urlLabel() const { return url_; }
    QPushButton* updateButton() const { return update_; }
    // Null after a forced notice has been set, so callers must test it.
    QPushButton* laterButton() const { return later_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void runContinuation();
    // Empty until setUpdateNotice; clickLink does nothing before that.
    std::optional<KQNoticeModel> updateNotice_;
    // Optional, so it is tested before each call.
    std::function<void()> cancelUpdateBlock_;
    QLabel* hint_;
    QLabel* url_;
    QPushButton* update_;
    QPushButton* later_;
};

// Records a shown update popup for the once-a-day rule.
void recordShownUpdatePopup(const KQNoticeModel& notice);
