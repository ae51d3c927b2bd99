#include "app/shell/MigrateShareWindowDocument.h"

#include <QApplication>

#include "app/ui/migration/KQMigrateShareWindow.h"

MigrateShareWindowDocument::MigrateShareWindowDocument() = default;
MigrateShareWindowDocument::~MigrateShareWindowDocument() = default;

void MigrateShareWindowDocument::makeWindowControllers() {
    if (!window_ && qobject_cast<QApplication*>(QCoreApplication::instance()))
        window_ = std::make_unique<KQMigrateShareWindow>(state_);
}

void MigrateShareWindowDocument::showWindows() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void MigrateShareWindowDocument::close() {
    if (window_) window_->finish();
    KQDocumentController::sharedDocumentController().removeDocument(this);
}

KQMigrateShareDocument* MigrateShareWindowDocument::stateOf(const std::shared_ptr<KQDocument>& document) {
    auto* migration = dynamic_cast<MigrateShareWindowDocument*>(document.get());
    return migration ? &migration->state() : nullptr;
}

void MigrateShareWindowDocument::registerClass() {
    KQDocumentController::registerDocumentClass("KQMigrateShareDocument",
                                                [] { return std::make_shared<MigrateShareWindowDocument>(); });
}
