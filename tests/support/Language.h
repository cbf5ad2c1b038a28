#pragma once
// The language of the core's sentences for one test, and what must not show in an English one.

#include <string_view>

#include "common/Text.h"

namespace testsupport {

// The chosen language for the scope's life; the one before is put back.
class LanguageScope {
public:
    explicit LanguageScope(Language language) : before_(CurrentLanguage()) {
        SetLanguage(language);
    }
    ~LanguageScope() { SetLanguage(before_); }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

private:
    Language before_;
};

// Chinese, Japanese and Korean ideographs and their punctuation (U+2E80 to U+9FFF, U+F900 to
// U+FAFF, U+FF00 to U+FFEF): what must not show in an English text.
inline bool HasCjk(std::string_view utf8) {
    for (std::size_t i = 0; i + 2 < utf8.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        if ((b0 & 0xF0) != 0xE0)
            continue;
        const unsigned code = ((b0 & 0x0Fu) << 12) |
                              ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                              (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
        if ((code >= 0x2E80 && code <= 0x9FFF) || (code >= 0xF900 && code <= 0xFAFF) ||
            (code >= 0xFF00 && code <= 0xFFEF) || (code >= 0x3000 && code <= 0x303F))
            return true;
    }
    return false;
}

} // namespace testsupport
