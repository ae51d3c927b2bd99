#pragma once

#include <memory>

#include "app/ui/documents/KQDocumentController.h"
#include "app/ui/migration/KQMigrateShareDocument.h"

class KQMigrateShareWindow;

// The shared-folder migration's progress as a window document: its state always, its window
// when the process has a window system.
class MigrateShareWindowDocument : public KQDocument {
public:
    MigrateShareWindowDocument();
    ~MigrateShareWindowDocument() override;

    void makeWindowControllers() override;
    void showWindows() override;
    void close() override;

    KQMigrateShareDocument& state() { return state_; }
    // The progress state of a document of this class; null for any other.
    static KQMigrateShareDocument* stateOf(const std::shared_ptr<KQDocument>& document);
    // Registers the class with the document controller.
    static void registerClass();

private:
    KQMigrateShareDocument state_;
    std::unique_ptr<KQMigrateShareWindow> window_;
};
