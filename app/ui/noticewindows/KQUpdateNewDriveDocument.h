/*
 * Declares the window that offers the newer drive application; its two flags record whether the
 * continuation has run and whether an update was started, and closeEvent reads both.
 */
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/api/KQNoticeModel.h"
#include "app/ui/items/ClosingWindow.h"

class QLabel;
class QPushButton;

// Offers the move to the maker's newer drive application: Skip or Update now.
class KQUpdateNewDriveDocument : public ClosingWindow {
public:
    static constexpr const char* kDocumentType = "KQUpdateNewDriveDocumentType";
    // The rich text of guide text 4 writes the same colour out as #ff4a55, so the two have to
    // change together.
    static constexpr uint32_t kHighlightColour = 0xff4a55;
    struct LanguageLook {
        // In pixels, as it goes into a px style.
        int titleFontSize;
        int colouredCharacters;
    };
    static LanguageLook lookForLanguage(const std::string& language);
    // Guide text 4 and how many of its first characters are coloured.
    static std::pair<std::string, int> guideText4(const std::string& language);

    KQUpdateNewDriveDocument();
    void setUpdateNotice(const KQNoticeModel& notice);
    void setCancelUpdateBlock(std::function<void()> block) { cancelUpdateBlock_ = std::move(block); }
    void clickSkipButton();
    void clickUpdateButton();

    QLabel* titleLabel() const { return title_; }
    QLabel* subTitleLabel() const { return subTitle_; }
    QLabel* guideLabel4() const { return guide4_; }
    QPushButton* skipButton() const { return skip_; }
    QPushButton* updateButton() const { return update_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Empty until setUpdateNotice.
    std::optional<KQNoticeModel> updateNotice_;
    std::function<void()> cancelUpdateBlock_;
    // Not reset anywhere in this class, so one window serves one decision.
    bool continued_ = false;
    bool updateStarted_ = false;
    QLabel* title_;
    QLabel* subTitle_;
    QLabel* guide4_;
    // Hidden but kept for a forced notice.
    QPushButton* skip_;
    QPushButton* update_;
};
