#pragma once
// Our own reader and editor of profile files ("[section]" lines followed by "key=value" lines).
// Pure functions on the file's content, so they behave alike on every platform.
//
// Section and key names match without regard to ASCII letter case; blanks (space, tab) around
// names and values do not count. Lines end in LF or CR LF; the last line may lack its end.
// When a section or key occurs twice, the first one counts, for reading and for writing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The longest value a read returns; longer values are cut.
inline constexpr std::size_t kMaxProfileValueLength = 2047;

// The value of the key in the section, or nothing when the section or the key is missing.
std::optional<std::string> ProfileRead(std::string_view content, std::string_view section,
                                       std::string_view key);

// The names of the sections, in the file's order; a name that occurs again (in any letter case)
// is listed once, as only its first section counts. Names are listed as they stand, so one with a
// CR inside (which a read cuts there) is still seen.
std::vector<std::string> ProfileSections(std::string_view content);

// Every section as it stands, a repeated one too, in the file's order: its name, the number of its
// header's line (from 1) and its text from the header up to the next header. A read of that text
// sees the section alone, so a file whose sections are records can keep repeats apart.
struct ProfileSectionText {
    std::string name;
    int line = 0;
    std::string_view text;
};
std::vector<ProfileSectionText> ProfileSectionTexts(std::string_view content);

// The keys of the first section of that name, in the file's order, each once; a line that begins
// with ";" is a comment, not a key.
std::vector<std::string> ProfileKeys(std::string_view content, std::string_view section);

// The content with the key set to the value: the key's line is rewritten in place with the key
// spelt as it was, a missing key goes after the last non-blank line of its section, a missing
// section at the end. Every other line, the section's header too, stays byte for byte; lines
// written here end in CR LF and have no blanks around "=".
// Section, key and value are cut at their first CR or LF, since a line end inside them would
// break the file; blanks around them are dropped, as a read would drop them anyway.
std::string ProfileWrite(std::string_view content, std::string_view section, std::string_view key,
                         std::string_view value);
