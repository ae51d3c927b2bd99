/*
 * Keeps the state of the tray's status row and works out which animation frame is due. Setting a
 * still image ends the animation, and starting the animation clears the still image, so the two do
 * not show together. isSyncing_ says that a sync is running and animating_ that frames are being
 * played; they can differ, and viewWillMoveToWindow uses the first to restart the second.
 */
#include "app/ui/menu/KQTrayMenuSyncStatusView.h"

#include <algorithm>
#include <cstdio>

KQTrayMenuSyncStatusView::KQTrayMenuSyncStatusView(ImageCheck imageExists, Localizer localized)
    : imageExists_(std::move(imageExists)), localized_(std::move(localized)) {}

void KQTrayMenuSyncStatusView::setImage(const std::string& image, const std::optional<std::string>& title,
                                        const std::optional<std::string>& details, bool isNoPermission) {
    setImage(image);
    if (title) {
        title_ = *title;
        // The link style marks a row whose click leads to the missing permission.
        titleStyle_ = isNoPermission ? TitleStyle::Link : TitleStyle::Bold;
        titleToolTip_ = *title;
    }
    if (details) {
        details_ = *details;
        detailsToolTip_ = *details;
    }
}

void KQTrayMenuSyncStatusView::setSyncingImageWithTitle(const std::optional<std::string>& title,
                                                        const std::optional<std::string>& details) {
    if (isMigrating_) return;
    startSyncingAnimation();
    if (title) {
        title_ = *title;
        titleStyle_ = TitleStyle::Plain;
        titleToolTip_ = *title;
    }
    if (details) {
        details_ = *details;
        detailsToolTip_ = *details;
    }
}

void KQTrayMenuSyncStatusView::setImage(const std::string& image) {
    stopSyncingAnimation();
    image_ = image;
    animating_ = false;  // every animation of the image's layer goes
}

void KQTrayMenuSyncStatusView::startSyncingAnimation() {
    if (animating_) return;
    isSyncing_ = true;
    // An empty image name tells the drawing side to ask frameAt instead.
    image_.clear();
    syncingImages();
    animating_ = true;
}

void KQTrayMenuSyncStatusView::stopSyncingAnimation() {
    if (!isSyncing_) return;
    animating_ = false;
    isSyncing_ = false;
}

void KQTrayMenuSyncStatusView::viewWillMoveToWindow() {
    // If the animation is still running, the start call does nothing and only the title changes;
    // the details and both tooltips stay as they were.
    if (!isSyncing_ || isMigrating_) return;
    startSyncingAnimation();
    title_ = localized_("tray_syncinfo_sync");
    titleStyle_ = TitleStyle::Plain;
}

void KQTrayMenuSyncStatusView::mouseDown() {
    if (clickEvent_) clickEvent_();
}

const std::vector<std::string>& KQTrayMenuSyncStatusView::syncingImages() {
    if (!syncingImages_) {
        syncingImages_.emplace();
        for (int i = 1; i <= kFrameCount; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "apngframe%02d", i);
            // Without a check function every name is taken. A skipped frame leaves no gap, as the
            // remaining ones share the whole period.
            if (!imageExists_ || imageExists_(name)) syncingImages_->push_back(name);
        }
    }
    return *syncingImages_;
}

std::optional<std::string> KQTrayMenuSyncStatusView::frameAt(std::chrono::steady_clock::duration sinceStart) {
    const auto& frames = syncingImages();
    if (!animating_ || frames.empty()) return std::nullopt;
    // Discrete key frames: each is shown whole for an equal share of the sequence.
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kAnimationDuration);
    const auto into = sinceStart.count() < 0 ? std::chrono::steady_clock::duration{} : sinceStart % period;
    // With all 42 frames, 250 ms gives 0.25 * 42 = 10.5, so index 10, "apngframe11". At 1250 ms
    // the remainder is again 250 ms and the same frame is shown.
    const size_t index = static_cast<size_t>(into.count() * static_cast<long double>(frames.size()) / period.count());
    return frames[std::min(index, frames.size() - 1)];
}
