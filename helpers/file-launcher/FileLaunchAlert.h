#pragma once

#include <memory>
#include <string>

class QMessageBox;

// The helper's alert: the title as its message text and the message as its informative text,
// with the default button.
std::unique_ptr<QMessageBox> makeFileLaunchAlert(const std::string& title, const std::string& message);
