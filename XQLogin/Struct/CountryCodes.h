#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "XQLogin/Struct/Configuration.h"

namespace XQLogin {

// One country of the calling-code catalogue.
struct CountryCode {
    std::string countryCodeView;
    std::string countryCode;
    std::string countryNameEng;
    std::string countryNameKor;
    std::string countryNameJpn;
    std::string countryIconUrl;
    bool operator==(const CountryCode&) const = default;
};

// The calling-code catalogue "countryCode.json" of the resource bundle, loaded once and
// ordered for the configured language.
class CountryCodes {
public:
    static CountryCodes& shared();
    // A catalogue read from a file's text; none when it does not decode.
    static std::optional<CountryCodes> decode(const std::string& text, Language language);
    static std::string defaultCountryCodeStr();

    const std::string& version() const { return version_; }
    const std::vector<CountryCode>& defaultCountryList() const { return defaultCountryList_; }
    const std::vector<CountryCode>& otherCountryList() const { return otherCountryList_; }
    // Korea, Japan, China, Taiwan and the US first (where the defaults hold them), then the rest.
    const std::vector<CountryCode>& countryCodeList();
    std::optional<CountryCode> fetchCountryCode(Language language);
    std::string encode() const;

private:
    CountryCodes() = default;
    std::string version_;
    std::vector<CountryCode> defaultCountryList_;
    std::vector<CountryCode> otherCountryList_;
    std::optional<std::vector<CountryCode>> countryCodeList_;
};

}  // namespace XQLogin
