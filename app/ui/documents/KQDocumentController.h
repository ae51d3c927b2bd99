#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One window document: opened by its type name, never from a file.
class KQDocument {
public:
    virtual ~KQDocument() = default;
    // The type name the document was made for.
    const std::string& fileType() const { return fileType_; }
    void setFileType(std::string type) { fileType_ = std::move(type); }
    virtual void makeWindowControllers() {}
    // Shows the windows and brings them forward.
    virtual void showWindows() = 0;
    // Closes the windows; the controller forgets the document.
    virtual void close() = 0;
    // The preferences document's first page.
    virtual void setToolbarIdentify(const std::string& /*page*/) {}

private:
    std::string fileType_;
};

// Every window opens as a document by type name: an open document of the type is brought
// forward instead of a second one, and windows close in bulk at sign-out, sleep and quit.
// Bringing the application forward is the shown windows' own raise: the desktop has no
// application-wide activation.
// Main thread only.
class KQDocumentController {
public:
    using Factory = std::function<std::shared_ptr<KQDocument>()>;
    static constexpr const char* kPreferenceDocumentType = "KQPreferenceDocumentType";
    static constexpr const char* kPreferenceFirstPage = "syncSetting";

    static KQDocumentController& sharedDocumentController();

    // Type name -> document class name.
    static const std::map<std::string, std::string>& typeTable();
    // The windows' owners register their classes by name (the composition root does it).
    static void registerDocumentClass(const std::string& className, Factory factory);

    std::optional<std::string> defaultType() const { return std::nullopt; }
    // The factory of the class the table names for the type; none when unlisted or unregistered.
    Factory documentClassForType(const std::string& type) const;

    static std::shared_ptr<KQDocument> openDocumentWithType(const std::string& type, bool display, bool isFirst = false);
    static std::shared_ptr<KQDocument> getDocumentByType(const std::string& type);
    static void closeAllDocuments();
    static void closeAllDocumentsExcept(const std::optional<std::string>& type);

    std::vector<std::shared_ptr<KQDocument>> documents() const { return documents_; }
    void addDocument(const std::shared_ptr<KQDocument>& document);
    void removeDocument(const KQDocument* document);

private:
    KQDocumentController() = default;
    std::shared_ptr<KQDocument> openDocument(const std::string& type) const;
    std::shared_ptr<KQDocument> makeDocument(const std::string& type);
    std::vector<std::shared_ptr<KQDocument>> documents_;
    std::map<std::string, Factory> classes_;
};
