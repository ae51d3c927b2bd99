#pragma once

#include <map>
#include <memory>

#include <QWidget>

#include "app/ui/preferences/KQPreferenceDocument.h"

class KQDriveInfoView;
class KQFAQView;
class KQSetSelectView;
class KQSyncSettingView;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

// The preferences window: the side list on the left and one page to its right (general, sync
// settings, notifications, information, help). It draws the document and forwards clicks.
class KQPreferenceWindow : public QWidget {
public:
    explicit KQPreferenceWindow(KQPreferenceDocument& document);
    // Makes this window the one preference documents show (the composition root calls it).
    static void install();

    // What the document asks of its window (through a handle that outlives no widget).
    void showWindow();
    // Closes for good; the widget goes once its events are done.
    void closeWindow();
    void showAlert(KQPreferenceDocument::Alert alert, std::function<void(int)> done);
    void setSwitch(int tag, bool on);
    void devicesChanged();
    void storageChanged();
    void personalFolderChanged();
    void openUrl(const std::string& url);

    // Selects and shows page n, through the leave guard of the sync-settings page.
    void didSelectAction(int page);
    KQSetSelectView* sideList() const { return sideList_; }
    KQSyncSettingView* syncSettingView() const { return syncView_; }
    QCheckBox* switchWithTag(int tag) const;
    QPushButton* kickOutButton(int row) const;
    QComboBox* storageSenseDays() const { return days_; }

protected:
    void closeEvent(class QCloseEvent* event) override;

private:
    QWidget* makeGeneralPage();
    QWidget* makeNotificationPage();
    QWidget* makeSyncPage();
    QCheckBox* makeSwitch(int tag, const char* key);
    void showPage(int page);

    KQPreferenceDocument& document_;
    KQSetSelectView* sideList_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    std::map<int, QWidget*> pages_;
    std::map<int, QCheckBox*> switches_;
    KQSyncSettingView* syncView_ = nullptr;
    KQDriveInfoView* infoView_ = nullptr;
    KQFAQView* faqView_ = nullptr;
    QComboBox* days_ = nullptr;
    QWidget* devicesBox_ = nullptr;
    QVBoxLayout* devicesLayout_ = nullptr;
    QLabel* emptyDevices_ = nullptr;
    bool closing_ = false;
};
