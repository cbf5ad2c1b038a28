#include "common/ProfileFile.h"

#include <functional>

#include "common/TextUtil.h"

namespace {

// One line of the content: [start, textEnd) is its text without the line end, next is where the
// following line starts (equal to textEnd when the line has no end).
struct Line {
    size_t start = 0;
    size_t textEnd = 0;
    size_t next = 0;
};

bool NextLine(std::string_view content, size_t from, Line& line) {
    if (from >= content.size())
        return false;
    const size_t lf = content.find('\n', from);
    line.start = from;
    line.next = lf == std::string_view::npos ? content.size() : lf + 1;
    line.textEnd = lf == std::string_view::npos ? content.size() : lf;
    if (line.textEnd > from && content[line.textEnd - 1] == '\r')
        --line.textEnd;
    return true;
}

std::string_view LineText(std::string_view content, const Line& line) {
    return content.substr(line.start, line.textEnd - line.start);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The section name of a header line ("[name]", the name up to the last "]"), or nothing.
std::optional<std::string_view> SectionName(std::string_view text) {
    text = TrimBlanks(text);
    if (text.empty() || text.front() != '[')
        return std::nullopt;
    text.remove_prefix(1);
    const size_t close = text.rfind(']');
    return TrimBlanks(close == std::string_view::npos ? text : text.substr(0, close));
}

struct KeyValue {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyValue> SplitKeyLine(std::string_view text) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return KeyValue{TrimBlanks(text.substr(0, eq)), TrimBlanks(text.substr(eq + 1))};
}

std::string_view CutAtLineEnd(std::string_view text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

std::string_view CleanName(std::string_view text) {
    return TrimBlanks(CutAtLineEnd(text));
}

std::string KeyLine(std::string_view key, std::string_view value) {
    return std::string(key) + "=" + std::string(value) + "\r\n";
}

// Where the first section of that name is, and where its key is or a new key would go.
struct Position {
    bool sectionFound = false;
    bool keyFound = false;
    Line keyLine;        // the key's line, when found
    Line lastFilledLine; // the header or the section's last non-blank line, when no key was found
};

// Hands each line of the first section of that name to visit, until visit returns false; the
// header's own line when the section is there.
std::optional<Line> WalkSection(std::string_view content, std::string_view section,
                                const std::function<bool(const Line&, std::string_view)>& visit) {
    std::optional<Line> header;
    Line line;
    for (size_t at = 0; NextLine(content, at, line); at = line.next) {
        const std::string_view text = LineText(content, line);
        if (const auto name = SectionName(text)) {
            if (header)
                break;
            if (SameIgnoringCase(*name, section))
                header = line;
            continue;
        }
        if (header && !visit(line, text))
            break;
    }
    return header;
}

Position Locate(std::string_view content, std::string_view section, std::string_view key) {
    Position pos;
    std::optional<Line> lastFilled;
    const std::optional<Line> header =
        WalkSection(content, section, [&](const Line& line, std::string_view text) {
            if (!TrimBlanks(text).empty())
                lastFilled = line;
            const auto keyValue = SplitKeyLine(text);
            if (keyValue && SameIgnoringCase(keyValue->key, key)) {
                pos.keyFound = true;
                pos.keyLine = line;
                return false;
            }
            return true;
        });
    pos.sectionFound = header.has_value();
    if (header)
        pos.lastFilledLine = lastFilled.value_or(*header);
    return pos;
}

// Ends the last line so that a new one can follow. A final CR already ends that line for a read,
// so it only gets its LF; a CR LF after it would make the CR part of the line's text.
void EndLastLine(std::string& content) {
    if (!content.empty() && content.back() != '\n')
        content.append(content.back() == '\r' ? "\n" : "\r\n");
}

// Adds the name unless it is there already in some letter case.
void AddOnce(std::vector<std::string>& names, std::string_view name) {
    for (const std::string& known : names)
        if (SameIgnoringCase(known, name))
            return;
    names.emplace_back(name);
}

} // namespace

std::vector<std::string> ProfileSections(std::string_view content) {
    std::vector<std::string> names;
    for (const ProfileSectionText& section : ProfileSectionTexts(content))
        AddOnce(names, section.name);
    return names;
}

std::vector<ProfileSectionText> ProfileSectionTexts(std::string_view content) {
    std::vector<ProfileSectionText> sections;
    std::vector<size_t> starts;
    Line line;
    int number = 0;
    for (size_t at = 0; NextLine(content, at, line); at = line.next) {
        ++number;
        if (const auto name = SectionName(LineText(content, line))) {
            sections.push_back({std::string(*name), number, {}});
            starts.push_back(line.start);
        }
    }
    starts.push_back(content.size());
    for (size_t i = 0; i < sections.size(); ++i)
        sections[i].text = content.substr(starts[i], starts[i + 1] - starts[i]);
    return sections;
}

std::vector<std::string> ProfileKeys(std::string_view content, std::string_view section) {
    std::vector<std::string> keys;
    WalkSection(content, CleanName(section), [&keys](const Line&, std::string_view text) {
        const auto keyValue = SplitKeyLine(text);
        if (keyValue && !keyValue->key.empty() && keyValue->key.front() != ';')
            AddOnce(keys, keyValue->key);
        return true;
    });
    return keys;
}

std::optional<std::string> ProfileRead(std::string_view content, std::string_view section,
                                       std::string_view key) {
    const Position pos = Locate(content, CleanName(section), CleanName(key));
    if (!pos.keyFound)
        return std::nullopt;
    const Line& line = pos.keyLine;
    const auto keyValue = SplitKeyLine(LineText(content, line));
    return std::string(keyValue->value.substr(0, kMaxProfileValueLength));
}

std::string ProfileWrite(std::string_view content, std::string_view section, std::string_view key,
                         std::string_view value) {
    const std::string_view cleanSection = CleanName(section);
    const std::string_view cleanKey = CleanName(key);
    const std::string_view cleanValue = CleanName(value);
    const Position pos = Locate(content, cleanSection, cleanKey);

    std::string result;
    if (pos.keyFound) {
        // The key keeps the spelling it has in the file; only its value changes.
        const Line& line = pos.keyLine;
        const auto existing = SplitKeyLine(LineText(content, line));
        result.append(content.substr(0, line.start));
        result.append(KeyLine(existing->key, cleanValue));
        result.append(content.substr(line.next));
        return result;
    }
    const std::string keyLine = KeyLine(cleanKey, cleanValue);
    result.reserve(content.size() + keyLine.size() + cleanSection.size() + 6);
    if (pos.sectionFound) {
        const size_t insertAt = pos.lastFilledLine.next;
        result.append(content.substr(0, insertAt));
        EndLastLine(result);
        result.append(keyLine);
        result.append(content.substr(insertAt));
        return result;
    }
    result.append(content);
    EndLastLine(result);
    result.append("[").append(cleanSection).append("]\r\n").append(keyLine);
    return result;
}
