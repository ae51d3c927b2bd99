#pragma once

#include <functional>
#include <string>

#include "platform/foundation/Error.h"

// The state of the shared-folder migration's progress window: its texts, the bar and the
// percentage. The window (KQMigrateShareWindow) shows it; it is never saved or read.
class KQMigrateShareDocument {
public:
    static constexpr const char* kDocumentType = "KQShareMigrateDocumentType";
    static constexpr const char* kImageName = "icn_folder_update";
    static constexpr uint32_t kTitleColor = 0x222222;
    static constexpr uint32_t kTipColor = 0x434343;
    static constexpr int kTitleFontSize = 18;
    static constexpr int kTipFontSize = 12;
    static constexpr int kProgressFontSize = 18;

    static std::string windowNibName() { return "KQMigrateShareDocument"; }
    // The product name: the window's title.
    static std::string displayName();
    static std::string titleText();
    // The three lines of explanation, in order (the third is the "4" key).
    static std::string tipText(int line);

    double totalCount() const { return totalCount_; }
    double completeCount() const { return completeCount_; }
    // Ignored unless above 0.
    void setTotalCount(double count);
    void setCompleteCount(double count);
    // Refreshes the percentage when there is a total and the complete count is not negative.
    void updateMigrateProgress();

    double barMaximum() const { return barMaximum_; }
    double barValue() const { return barValue_; }
    const std::string& progressText() const { return progressText_; }

    // The window follows every change.
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

    // The document holds no data: both refuse (OSStatus domain, -4).
    bool dataOfType(const std::string& type, platform::Error* error) const;
    bool readFromData(const std::string& data, const std::string& type, platform::Error* error);
    static bool autosavesInPlace() { return true; }

private:
    void changed() const {
        if (changed_) changed_();
    }
    double totalCount_ = 0;
    double completeCount_ = 0;
    double barMaximum_ = 100;
    double barValue_ = 0;
    std::string progressText_;
    std::function<void()> changed_;
};
