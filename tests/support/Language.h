#pragma once
// The language a test reads the program in, and what must not show in English.

#include <string_view>

#include "common/Text.h"

namespace testsupport {

// Chinese, Japanese and Korean ideographs and their punctuation (U+2E80 to U+9FFF, U+F900 to
// U+FAFF, U+FF00 to U+FFEF): what must not show in an English text.
bool HasCjk(std::string_view utf8);

// The chosen language for the scope's life; the one before comes back at its end.
class LanguageScope {
public:
    explicit LanguageScope(Language language);
    ~LanguageScope();
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

private:
    Language before_;
};

} // namespace testsupport
