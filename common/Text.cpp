/*
 * Turns a TextId and its arguments into a sentence in the language chosen for the whole process.
 * Each catalogue is flattened once into an array indexed by TextId; CatalogueText picks the chosen
 * language's pattern, and Filled substitutes %1 to %9. CountText first picks the singular or
 * plural half, then puts the count in front of the caller's arguments. The language is one atomic
 * shared by every thread and read on each call.
 */
#include "common/Text.h"

#include <array>
#include <atomic>
#include <span>

#include "common/TextUtil.h"

namespace {

std::atomic<Language> chosenLanguage{Language::Chinese};

using TextTable = std::array<const char*, static_cast<std::size_t>(TextId::Count)>;

TextTable TableOf(const std::vector<CatalogueEntry>& catalogue) {
    // Value-initialised to nullptr, so an identifier a catalogue leaves out stays empty; an
    // identifier listed twice keeps its later text.
    TextTable table{};
    for (const CatalogueEntry& entry : catalogue)
        table[static_cast<std::size_t>(entry.id)] = entry.text;
    return table;
}

// The catalogue's text, falling back to the other language and then to the number, so that a
// missing entry (which a test forbids) still says something.
std::string_view CatalogueText(TextId id) {
    // Built on first use only, and function-local statics are initialised once even when threads
    // race to them.
    static const TextTable chinese = TableOf(ChineseCatalogue());
    static const TextTable english = TableOf(EnglishCatalogue());
    const std::size_t index = static_cast<std::size_t>(id);
    const bool inEnglish = CurrentLanguage() == Language::English;
    const char* text = inEnglish ? english[index] : chinese[index];
    if (!text)
        text = inEnglish ? chinese[index] : english[index];
    return text ? std::string_view(text) : std::string_view("?");
}

std::string Filled(std::string_view pattern, std::span<const std::string_view> arguments) {
    std::string text;
    text.reserve(pattern.size() + 16);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        // Only "%%" and "%1" to "%9" are markers; a lone "%", a "%0" or a "%" at the very end is
        // copied as it stands.
        if (pattern[i] != '%' || !(next == '%' || (next >= '1' && next <= '9'))) {
            text += pattern[i];
            continue;
        }
        ++i;
        if (next == '%') {
            text += '%';
            continue;
        }
        const std::size_t argument = static_cast<std::size_t>(next - '1');
        // An argument the caller did not pass leaves nothing behind: "%1 of %3" with two arguments
        // gives "a of ".
        if (argument < arguments.size())
            text += arguments[argument];
    }
    return text;
}

} // namespace

void SetLanguage(Language language) {
    chosenLanguage = language;
}

Language CurrentLanguage() {
    return chosenLanguage;
}

std::optional<Language> LanguageCalled(std::string_view code) {
    if (SameIgnoringCase(code, "zh"))
        return Language::Chinese;
    if (SameIgnoringCase(code, "en"))
        return Language::English;
    return std::nullopt;
}

Language LanguageOfSystem(const std::vector<std::string>& systemLanguages) {
    for (const std::string& name : systemLanguages) {
        // "en-GB", "en_GB.UTF-8", "zh-Hans-CN": the language is what comes before the region.
        const std::size_t end = name.find_first_of("-_.@");
        if (std::optional<Language> ours = LanguageCalled(std::string_view(name).substr(0, end)))
            return *ours;
    }
    return Language::Chinese;
}

std::string Text(TextId id, std::initializer_list<std::string_view> arguments) {
    return Filled(CatalogueText(id), std::span(arguments.begin(), arguments.size()));
}

std::string CountText(TextId id, long long count,
                      std::initializer_list<std::string_view> arguments) {
    std::string_view pattern = CatalogueText(id);
    if (const std::size_t bar = pattern.find('|'); bar != std::string_view::npos)
        pattern = count == 1 ? pattern.substr(0, bar) : pattern.substr(bar + 1);
    const std::string number = std::to_string(count);
    // The count becomes %1, so the caller's own arguments start at %2.
    std::vector<std::string_view> all{number};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return Filled(pattern, all);
}

std::string ListText(const std::vector<std::string>& items) {
    const std::string separator = Text(TextId::ListSeparator);
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i ? separator : std::string()) + items[i];
    return text;
}
