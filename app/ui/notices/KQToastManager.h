#pragma once
// Stand-in: least form of the desktop notice manager; it records each notice and hands it to an installed presenter.

#include <functional>
#include <mutex>
#include <vector>

#include "app/ui/notices/KQToolTipsDetail.h"

class KQToastManager {
public:
    static KQToastManager& sharedManager();
    void toastTooltips(const KQToolTipsDetail& detail);
    void setPresenter(std::function<void(const KQToolTipsDetail&)> presenter);
    std::vector<KQToolTipsDetail> shown() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<KQToolTipsDetail> shown_;
    std::function<void(const KQToolTipsDetail&)> presenter_;
};
