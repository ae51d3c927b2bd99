#pragma once

#include <cstdint>
#include <string>

namespace XQLogin {

// Which client signs in.
enum class AppType { kqdrive = 0, plexo_on = 1, uno_pc = 2, cpad_pc = 3, test_gov = 4 };

// The service edition. The raw-value reader does not invert rawValue: "plexo" reads back as
// zorpPlexo, and every text it does not list gives zorpPlexo.
enum class TargetType { zorpPlexo = 0, plexo = 1, zeltaplexo = 2, zeltaplexoGov = 3 };
const char* rawValue(TargetType target);
TargetType targetTypeFromRawValue(const std::string& text);

// The server environment.
enum class ServiceMode { alpha = 0, stage = 1, real = 2, cb = 3 };

// The user-interface language; raw values are the case names, anything else reads as english.
enum class Language { english = 0, korean = 1, chineseSimple = 2, chineseTradition = 3, japanese = 4 };
const char* rawValue(Language language);
Language languageFromRawValue(const std::string& text);
// "en_US", "ko_KR", "zh_CN", "zh_TW", "ja_JP": the language headers and the domain check.
const char* localeText(Language language);
// The language folder of the resource bundle: "en", "ko", "zh-Hans", "zh-Hant", "ja".
const char* lprojName(Language language);

const char* caseName(AppType type);
// The service code a client sends ("drive_client", "uno_pc", ...).
const char* serviceCodeText(AppType type);
// The app type the login page is told ("xq_app", "" for plexo, ...).
const char* plexoAppTypeText(TargetType target);
const char* caseName(ServiceMode mode);

}  // namespace XQLogin
