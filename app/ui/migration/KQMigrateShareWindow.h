#pragma once

#include <QDialog>

#include "app/ui/migration/KQMigrateShareDocument.h"

class QLabel;
class QProgressBar;

// The progress window of the shared-folder migration: picture, title, three lines, bar and
// percentage. It has neither a close nor a zoom button and refuses to be closed by the user;
// the shell closes it with finish().
class KQMigrateShareWindow : public QDialog {
public:
    explicit KQMigrateShareWindow(KQMigrateShareDocument& document, QWidget* parent = nullptr);
    ~KQMigrateShareWindow() override;

    // Closes the window for good.
    void finish();

    QLabel* imageView() const { return imageView_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* progressLabel() const { return progressLabel_; }
    QProgressBar* progressView() const { return progressView_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void initUI();
    void refresh();

    KQMigrateShareDocument& document_;
    QLabel* imageView_;
    QLabel* titleLabel_;
    QLabel* tips_[3];
    QLabel* progressLabel_;
    QProgressBar* progressView_;
    bool finishing_ = false;
};
