#pragma once

#include <functional>
#include <string>

#include <QWidget>

class QLabel;
class QPushButton;

// The confirmation window: one message, a confirming button and, when the caller gives a cancel
// block, a cancelling one. Exactly one of the two blocks runs for each shown window (none when
// neither was given): closing it any other way counts as cancelling.
class KQNewAlertDocument : public QWidget {
public:
    static constexpr const char* kDocumentType = "KQNewAlertDocumentType";
    static constexpr const char* kDoneButtonName = "btnDone";
    static constexpr const char* kCancelButtonName = "btnCancel";

    // The open confirmation window brought forward, or a new one shown; a second request while
    // one is open replaces its content and blocks.
    static KQNewAlertDocument* openDocument();

    void setMessage(const std::string& message) { message_ = message; }
    void setDoneTitle(const std::string& title) { doneTitle_ = title; }
    void setCancelTitle(const std::string& title) { cancelTitle_ = title; }
    void setDoneBlock(std::function<void()> block) { doneBlock_ = std::move(block); }
    void setCancelBlock(std::function<void()> block) { cancelBlock_ = std::move(block); }
    // Applies the message and the button titles.
    void updateUI();

    void clickDoneButton();
    void clickCancelButton();
    bool isClickDone() const { return isClickDone_; }
    bool isClickCancel() const { return isClickCancel_; }
    QLabel* lblTitle() const { return lblTitle_; }
    QPushButton* btnDone() const { return btnDone_; }
    QPushButton* btnCancel() const { return btnCancel_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    KQNewAlertDocument();
    void closeByButton();

    std::string message_, doneTitle_, cancelTitle_;
    std::function<void()> doneBlock_, cancelBlock_;
    bool isClickDone_ = false;
    bool isClickCancel_ = false;
    bool closingByButton_ = false;
    QLabel* lblTitle_;
    QPushButton* btnDone_;
    QPushButton* btnCancel_;
};
