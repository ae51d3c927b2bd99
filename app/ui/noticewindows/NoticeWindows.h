#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/ui/notices/KQNoticeManager.h"

// The notice windows as the notice manager sees them; what the shell does (pause for a
// mandatory update, stop sync, open the updater) comes in as blocks.
class NoticeWindowsPresenter : public KQNoticeManager::Presenter {
public:
    std::function<void()> forceUpdateState;
    std::function<void()> stopSyncBlock;
    std::function<void(const std::string&, const std::string&)> updaterOpener;
    std::function<bool()> updaterOpenCheck;
    std::function<void()> activate;

    void showNoticeDetail(const KQNoticeModel& notice) override;
    void openUpdatePopup(const std::string& documentType, const KQNoticeModel& notice,
                         std::function<void()> cancelUpdateBlock) override;
    void updateForceUpdateState() override;
    void refreshNoticeWindows(const std::vector<KQNoticeModel>& list,
                              const std::optional<KQNoticeModel>& latestUpdateNotice) override;
    bool isUpdaterOpen() override;
    void openUpdater(const std::string& downloadLink, const std::string& backupLink) override;
    void stopSync() override;
};

// Registers the notice windows' document classes with the document controller.
void registerNoticeWindows();
