#pragma once

#include <memory>
#include <string>

#include "app/ui/items/ClosingWindow.h"
#include "app/ui/updater/KQUpdater.h"

class QLabel;
class QProgressBar;

// The updater window: the status, an explanation and the download percentage. Every outcome
// ends the application.
class KQUpdaterDocument : public ClosingWindow {
public:
    static constexpr uint32_t kPercentColour = 0x157EFB;
    KQUpdaterDocument(const std::string& downloadLink, const std::string& backupLink);
    // Makes the updater and starts it.
    void start();
    // Ends the application the way the shell quits it.
    static void quitApplication();
    // The open updater window, if any.
    static KQUpdaterDocument* openUpdater();
    static KQUpdaterDocument* showUpdater(const std::string& downloadLink, const std::string& backupLink);

    float downloadPercentage() const { return downloadPercentage_; }
    QLabel* statusTextField() const { return status_; }
    QLabel* progressLabel() const { return percent_; }
    QProgressBar* progressIndicator() const { return bar_; }
    std::shared_ptr<KQUpdater> updater() const { return updater_; }

    // The reports, on the main queue.
    void didDownloadWithProgress(const KQProgress& progress);
    void didStartInstall(const std::string& path);
    void didFinishInstall(const std::string& path);
    void didFailed(const platform::Error& error);

private:
    class Reports;
    std::string downloadLink_, backupLink_;
    float downloadPercentage_ = 0;
    std::shared_ptr<KQUpdater> updater_;
    std::shared_ptr<Reports> reports_;
    QLabel* status_;
    QLabel* description_;
    QLabel* percent_;
    QProgressBar* bar_;
};
