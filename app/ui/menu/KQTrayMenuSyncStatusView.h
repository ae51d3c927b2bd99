#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The status row at the top of the tray menu: a still image or the syncing animation, a title
// and a details line, and a click. Plain state; the tray's widget draws it. Main thread only.
class KQTrayMenuSyncStatusView {
public:
    enum class TitleStyle { Plain, Bold, Link };
    static constexpr int kWidth = 310;
    static constexpr int kHeight = 52;
    static constexpr int kFrameCount = 42;
    static constexpr std::chrono::milliseconds kAnimationDuration{1000};
    static constexpr const char* kLinkColor = "157efb";
    static constexpr int kTitleFontSize = 14;

    // Whether an image of that name is supplied (frames without one are skipped).
    using ImageCheck = std::function<bool(const std::string& name)>;
    using Localizer = std::function<std::string(const std::string& key)>;
    KQTrayMenuSyncStatusView(ImageCheck imageExists, Localizer localized);

    // A still image with title and details; a missing title or details keeps the label's text.
    void setImage(const std::string& image, const std::optional<std::string>& title,
                  const std::optional<std::string>& details, bool isNoPermission);
    // The animation with title (plain) and details; nothing at all while migrating.
    void setSyncingImageWithTitle(const std::optional<std::string>& title, const std::optional<std::string>& details);
    // Stops the animation and shows the image.
    void setImage(const std::string& image);
    void startSyncingAnimation();
    void stopSyncingAnimation();
    // The menu is shown again: a running sync restarts the animation and shows the bare title.
    void viewWillMoveToWindow();
    // A click anywhere on the row.
    void mouseDown();

    bool isMigrating() const { return isMigrating_; }
    void setIsMigrating(bool on) { isMigrating_ = on; }
    bool isSyncing() const { return isSyncing_; }
    void setIsSyncing(bool on) { isSyncing_ = on; }
    const std::function<void()>& clickEvent() const { return clickEvent_; }
    void setClickEvent(std::function<void()> block) { clickEvent_ = std::move(block); }

    // The frames "apngframe01" … "apngframe42" that exist, in order; built on first use.
    const std::vector<std::string>& syncingImages();
    // Whether the animation runs (the layer's "contents" animation is present).
    bool hasSyncingAnimation() const { return animating_; }
    // The frame shown at a time since the animation started (the whole sequence lasts 1.0 s
    // and repeats); none when no animation runs or no frame exists.
    std::optional<std::string> frameAt(std::chrono::steady_clock::duration sinceStart);

    // What the row shows: the still image (empty while animating), the title with its style
    // and tooltip, the details with their tooltip.
    const std::string& image() const { return image_; }
    const std::string& title() const { return title_; }
    TitleStyle titleStyle() const { return titleStyle_; }
    const std::string& titleToolTip() const { return titleToolTip_; }
    const std::string& details() const { return details_; }
    const std::string& detailsToolTip() const { return detailsToolTip_; }

private:
    ImageCheck imageExists_;
    Localizer localized_;
    bool isMigrating_ = false;
    bool isSyncing_ = false;
    bool animating_ = false;
    std::function<void()> clickEvent_;
    std::optional<std::vector<std::string>> syncingImages_;
    std::string image_;
    std::string title_;
    TitleStyle titleStyle_ = TitleStyle::Plain;
    std::string titleToolTip_;
    std::string details_;
    std::string detailsToolTip_;
};
