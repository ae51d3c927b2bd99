#include "XQLogin/Struct/CountryCodes.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "XQLogin/Controller/XQLoginManager.h"
#include "XQLogin/Library/Cocoa Extension/TextUtilities.h"

namespace XQLogin {

namespace {

constexpr const char* kFields[] = {"countryCodeView", "countryCode", "countryNameEng",
                                   "countryNameKor",  "countryNameJpn", "countryIconUrl"};

std::vector<CountryCode> decodeList(const Json& list) {
    if (!list.is_array()) throw std::runtime_error("not a list");
    std::vector<CountryCode> countries;
    for (const auto& item : list) {
        std::string values[6];
        for (int i = 0; i < 6; ++i) values[i] = item.at(kFields[i]).get<std::string>();
        countries.push_back({values[0], values[1], values[2], values[3], values[4], values[5]});
    }
    return countries;
}

Json encodeList(const std::vector<CountryCode>& countries) {
    Json list = Json::array();
    for (const auto& c : countries) {
        list.push_back({{"countryCodeView", c.countryCodeView}, {"countryCode", c.countryCode},
                        {"countryNameEng", c.countryNameEng}, {"countryNameKor", c.countryNameKor},
                        {"countryNameJpn", c.countryNameJpn}, {"countryIconUrl", c.countryIconUrl}});
    }
    return list;
}

const std::string& sortName(const CountryCode& c, Language language) {
    if (language == Language::korean) return c.countryNameKor;
    if (language == Language::japanese) return c.countryNameJpn;
    return c.countryNameEng;
}

}  // namespace

std::optional<CountryCodes> CountryCodes::decode(const std::string& text, Language language) {
    try {
        Json json = Json::parse(text);
        CountryCodes codes;
        codes.version_ = json.at("version").get<std::string>();
        codes.defaultCountryList_ = decodeList(json.at("defaultCountryList"));
        codes.otherCountryList_ = decodeList(json.at("otherCountryList"));
        // UTF-8 byte order is the order of Unicode scalar values.
        std::stable_sort(codes.otherCountryList_.begin(), codes.otherCountryList_.end(),
                         [language](const CountryCode& a, const CountryCode& b) {
                             return sortName(a, language) < sortName(b, language);
                         });
        return codes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

CountryCodes& CountryCodes::shared() {
    static CountryCodes* codes = [] {
        auto config = XQLoginManager::shared().config();
        const Language language = config ? config->languageId() : Language::english;
        std::ifstream in(BundleToken::resourceDirectory() / "countryCode.json", std::ios::binary);
        std::optional<CountryCodes> loaded;
        if (in) {
            std::stringstream buffer;
            buffer << in.rdbuf();
            loaded = decode(buffer.str(), language);
        }
        if (!loaded) {
            XQ_LOG_ERROR("CountryCodes", "countryCode.json not found or decode error");
            loaded = CountryCodes();
        }
        return new CountryCodes(std::move(*loaded));
    }();
    return *codes;
}

const std::vector<CountryCode>& CountryCodes::countryCodeList() {
    if (countryCodeList_) return *countryCodeList_;
    std::vector<CountryCode> list;
    for (const char* code : {"+82", "+81", "+86", "+886", "+1"}) {
        auto it = std::find_if(defaultCountryList_.begin(), defaultCountryList_.end(),
                               [code](const CountryCode& c) { return c.countryCodeView == code; });
        if (it != defaultCountryList_.end()) list.push_back(*it);
    }
    list.insert(list.end(), otherCountryList_.begin(), otherCountryList_.end());
    countryCodeList_ = std::move(list);
    return *countryCodeList_;
}

std::optional<CountryCode> CountryCodes::fetchCountryCode(Language language) {
    const char* code = "+81";
    if (language == Language::korean) code = "+82";
    if (language == Language::chineseSimple) code = "+86";
    if (language == Language::chineseTradition) code = "+886";
    for (const auto& c : countryCodeList()) {
        if (c.countryCodeView == code) return c;
    }
    return std::nullopt;
}

std::string CountryCodes::defaultCountryCodeStr() {
    auto config = XQLoginManager::shared().config();
    auto country = shared().fetchCountryCode(config ? config->languageId() : Language::english);
    return country ? country->countryCodeView : "+81";
}

std::string CountryCodes::encode() const {
    return Json{{"version", version_},
                {"defaultCountryList", encodeList(defaultCountryList_)},
                {"otherCountryList", encodeList(otherCountryList_)}}
        .dump();
}

}  // namespace XQLogin
