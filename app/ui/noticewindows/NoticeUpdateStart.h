#pragma once

#include <functional>
#include <optional>

#include "app/api/KQNoticeModel.h"

// Starts the notice's update from a window. When the newer application is installed and the
// notice moves the user to it, the user confirms first: cancelling runs `closeForCancel` and then
// `cancel`. Starting runs `closeForStart`; an update that does not start runs `cancel`.
void startNoticeUpdate(const std::optional<KQNoticeModel>& notice, std::function<void()> closeForCancel,
                       std::function<void()> closeForStart, std::function<void()> cancel);
