#pragma once

#include <functional>

#include <QWidget>

#include "app/sync/engine/ConflictPrompt.h"

class QCheckBox;
class QLabel;

// The detail view of the conflict alert: both copies' paths, sizes and dates, and the check box
// that asks to apply the answer to every further conflict.
class KQConflictView : public QWidget {
public:
    static constexpr int kWidth = 490;
    static constexpr int kHeight = 160;

    explicit KQConflictView(QWidget* parent = nullptr);
    // A view filled with the prompt's texts.
    static KQConflictView* makeWithInfo(const ConflictDetailInfo& info, QWidget* parent = nullptr);
    void fill(const ConflictDetailInfo& info);

    QLabel* fileNameTextField() const { return fileNameTextField_; }
    QLabel* localFileInfoTextField() const { return localFileInfoTextField_; }
    QLabel* serverFileInfoTextField() const { return serverFileInfoTextField_; }
    QLabel* timeTextField() const { return timeTextField_; }
    QLabel* serverTimeTextField() const { return serverTimeTextField_; }
    QCheckBox* checkBox() const { return checkBox_; }
    // Called with the check box's state whenever the user toggles it.
    std::function<void(bool on)> callbackCheckBoxAction;

private:
    QLabel* fileNameTextField_;
    QLabel* localFileInfoTextField_;
    QLabel* serverFileInfoTextField_;
    QLabel* timeTextField_;
    QLabel* serverTimeTextField_;
    QCheckBox* checkBox_;
};
