/*
 * Turns one SCPI message into commands. ParseMessage splits it at semicolons outside quotes, and
 * ParseCommand separates each header from its parameters and looks the header up in a fixed table
 * of long-form patterns. Common "*" headers are matched whole; other headers are split into
 * keywords, each written in short or long form, with optional keywords left out. A branch carried
 * from one command to the next lets "SOUR:VOLT 5;CURR 1" reach SOURce:CURRent. The remaining
 * functions read parameters as numbers, booleans or MAX/MIN and write numbers for answers.
 */
#include "scpi/ScpiParser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

#include "scpi/ScpiError.h"

namespace scpi {

namespace {

// A keyword of the table: its long form with the short form in capitals ("VOLTage").
struct Keyword {
    std::string_view longForm;
    // True for a keyword in brackets in the pattern, which a client may leave out.
    bool optional = false;
};

struct HeaderRule {
    CommandId id;
    std::vector<Keyword> keywords; // empty for a common command ("*IDN")
    std::string_view common;       // "*IDN", or empty
};

// toupper gets an unsigned char so bytes above 127 stay defined.
std::string Upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return char(std::toupper(static_cast<unsigned char>(c))); });
    return upper;
}

// "[SOURce]:VOLTage[:LEVel]" as its keywords.
std::vector<Keyword> KeywordsOf(std::string_view pattern) {
    std::vector<Keyword> keywords;
    bool optional = false;
    std::size_t start = 0;
    // A virtual ":" one past the end closes the last keyword. Tracing "[SOURce]:VOLTage[:LEVel]":
    // "]" pushes SOURce as optional, "[" pushes VOLTage as required, and the final "]" pushes
    // LEVel as optional.
    for (std::size_t i = 0; i <= pattern.size(); ++i) {
        const char c = i < pattern.size() ? pattern[i] : ':';
        if (c != ':' && c != '[' && c != ']')
            continue;
        if (i > start)
            keywords.push_back({pattern.substr(start, i - start), optional});
        if (c == '[')
            optional = true;
        else if (c == ']')
            optional = false;
        start = i + 1;
    }
    return keywords;
}

const std::vector<HeaderRule>& Table() {
    // Built once on first use; Lookup takes the first row that fits.
    static const std::vector<HeaderRule> table = [] {
        const std::array<std::pair<CommandId, std::string_view>, 21> rows{{
            {CommandId::Identify, "*IDN"},
            {CommandId::ClearStatus, "*CLS"},
            {CommandId::OperationComplete, "*OPC"},
            {CommandId::Wait, "*WAI"},
            {CommandId::Reset, "*RST"},
            {CommandId::Recall, "*RCL"},
            {CommandId::SystemError, "SYSTem:ERRor[:NEXT]"},
            {CommandId::SystemVersion, "SYSTem:VERSion"},
            {CommandId::Voltage, "[SOURce]:VOLTage[:LEVel][:IMMediate][:AMPLitude]"},
            {CommandId::Current, "[SOURce]:CURRent[:LEVel][:IMMediate][:AMPLitude]"},
            {CommandId::VoltageProtection, "[SOURce]:VOLTage:PROTection[:LEVel]"},
            {CommandId::CurrentProtection, "[SOURce]:CURRent:PROTection[:LEVel]"},
            {CommandId::MeasureVoltage, "MEASure[:SCALar]:VOLTage[:DC]"},
            {CommandId::MeasureCurrent, "MEASure[:SCALar]:CURRent[:DC]"},
            {CommandId::MeasurePower, "MEASure[:SCALar]:POWer[:DC]"},
            {CommandId::Output, "OUTPut[:STATe]"},
            {CommandId::OutputMode, "OUTPut:MODE"},
            {CommandId::OutputTrip, "OUTPut:PROTection:TRIPped"},
            {CommandId::InstrumentSelect, "INSTrument[:SELect]"},
            {CommandId::InstrumentNumber, "INSTrument:NSELect"},
            {CommandId::InstrumentCatalog, "INSTrument:CATalog"},
        }};
        std::vector<HeaderRule> rules;
        for (const auto& [id, pattern] : rows) {
            if (pattern.front() == '*')
                rules.push_back({id, {}, pattern});
            else
                rules.push_back({id, KeywordsOf(pattern), {}});
        }
        return rules;
    }();
    return table;
}

bool KeywordMatches(const Keyword& keyword, const std::string& upperWord) {
    // The short form is the capitals of the long form, so "VOLTage" gives "VOLT"; only that or the
    // full "VOLTAGE" match, not "VOLTA". The word must already be upper case.
    std::string shortForm;
    for (const char c : keyword.longForm)
        if (std::isupper(static_cast<unsigned char>(c)))
            shortForm += c;
    return upperWord == shortForm || upperWord == Upper(keyword.longForm);
}

// Whether the written keywords from word on are the rule's from keyword on, optional ones left
// out where not written.
bool Matches(const std::vector<Keyword>& keywords, std::size_t keyword,
             const std::vector<std::string>& words, std::size_t word) {
    if (keyword == keywords.size())
        return word == words.size();
    // Consumes the word with this keyword, or otherwise skips an optional keyword. For "MEAS:VOLT"
    // against MEASure[:SCALar]:VOLTage[:DC], SCALar and DC are skipped.
    if (word < words.size() && KeywordMatches(keywords[keyword], words[word]) &&
        Matches(keywords, keyword + 1, words, word + 1))
        return true;
    return keywords[keyword].optional && Matches(keywords, keyword + 1, words, word);
}

std::optional<CommandId> Lookup(const std::vector<std::string>& words) {
    // Common rules have no keywords and are skipped here; LookupCommon checks only those.
    for (const HeaderRule& rule : Table())
        if (!rule.keywords.empty() && Matches(rule.keywords, 0, words, 0))
            return rule.id;
    return std::nullopt;
}

std::optional<CommandId> LookupCommon(const std::string& upperHeader) {
    for (const HeaderRule& rule : Table())
        if (!rule.common.empty() && upperHeader == rule.common)
            return rule.id;
    return std::nullopt;
}

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Splits at separator outside quotes; nullopt when a quote is left open.
std::optional<std::vector<std::string_view>> SplitOutsideQuotes(std::string_view text,
                                                                char separator) {
    std::vector<std::string_view> pieces;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside a quote only the same quote character ends it, so separators and the other quote
        // kind are plain text there.
        if (quote) {
            if (c == quote)
                quote = 0; // a doubled quote closes and opens again: the same
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == separator) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // Empty pieces are kept, so "a;;b" gives three; each caller decides whether empty is allowed.
    if (quote)
        return std::nullopt;
    pieces.push_back(text.substr(start));
    return pieces;
}

// A string parameter "a""b" as a"b; nullopt when the text is not one whole quoted string.
std::optional<std::string> Unquoted(std::string_view text) {
    // Requires nonempty text starting with ' or ". A doubled quote stands for one, and the string
    // must end exactly at its closing quote: "ab"c fails, and so does the unterminated "ab.
    const char quote = text.front();
    std::string value;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] != quote) {
            value += text[i];
            continue;
        }
        if (i + 1 == text.size())
            return value;
        if (text[i + 1] != quote)
            return std::nullopt;
        value += quote;
        ++i;
    }
    return std::nullopt;
}

// Letters, digits, point, signs and underscore cover 12.5, -3, 1e3, MAX or ON; anything else is a
// syntax error.
bool IsPlainParameter(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-' ||
               c == '_';
    });
}

std::optional<std::vector<Parameter>> ParametersOf(std::string_view text) {
    text = Trim(text);
    if (text.empty())
        return std::vector<Parameter>{};
    const auto pieces = SplitOutsideQuotes(text, ',');
    if (!pieces)
        return std::nullopt;
    std::vector<Parameter> parameters;
    for (const std::string_view piece : *pieces) {
        const std::string_view trimmed = Trim(piece);
        // An empty piece, as in "1,,2" or after a trailing comma, makes the whole parameter list a
        // syntax error.
        if (trimmed.empty())
            return std::nullopt;
        if (trimmed.front() == '"' || trimmed.front() == '\'') {
            std::optional<std::string> value = Unquoted(trimmed);
            if (!value)
                return std::nullopt;
            parameters.push_back({std::move(*value), true});
        } else if (IsPlainParameter(trimmed)) {
            parameters.push_back({std::string(trimmed), false});
        } else {
            return std::nullopt;
        }
    }
    return parameters;
}

bool IsKeywordText(std::string_view word) {
    return !word.empty() && std::isalpha(static_cast<unsigned char>(word.front())) &&
           std::all_of(word.begin(), word.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
           });
}

// The branch a command continues: the keywords before its last one.
using Branch = std::vector<std::string>;

ParsedUnit Error(int code) {
    return {std::nullopt, code};
}

// One command of a message; branch is the previous command's, and becomes this one's.
ParsedUnit ParseCommand(std::string_view text, Branch& branch) {
    // The header ends at the first blank or tab; the rest, possibly empty, is the parameter text.
    const std::size_t headerEnd = text.find_first_of(" \t");
    std::string_view header = text.substr(0, headerEnd);
    const std::optional<std::vector<Parameter>> parameters =
        ParametersOf(headerEnd == std::string_view::npos ? "" : text.substr(headerEnd));
    if (!parameters)
        return Error(kSyntaxError);
    const bool query = !header.empty() && header.back() == '?';
    if (query)
        header.remove_suffix(1);
    if (!header.empty() && header.front() == '*') {
        const std::optional<CommandId> id = LookupCommon(Upper(header));
        // An unknown header that still looks like a keyword (*FOO) is -113, anything else (*1)
        // -102. Common commands leave the branch unchanged.
        if (!id)
            return Error(IsKeywordText(header.substr(1)) ? kUndefinedHeader : kSyntaxError);
        return {Command{*id, query, *parameters, std::string(text)}, 0};
    }
    const bool fromRoot = !header.empty() && header.front() == ':';
    if (fromRoot)
        header.remove_prefix(1);
    const auto pieces = SplitOutsideQuotes(header, ':');
    if (!pieces)
        return Error(kSyntaxError);
    std::vector<std::string> words;
    for (const std::string_view piece : *pieces) {
        // An empty keyword, as in "VOLT::LEV" or after a trailing ":", is a syntax error here.
        if (!IsKeywordText(piece))
            return Error(kSyntaxError);
        words.push_back(Upper(piece));
    }
    // A leading ":" starts from the root; otherwise the words continue the previous branch.
    std::vector<std::string> continued = fromRoot ? Branch{} : branch;
    continued.insert(continued.end(), words.begin(), words.end());
    std::optional<CommandId> id = Lookup(continued);
    // A client that starts each command from the root without ":" is understood too.
    if (!id && !fromRoot && !branch.empty()) {
        // In "MEAS:VOLT?;OUTP?", MEAS then OUTP matches nothing, so OUTP is looked up alone.
        continued = words;
        id = Lookup(continued);
    }
    if (!id)
        return Error(kUndefinedHeader);
    // The branch becomes every keyword but the last, so after SOUR:VOLT the next command continues
    // under SOUR.
    branch.assign(continued.begin(), continued.end() - 1);
    return {Command{*id, query, *parameters, std::string(text)}, 0};
}

} // namespace

std::vector<ParsedUnit> ParseMessage(std::string_view message) {
    std::vector<ParsedUnit> units;
    // An unclosed quote anywhere makes the whole message one syntax error.
    const auto commands = SplitOutsideQuotes(message, ';');
    if (!commands)
        return {Error(kSyntaxError)};
    Branch branch;
    for (const std::string_view command : *commands) {
        const std::string_view text = Trim(command);
        // Empty commands, as after a trailing ";", are skipped rather than refused.
        if (text.empty())
            continue;
        units.push_back(ParseCommand(text, branch));
        // Parsing stops at the first failing command; the units before it are returned and run.
        if (!units.back().command)
            break;
    }
    return units;
}

// Only MAX, MAXIMUM, MIN and MINIMUM, in any case; empty for anything else, including a quoted
// string.
std::optional<bool> IsMaximum(const Parameter& parameter) {
    if (parameter.quoted)
        return std::nullopt;
    const std::string word = Upper(parameter.text);
    if (word == "MAX" || word == "MAXIMUM")
        return true;
    if (word == "MIN" || word == "MINIMUM")
        return false;
    return std::nullopt;
}

std::optional<double> NumberOf(const Parameter& parameter,
                               const std::optional<NumberBounds>& bounds) {
    if (parameter.quoted || parameter.text.empty())
        return std::nullopt;
    // MAX or MIN resolve to a bound and fail when no bounds are known.
    if (const std::optional<bool> maximum = IsMaximum(parameter)) {
        if (!bounds)
            return std::nullopt;
        return *maximum ? bounds->max : bounds->min;
    }
    std::string_view text = parameter.text;
    // from_chars accepts a minus but no plus sign, so one "+" is removed first.
    if (text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number, so "5V" fails; inf and nan, which from_chars accepts, are
    // refused.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<bool> BooleanOf(const Parameter& parameter) {
    if (parameter.quoted)
        return std::nullopt;
    const std::string word = Upper(parameter.text);
    // Only these four words count, so "1.0" or "TRUE" is no boolean.
    if (word == "ON" || word == "1")
        return true;
    if (word == "OFF" || word == "0")
        return false;
    return std::nullopt;
}

std::string WireNumber(double value) {
    char buffer[64];
    // to_chars writes the shortest text that reads back as the same double, so 12.5 gives "12.5";
    // a failed conversion answers not-a-number.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("9.91E+37");
}

} // namespace scpi
