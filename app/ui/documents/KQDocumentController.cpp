/*
 * Keeps the list of open window documents and makes new ones from registered factories. A type
 * name leads through typeTable to a class name, and from there to the factory that
 * registerDocumentClass stored. The static calls work on one shared controller, look for an open
 * document first and make one only when there is none. A class must therefore be registered before
 * its type is first asked for.
 */
#include "app/ui/documents/KQDocumentController.h"

#include <algorithm>

KQDocumentController& KQDocumentController::sharedDocumentController() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static auto* controller = new KQDocumentController();
    return *controller;
}

const std::map<std::string, std::string>& KQDocumentController::typeTable() {
    static const auto* table = new std::map<std::string, std::string>{
        {"KQPreferenceDocumentType", "KQPreferenceDocument"},
        {"KQFailedItemsDocumentType", "KQFailedItemsDocument"},
        {"KQNoticeDetailDocumentType", "KQNoticeDetailDocument"},
        {"KQNoticePopupDocumentType", "KQNoticePopupDocument"},
        {"KQNoticeListDocumentType", "KQNoticeListDocument"},
        {"KQFileHistoryDocumentType", "KQFileHistoryDocument"},
        {"KQShareMigrateDocumentType", "KQMigrateShareDocument"},
        {"KQNoPermissionDocumentType", "KQNoPermissionDocument"},
        {"KQSystemExtensionGuideDocumentType", "KQSystemExtensionGuideDocument"},
        {"KQUpdateNewDriveDocumentType", "KQUpdateNewDriveDocument"},
        {"KQNewAlertDocumentType", "KQNewAlertDocument"},
    };
    return *table;
}

void KQDocumentController::registerDocumentClass(const std::string& className, Factory factory) {
    // Registering the same name again replaces the earlier factory.
    sharedDocumentController().classes_[className] = std::move(factory);
}

KQDocumentController::Factory KQDocumentController::documentClassForType(const std::string& type) const {
    auto listed = typeTable().find(type);
    if (listed == typeTable().end()) return {};
    auto it = classes_.find(listed->second);
    return it == classes_.end() ? Factory{} : it->second;
}

void KQDocumentController::addDocument(const std::shared_ptr<KQDocument>& document) {
    // Null and already listed documents are skipped, so each document is in the list once.
    if (document && std::find(documents_.begin(), documents_.end(), document) == documents_.end())
        documents_.push_back(document);
}

void KQDocumentController::removeDocument(const KQDocument* document) {
    documents_.erase(std::remove_if(documents_.begin(), documents_.end(),
                                    [document](const auto& d) { return d.get() == document; }),
                     documents_.end());
}

std::shared_ptr<KQDocument> KQDocumentController::openDocument(const std::string& type) const {
    for (const auto& d : documents_)
        if (d->fileType() == type) return d;
    return nullptr;
}

std::shared_ptr<KQDocument> KQDocumentController::makeDocument(const std::string& type) {
    auto factory = documentClassForType(type);
    if (!factory) return nullptr;
    auto document = factory();
    if (!document) return nullptr;
    // The type is set before the document is listed, because openDocument finds documents by it.
    // Listing comes before makeWindowControllers, so a request for the same type made from there
    // finds this document instead of making a second one.
    document->setFileType(type);
    addDocument(document);
    document->makeWindowControllers();
    return document;
}

std::shared_ptr<KQDocument> KQDocumentController::openDocumentWithType(const std::string& type, bool display,
                                                                      bool isFirst) {
    auto& c = sharedDocumentController();
    if (auto open = c.openDocument(type)) {
        if (display) open->showWindows();
        return open;
    }
    auto document = c.makeDocument(type);
    if (!document) return nullptr;
    // Only a newly made preferences document gets its page set, and this happens before it is
    // shown; one that was already open stays on its page.
    if (type == kPreferenceDocumentType && !isFirst) document->setToolbarIdentify(kPreferenceFirstPage);
    if (display) document->showWindows();
    return document;
}

std::shared_ptr<KQDocument> KQDocumentController::getDocumentByType(const std::string& type) {
    auto& c = sharedDocumentController();
    if (auto open = c.openDocument(type)) return open;
    return c.makeDocument(type);
}

void KQDocumentController::closeAllDocuments() { closeAllDocumentsExcept(std::nullopt); }

void KQDocumentController::closeAllDocumentsExcept(const std::optional<std::string>& type) {
    auto& c = sharedDocumentController();
    // The copy also keeps each document alive until the loop ends, even after it has left the
    // list.
    const auto documents = c.documents_;  // closing changes the list
    for (const auto& d : documents) {
        if (type && d->fileType() == *type) continue;
        d->close();
        // Does nothing if close() has already taken the document off the list.
        c.removeDocument(d.get());
    }
}
