#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Error.h"

namespace platform {

struct TextCollatorOptions {
    bool caseInsensitive = false;
    bool diacriticInsensitive = false;
    bool numeric = false;  // digit runs compare by value: "file2" < "file10"
};

// Locale-aware ordering of UTF-8 texts. compare answers -1, 0 or 1 and may be called from
// several threads at once.
class TextCollator {
public:
    using Options = TextCollatorOptions;

    // Locale as an ICU/POSIX id ("de", "sv_SE"); the empty text is the root order. None (with
    // the error) when ICU cannot make a collator.
    static std::unique_ptr<TextCollator> create(const std::string& locale, Options options = {},
                                                Error* error = nullptr);
    ~TextCollator();
    TextCollator(const TextCollator&) = delete;
    TextCollator& operator=(const TextCollator&) = delete;

    int compare(const std::string& a, const std::string& b) const;

    // One-off comparisons in a locale: the plain order and the order without case.
    static int localizedCompare(const std::string& a, const std::string& b, const std::string& locale);
    static int localizedCaseInsensitiveCompare(const std::string& a, const std::string& b, const std::string& locale);

private:
    struct Impl;
    explicit TextCollator(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
