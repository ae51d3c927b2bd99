#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/KQNoticeModel.h"
#include "app/ui/items/ClosingWindow.h"

class QProgressBar;
class QPushButton;
class QWidget;
namespace platform::web {
class QtWebView;
class NavigationDelegate;
}

// One notice's web page; for an update notice the buttons to install it now or later.
class KQNoticeDetailDocument : public ClosingWindow {
public:
    static constexpr const char* kDocumentType = "KQNoticeDetailDocumentType";
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 500;

    // Shows the notice in the open detail window or a new one beside `from`; marks it read.
    static KQNoticeDetailDocument* showNotice(const KQNoticeModel& notice, QWidget* from, bool updateEnable);
    // A page may load only from the notice host.
    static bool isNoticePage(const std::string& url);

    KQNoticeDetailDocument();
    ~KQNoticeDetailDocument() override;
    void loadDetailUrl(const std::string& url);
    void updateButtonClicked();
    void laterButtonClicked();
    void setCancelUpdateBlock(std::function<void()> block) { cancelUpdateBlock_ = std::move(block); }
    const std::optional<KQNoticeModel>& updateNotice() const { return updateNotice_; }
    const std::string& requestUrl() const { return requestUrl_; }
    QPushButton* updateButton() const { return updateButton_; }
    QPushButton* laterButton() const { return laterButton_; }
    QProgressBar* progressView() const { return progress_; }
    platform::web::QtWebView* webView() const { return web_.get(); }
    // A link the page followed, handed to the browser.
    static void openOutside(const std::string& url);

private:
    friend class NoticePagePolicy;
    void showUpdateBar(bool on);
    std::shared_ptr<platform::web::QtWebView> web_;
    std::shared_ptr<platform::web::NavigationDelegate> policy_;
    QProgressBar* progress_;
    QWidget* bottomView_;
    QPushButton* updateButton_;
    QPushButton* laterButton_;
    bool laterRemoved_ = false;
    std::string requestUrl_;
    std::optional<KQNoticeModel> updateNotice_;
    std::function<void()> cancelUpdateBlock_;
};
