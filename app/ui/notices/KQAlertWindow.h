#pragma once

#include <string>

#include <QDialog>

class QLabel;
class QPushButton;

// A text with an OK button, shown as a sheet (window-modal) on another window.
class KQAlertWindow : public QDialog {
public:
    KQAlertWindow();
    void setSenderWindow(QWidget* window) { senderWindow_ = window; }
    QWidget* senderWindow() const { return senderWindow_; }
    // Sets the text and shows the alert on the sender window (nothing is shown without one).
    void showAlertWithTitle(const std::string& text);
    void okAction();
    QLabel* alertContentLabel() const { return alertContentLabel_; }
    QPushButton* okButton() const { return okButton_; }

private:
    QWidget* senderWindow_ = nullptr;
    QLabel* alertIconView_;
    QLabel* alertContentLabel_;
    QPushButton* okButton_;
};
