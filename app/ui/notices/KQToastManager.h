#pragma once
// Stand-in: least form of the desktop notice manager; it records each notice and hands it to an installed presenter.

#include <functional>
#include <mutex>
#include <vector>

#include "app/core/KQJobInfo.h"
#include "app/ui/notices/KQToolTipsDetail.h"

class KQToastManager {
public:
    static KQToastManager& sharedManager();
    void toastTooltips(const KQToolTipsDetail& detail);
    // A server change the controller took in (the change detail may be none); recorded here,
    // the upload and lock notices it may become are not built yet.
    void toastUserNotification(const KQServerUpdateInfo& info, const void* serverChange);
    std::vector<KQServerUpdateInfo> serverNotices() const;
    void setPresenter(std::function<void(const KQToolTipsDetail&)> presenter);
    std::vector<KQToolTipsDetail> shown() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<KQToolTipsDetail> shown_;
    std::vector<KQServerUpdateInfo> serverNotices_;
    std::function<void(const KQToolTipsDetail&)> presenter_;
};
