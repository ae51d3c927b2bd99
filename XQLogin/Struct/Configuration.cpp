#include "XQLogin/Struct/Configuration.h"

namespace XQLogin {

const char* rawValue(TargetType target) {
    switch (target) {
    case TargetType::zorpPlexo: return "zorpPlexo";
    case TargetType::plexo: return "plexo";
    case TargetType::zeltaplexo: return "zeltaplexo";
    case TargetType::zeltaplexoGov: return "zeltaplexoGov";
    }
    return "zorpPlexo";
}

TargetType targetTypeFromRawValue(const std::string& text) {
    if (text == "zmb") return TargetType::plexo;
    if (text == "zeltaplexo") return TargetType::zeltaplexo;
    if (text == "zeltaplexo_gov") return TargetType::zeltaplexoGov;
    return TargetType::zorpPlexo;
}

const char* rawValue(Language language) {
    switch (language) {
    case Language::english: return "english";
    case Language::korean: return "korean";
    case Language::chineseSimple: return "chineseSimple";
    case Language::chineseTradition: return "chineseTradition";
    case Language::japanese: return "japanese";
    }
    return "english";
}

Language languageFromRawValue(const std::string& text) {
    for (auto language : {Language::english, Language::korean, Language::chineseSimple, Language::chineseTradition,
                          Language::japanese}) {
        if (text == rawValue(language)) return language;
    }
    return Language::english;
}

const char* localeText(Language language) {
    switch (language) {
    case Language::english: return "en_US";
    case Language::korean: return "ko_KR";
    case Language::chineseSimple: return "zh_CN";
    case Language::chineseTradition: return "zh_TW";
    case Language::japanese: return "ja_JP";
    }
    return "en_US";
}

const char* lprojName(Language language) {
    switch (language) {
    case Language::english: return "en";
    case Language::korean: return "ko";
    case Language::chineseSimple: return "zh-Hans";
    case Language::chineseTradition: return "zh-Hant";
    case Language::japanese: return "ja";
    }
    return "en";
}

const char* caseName(AppType type) {
    switch (type) {
    case AppType::kqdrive: return "kqdrive";
    case AppType::plexo_on: return "plexo_on";
    case AppType::uno_pc: return "uno_pc";
    case AppType::cpad_pc: return "cpad_pc";
    case AppType::test_gov: return "test_gov";
    }
    return "kqdrive";
}

const char* caseName(ServiceMode mode) {
    switch (mode) {
    case ServiceMode::alpha: return "alpha";
    case ServiceMode::stage: return "stage";
    case ServiceMode::real: return "real";
    case ServiceMode::cb: return "cb";
    }
    return "real";
}

}  // namespace XQLogin

namespace XQLogin {

const char* serviceCodeText(AppType type) {
    switch (type) {
    case AppType::kqdrive: return "drive_client";
    case AppType::plexo_on:
    case AppType::uno_pc: return "uno_pc";
    case AppType::cpad_pc: return "cpad_pc";
    case AppType::test_gov: return "test_gov";
    }
    return "drive_client";
}

const char* plexoAppTypeText(TargetType target) {
    switch (target) {
    case TargetType::zorpPlexo: return "xq_app";
    case TargetType::plexo: return "";
    case TargetType::zeltaplexo: return "zp_app";
    case TargetType::zeltaplexoGov: return "gov_zp_app";
    }
    return "";
}

}  // namespace XQLogin
