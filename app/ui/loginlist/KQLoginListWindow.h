#pragma once

#include <QWidget>

#include <memory>

#include "app/session/KQLoginListDocument.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QScrollArea;

// The other-devices window: the explanation, one 90-point row per client with its address,
// sign-in time and a sign-out button, then OK and Cancel. It only draws the document and
// forwards clicks; about 500 x 500 points, centred from the screen's size.
class KQLoginListWindow : public QWidget {
public:
    explicit KQLoginListWindow(KQLoginListDocument& document);
    // Makes this window the one the document shows (the composition root calls it).
    static void install();

    void showWindow();
    void reloadData();
    // Closes for good (no Cancel); the widget goes once its events are done.
    void closeWindow();

    QLabel* descLabel() const { return descLabel_; }
    QPushButton* okButton() const { return okButton_; }
    QPushButton* cancleButton() const { return cancleButton_; }
    // The sign-out button of a row (null past the end).
    QPushButton* kickOutButton(int row) const;

protected:
    void closeEvent(class QCloseEvent* event) override;

private:
    KQLoginListDocument& document_;
    QLabel* descLabel_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancleButton_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    bool closing_ = false;
};
