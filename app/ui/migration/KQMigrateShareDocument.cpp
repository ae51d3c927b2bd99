/*
 * Holds the migration's counts and turns them into a bar range, a bar value and a percentage text,
 * calling the change handler after each accepted update. The setters move the bar only; the text
 * stays as it was until updateMigrateProgress() is called, so that call belongs after them.
 */
#include "app/ui/migration/KQMigrateShareDocument.h"

#include <cmath>

#include "app/core/KQDevice.h"
#include "platform/foundation/Localization.h"

namespace {

std::string localized(const char* key) { return platform::Localization::main().localizedString(key, "Localizable", std::string()); }

}  // namespace

std::string KQMigrateShareDocument::displayName() { return KQDevice::sharedDevice().productName(); }
std::string KQMigrateShareDocument::titleText() { return localized("mig_popup_maintitle"); }

std::string KQMigrateShareDocument::tipText(int line) {
    switch (line) {
        case 0: return localized("mig_popup_subtitle1");
        case 1: return localized("mig_popup_subtitle2");
        default: return localized("mig_popup_subtitle4");
    }
}

void KQMigrateShareDocument::setTotalCount(double count) {
    // Written as a negation so that NaN is refused along with zero and negative counts; the
    // previous total and bar range then stay.
    if (!(count > 0)) return;
    totalCount_ = count;
    barMaximum_ = count;
    changed();
}

void KQMigrateShareDocument::setCompleteCount(double count) {
    if (!(count > 0)) return;
    completeCount_ = count;
    barValue_ = count;
    changed();
}

void KQMigrateShareDocument::updateMigrateProgress() {
    if (!(totalCount_ > 0) || completeCount_ < 0) return;
    // The cast cuts off the fraction: 2 of 3 gives 66%, and 100% appears only once the count
    // reaches the total.
    const long percent = static_cast<long>(completeCount_ / totalCount_ * 100);
    progressText_ = std::to_string(percent) + "%";
    changed();
}

bool KQMigrateShareDocument::dataOfType(const std::string&, platform::Error* error) const {
    if (error) *error = platform::Error(platform::Error::kOSStatusDomain, -4);
    return false;
}

bool KQMigrateShareDocument::readFromData(const std::string&, const std::string&, platform::Error* error) {
    if (error) *error = platform::Error(platform::Error::kOSStatusDomain, -4);
    return false;
}
