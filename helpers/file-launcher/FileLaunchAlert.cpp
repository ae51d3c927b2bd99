/*
 * Builds a warning box with a single OK button and returns it unshown; the caller owns it and runs
 * it. As a widget it needs a QApplication to exist first.
 */
#include "helpers/file-launcher/FileLaunchAlert.h"

#include <QMessageBox>

std::unique_ptr<QMessageBox> makeFileLaunchAlert(const std::string& title, const std::string& message) {
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QString::fromStdString(title));
    box->setText(QString::fromStdString(title));
    box->setInformativeText(QString::fromStdString(message));
    box->setStandardButtons(QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    // Wide enough that a two-sentence message keeps to a few lines.
    box->setStyleSheet("QLabel#qt_msgbox_informativelabel { min-width: 340px; }");
    return box;
}
