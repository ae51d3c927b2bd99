#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/api/KQApiTargetType.h"

// The request target of the document-viewer host: one case, the list of file formats the web
// viewer opens. It carries the signed-in user's cookie text itself and is never re-sent.
class DocViewerApi : public KQApiTargetType {
public:
    enum class Case { list };
    using Ptr = std::shared_ptr<const DocViewerApi>;
    static Ptr list();

    Case caseValue() const { return case_; }

    std::string baseURL() const override;
    std::string path() const override;
    HTTPMethod method() const override { return HTTPMethod::GET; }
    ApiTask task() const override;
    std::map<std::string, std::string> headers() const override;
    int64_t retryTimes() const override { return 0; }
    ApiTargetKind targetKind() const override { return ApiTargetKind::DocViewer; }

private:
    explicit DocViewerApi(Case c) : case_(c) {}
    Case case_;
};
