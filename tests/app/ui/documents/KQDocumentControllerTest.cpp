#include <gtest/gtest.h>

#include "app/ui/documents/KQDocumentController.h"

namespace {

// A document that records what the controller asks of it.
class RecordingDocument : public KQDocument {
public:
    explicit RecordingDocument(std::vector<std::string>& log) : log_(log) {}
    void makeWindowControllers() override { log_.push_back(fileType() + " made"); }
    void showWindows() override { log_.push_back(fileType() + " shown"); }
    void close() override { log_.push_back(fileType() + " closed"); }
    void setToolbarIdentify(const std::string& page) override { log_.push_back(fileType() + " page " + page); }

private:
    std::vector<std::string>& log_;
};

class KQDocumentControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [type, className] : KQDocumentController::typeTable())
            KQDocumentController::registerDocumentClass(className, [this] { return std::make_shared<RecordingDocument>(log); });
    }
    void TearDown() override {
        KQDocumentController::closeAllDocuments();
    }
    std::vector<std::string> log;
};

}  // namespace

TEST_F(KQDocumentControllerTest, OneDocumentPerTypeBroughtForwardWhenOpen) {
    auto first = KQDocumentController::openDocumentWithType("KQFailedItemsDocumentType", true);
    auto second = KQDocumentController::openDocumentWithType("KQFailedItemsDocumentType", true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(log, (std::vector<std::string>{"KQFailedItemsDocumentType made", "KQFailedItemsDocumentType shown",
                                             "KQFailedItemsDocumentType shown"}));
    EXPECT_EQ(KQDocumentController::sharedDocumentController().documents().size(), 1u);
    EXPECT_FALSE(KQDocumentController::sharedDocumentController().defaultType());
}

TEST_F(KQDocumentControllerTest, PreferencesOpenOnTheSyncPageOnlyWhenNew) {
    auto made = KQDocumentController::openDocumentWithType("KQPreferenceDocumentType", false);
    log.clear();
    auto again = KQDocumentController::openDocumentWithType("KQPreferenceDocumentType", false);
    EXPECT_EQ(made, again);
    EXPECT_TRUE(log.empty());  // not shown, page kept
    KQDocumentController::closeAllDocuments();
    log.clear();
    KQDocumentController::openDocumentWithType("KQPreferenceDocumentType", true);
    EXPECT_EQ(log, (std::vector<std::string>{"KQPreferenceDocumentType made", "KQPreferenceDocumentType page syncSetting",
                                             "KQPreferenceDocumentType shown"}));
    log.clear();
    KQDocumentController::closeAllDocuments();
    KQDocumentController::openDocumentWithType("KQPreferenceDocumentType", false, true);
    EXPECT_EQ(log, (std::vector<std::string>{"KQPreferenceDocumentType closed", "KQPreferenceDocumentType made"}));
}

TEST_F(KQDocumentControllerTest, UnknownTypesFailAndBulkCloseKeepsTheException) {
    EXPECT_FALSE(KQDocumentController::openDocumentWithType("KQNoSuchDocumentType", true));
    // Listed but nobody registered its class: the same.
    KQDocumentController::registerDocumentClass("KQNewAlertDocument", {});
    EXPECT_FALSE(KQDocumentController::openDocumentWithType("KQNewAlertDocumentType", true));

    for (const char* type : {"KQNoPermissionDocumentType", "KQNoticeListDocumentType", "KQShareMigrateDocumentType"})
        ASSERT_TRUE(KQDocumentController::openDocumentWithType(type, false));
    KQDocumentController::closeAllDocumentsExcept(std::string("KQNoPermissionDocumentType"));
    auto left = KQDocumentController::sharedDocumentController().documents();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->fileType(), "KQNoPermissionDocumentType");

    // Asking for a type that is not open makes an unshown document.
    log.clear();
    auto popup = KQDocumentController::getDocumentByType("KQNoticePopupDocumentType");
    ASSERT_TRUE(popup);
    EXPECT_EQ(log, std::vector<std::string>{"KQNoticePopupDocumentType made"});
    EXPECT_EQ(KQDocumentController::getDocumentByType("KQNoticePopupDocumentType"), popup);
}
