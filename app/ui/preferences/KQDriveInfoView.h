#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "app/api/KQStorage.h"

class QLabel;
class QPushButton;

// The information page: account, system and application versions, the drive's and this
// computer's space, the update offer and the licence; copy the facts, send the logs.
class KQDriveInfoView : public QWidget {
public:
    // A text with the part to draw in the accent colour (empty: none).
    struct Capacity {
        std::string text;
        std::string accent;
    };
    // The drive's quota text; "???" without a quota or with a total of 0.
    static Capacity driveCapacity(const std::optional<KQStorage>& storage, bool english);
    // This computer's space (bytes free and total), "???" without a drive quota.
    static Capacity diskCapacity(const std::optional<KQStorage>& storage, int64_t freeBytes, int64_t totalBytes,
                                 bool english);
    // What the copy button puts on the clipboard.
    std::string outputString() const;

    using SendLogs = std::function<void(std::function<void(bool ok)> done)>;
    KQDriveInfoView(const std::optional<KQStorage>& storage, bool signedIn, QWidget* parent = nullptr);
    void updateCapacityInfo(const std::optional<KQStorage>& storage);
    void setSendLogs(SendLogs send) { sendLogs_ = std::move(send); }

    QPushButton* copyButton() const { return copy_; }
    QPushButton* sendLogButton() const { return sendLog_; }

private:
    void loadConfigInfo();

    std::optional<KQStorage> storage_;
    bool signedIn_;
    SendLogs sendLogs_;
    QLabel* email_;
    QLabel* system_;
    QLabel* version_;
    QLabel* drive_;
    QLabel* disk_;
    QPushButton* copy_;
    QPushButton* sendLog_;
};
