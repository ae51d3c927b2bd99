#include "platform/text/Normalization.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace platform {

namespace {

enum class Form { C, D };

const icu::Normalizer2* load(Form form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = nullptr;
    switch (form) {
    case Form::C: n = icu::Normalizer2::getNFCInstance(status); break;
    case Form::D: n = icu::Normalizer2::getNFDInstance(status); break;
    }
    return U_SUCCESS(status) ? n : nullptr;
}

// Each instance is fetched once behind a static guard, so every thread sees it fully made
// (ICU's own once-only set-up is invisible to thread checkers).
const icu::Normalizer2* instance(Form form) {
    static const icu::Normalizer2* const forms[2] = {load(Form::C), load(Form::D)};
    return forms[static_cast<int>(form)];
}

// ASCII text is the same in every form.
bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

std::string normalize(const std::string& text, Form form) {
    if (isAscii(text)) return text;
    const icu::Normalizer2* n = instance(form);
    if (!n) return text;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = n->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    result.toUTF8String(out);
    return out;
}

}  // namespace

std::string Normalization::nfc(const std::string& text) { return normalize(text, Form::C); }
std::string Normalization::nfd(const std::string& text) { return normalize(text, Form::D); }

}  // namespace platform
