#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/api/KQApiTargetType.h"

// The nine click parameters, in the order the request writes them.
struct ClyxParams {
    std::string sn;   // page
    std::string t;    // "ev"
    std::string app;  // product
    std::string ni;   // device identifier
    std::string nt;   // "0.0.1_url"
    std::string cat;  // interface language
    std::string act;  // area
    std::string ln;   // event
    std::string va;   // click time, microseconds since 1970
};

// The click-statistics request: a GET whose URL carries the click in its query.
class ClyxApi : public KQApiTargetType {
public:
    enum class Case { click };
    using Ptr = std::shared_ptr<const ClyxApi>;
    static Ptr click(ClyxParams params);

    const ClyxParams& params() const { return params_; }

    // The statistics host's base URL ("https://host/"), rewritten for the environment, without
    // any "stage-".
    static std::string rewrittenBase();
    // Base + "m?sn=..&t=..&app=..&ni=..&nt=..&ln=..&e_cat=..&e_act=..&va=..", spaces removed,
    // escaped; the rewritten base alone when that is no URL.
    std::string baseURL() const override;
    std::string path() const override { return ""; }
    HTTPMethod method() const override { return HTTPMethod::GET; }
    ApiTask task() const override;
    // The session's cookies that the statistics host may receive, and the client's agent text.
    std::map<std::string, std::string> headers() const override;
    int64_t retryTimes() const override { return 0; }
    ApiTargetKind targetKind() const override { return ApiTargetKind::Other; }

    // Classic URL escaping with the extra escape list: only letters, digits, "-", "_", ".",
    // "~", ":", "/", "?", "&" and "=" stay.
    static std::string escape(const std::string& text);
    static std::string userAgent();

private:
    explicit ClyxApi(ClyxParams params) : params_(std::move(params)) {}
    ClyxParams params_;
};
