/*
 * Registers the four notice windows with the document controller and passes the presenter's calls
 * on to them. The controller deals in documents, so windowOf recovers the typed window behind one
 * before it is used. Calls that concern the updater, sync or the forced update state go to
 * optional callbacks, and an unset callback makes such a call do nothing or answer false.
 */
#include "app/ui/noticewindows/NoticeWindows.h"

#include <cstdio>

#include "app/ui/documents/KQDocumentController.h"
#include "app/ui/items/WindowDocument.h"
#include "app/ui/noticewindows/KQNoticeDetailDocument.h"
#include "app/ui/noticewindows/KQNoticeListDocument.h"
#include "app/ui/noticewindows/KQNoticePopupDocument.h"
#include "app/ui/noticewindows/KQUpdateNewDriveDocument.h"

namespace {

// Gives null for a null document as well as for one that holds another window type, so callers can
// try one type after another.
template <class W> W* windowOf(const std::shared_ptr<KQDocument>& document) {
    auto owner = std::dynamic_pointer_cast<WindowDocument<W>>(document);
    return owner ? owner->window() : nullptr;
}

template <class W> void registerWindow(const char* className) {
    // The factory captures nothing, since the window type is fixed by the template argument; each
    // call makes a new document.
    KQDocumentController::registerDocumentClass(className, [] { return std::make_shared<WindowDocument<W>>(); });
}

}  // namespace

void registerNoticeWindows() {
    registerWindow<KQNoticeDetailDocument>("KQNoticeDetailDocument");
    registerWindow<KQNoticePopupDocument>("KQNoticePopupDocument");
    registerWindow<KQNoticeListDocument>("KQNoticeListDocument");
    registerWindow<KQUpdateNewDriveDocument>("KQUpdateNewDriveDocument");
}

void NoticeWindowsPresenter::showNoticeDetail(const KQNoticeModel& notice) {
    KQNoticeDetailDocument::showNotice(notice, nullptr, false);
    if (activate) activate();
}

void NoticeWindowsPresenter::openUpdatePopup(const std::string& documentType, const KQNoticeModel& notice,
                                             std::function<void()> cancelUpdateBlock) {
    auto document = KQDocumentController::openDocumentWithType(documentType, true);
    // The two update windows share no base that has these setters, so each type gets its own
    // branch. A document of another type is opened but receives neither notice nor block.
    if (auto* popup = windowOf<KQNoticePopupDocument>(document)) {
        popup->setUpdateNotice(notice);
        // Without a new block, one already set on the window stays in place.
        if (cancelUpdateBlock) popup->setCancelUpdateBlock(std::move(cancelUpdateBlock));
    } else if (auto* offer = windowOf<KQUpdateNewDriveDocument>(document)) {
        offer->setUpdateNotice(notice);
        if (cancelUpdateBlock) offer->setCancelUpdateBlock(std::move(cancelUpdateBlock));
    }
}

void NoticeWindowsPresenter::updateForceUpdateState() {
    if (forceUpdateState) forceUpdateState();
}

void NoticeWindowsPresenter::refreshNoticeWindows(const std::vector<KQNoticeModel>& list,
                                                  const std::optional<KQNoticeModel>& latestUpdateNotice) {
    for (const auto& document : KQDocumentController::sharedDocumentController().documents()) {
        // The popup needs only the latest update notice and may close itself over it, while the
        // list window takes the full list too. Detail and new drive windows keep what they show.
        if (auto* popup = windowOf<KQNoticePopupDocument>(document)) popup->reloadNotice(latestUpdateNotice);
        else if (auto* listWindow = windowOf<KQNoticeListDocument>(document)) listWindow->reloadList(list, latestUpdateNotice);
        else std::puts("nothing to do for other UIs");
    }
}

// With no check set, the updater counts as not open.
bool NoticeWindowsPresenter::isUpdaterOpen() { return updaterOpenCheck && updaterOpenCheck(); }

void NoticeWindowsPresenter::openUpdater(const std::string& downloadLink, const std::string& backupLink) {
    if (updaterOpener) updaterOpener(downloadLink, backupLink);
}

void NoticeWindowsPresenter::stopSync() {
    if (stopSyncBlock) stopSyncBlock();
}
