/*
 * Lets ICU split the identifier and copies out its language and script codes.
 */
#include "platform/text/LocaleId.h"

#include <unicode/locid.h>

namespace platform {

LocaleId LocaleId::parse(const std::string& identifier) {
    icu::Locale locale(identifier.c_str());
    return LocaleId{locale.getLanguage(), locale.getScript()};
}

}  // namespace platform
