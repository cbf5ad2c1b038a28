#pragma once
// Every sentence a person may read that comes from the core: named by an identifier with its
// arguments, written out from the catalogue of the language chosen at start-up. Machine-read
// output (files, the wire, topics, payloads) never passes through here.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Language.h"
#include "common/TextId.h"

// The language every Text() is written in; Chinese until a shell chooses. Set once at start-up,
// before any thread that speaks begins.
void SetLanguage(Language language);
Language CurrentLanguage();

// "zh" or "en"; nullopt for anything else.
std::optional<Language> LanguageCalled(std::string_view code);
// The first of the system's UI languages ("en-GB", "zh_CN.UTF-8") that is one of ours, else
// Chinese.
Language LanguageOfSystem(const std::vector<std::string>& systemLanguages);

// The text of id with %1…%9 replaced by the arguments in order; "%%" is a percent sign.
std::string Text(TextId id, std::initializer_list<std::string_view> arguments = {});
// The same for a sentence about a number of things: %1 is count; where the language has a
// singular, the catalogue gives "singular|plural" and count 1 takes the first.
std::string CountText(TextId id, long long count,
                      std::initializer_list<std::string_view> arguments = {});
// The items joined as the chosen language joins a list ("a, b, c" in English).
std::string ListText(const std::vector<std::string>& items);

// The catalogue of one language: a text for each identifier, nullptr where it has none.
struct CatalogueEntry {
    TextId id;
    const char* text;
};
const std::vector<CatalogueEntry>& ChineseCatalogue();
const std::vector<CatalogueEntry>& EnglishCatalogue();
