#pragma once

#include <string>

#include <QDialog>

class QLabel;
class QPushButton;

// A text with an OK button, shown as a sheet (window-modal) on another window.
class KQAlertWindow : public QDialog {
public:
    // The window the alert is shown on (none: the alert is never shown).
    explicit KQAlertWindow(QWidget* senderWindow = nullptr);
    QWidget* senderWindow() const { return senderWindow_; }
    // Sets the text and shows the alert on the sender window (nothing is shown without one).
    void showAlertWithTitle(const std::string& text);
    void okAction();
    QLabel* alertContentLabel() const { return alertContentLabel_; }
    QPushButton* okButton() const { return okButton_; }

private:
    QWidget* senderWindow_;
    QLabel* alertIconView_;
    QLabel* alertContentLabel_;
    QPushButton* okButton_;
};
