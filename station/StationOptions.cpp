/*
 * Turns the command line into StationOptions from one table, kOptions, in which each row gives an
 * option's name, its argument's placeholder, its help text and a function that writes the value
 * into the options. Declare hands every row to CLI11. ParseStationOptions turns CLI11's errors
 * into UsageError in the station's own words, then refuses options that have no use without
 * --sequence or --summary. StationUsage lists the same rows, so the parser and the help text
 * cannot drift apart. StationLanguage scans argv by itself before any parse, so that even a usage
 * error is said in the chosen language.
 */
#include "StationOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "common/Text.h"
#include "common/uCheckAll.h"
#include "drivers/SupplySettings.h"

namespace {

// The whole text must be read: "3x" stops early and is refused, an empty text or one too large for
// an int fails in from_chars, and "0" or "-2" read fine but fall under 1.
int PositiveCount(const char* name, const std::string& value) {
    int count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc() || end != value.data() + value.size() || count < 1)
        throw UsageError(Text(TextId::OptionNotPositive, {name, value}));
    return count;
}

// Exact and case-sensitive, so "Stop" is refused.
OnFail OnFailChoice(const std::string& value) {
    if (value == "stop")
        return OnFail::Stop;
    if (value == "continue")
        return OnFail::Continue;
    throw UsageError(Text(TextId::OptionOnFailChoice, {value}));
}

// ParseRecordingTime yields nothing for a text it cannot read, and that becomes the usage error.
RecordingTime TimeChoice(const char* name, const std::string& value) {
    if (const std::optional<RecordingTime> time = ParseRecordingTime(value))
        return *time;
    throw UsageError(Text(TextId::OptionNotTime, {name, value}));
}

// The language was taken before the options (StationLanguage); here a code that is none of ours
// is refused like any other option's value.
void CheckLanguage(const std::string& value) {
    if (!LanguageCalled(value))
        throw UsageError(Text(TextId::OptionLanguageChoice, {value}));
}

// apply is a plain function pointer, so the captureless lambdas of the table convert to it and
// kOptions can stay constexpr.
struct OptionRow {
    std::string_view name;     // "--help"
    std::string_view argument; // empty for a flag; "FILE" for an option with a value
    TextId description;
    void (*apply)(StationOptions& options, const std::string& value);
};

// The usage text lists the options in this order.
constexpr OptionRow kOptions[] = {
    {"--help", "", TextId::OptionHelp,
     [](StationOptions& options, const std::string&) { options.help = true; }},
    {"--version", "", TextId::OptionVersion,
     [](StationOptions& options, const std::string&) { options.version = true; }},
    {"--sequence", "FILE", TextId::OptionSequence,
     [](StationOptions& options, const std::string& value) { options.sequenceFile = value; }},
    {"--unit", "SERIAL", TextId::OptionUnit,
     [](StationOptions& options, const std::string& value) { options.unit = value; }},
    {"--supply", "NAME", TextId::OptionSupply,
     [](StationOptions& options, const std::string& value) { options.supplyName = value; }},
    {"--operator", "NAME", TextId::OptionOperator,
     [](StationOptions& options, const std::string& value) { options.operatorName = value; }},
    {"--repeat", "N", TextId::OptionRepeat,
     [](StationOptions& options, const std::string& value) {
         options.sequence.repeat = PositiveCount("--repeat", value);
     }},
    {"--on-fail", "stop|continue", TextId::OptionOnFail,
     [](StationOptions& options, const std::string& value) {
         options.sequence.onFail = OnFailChoice(value);
     }},
    {"--summary", "FILE", TextId::OptionSummary,
     [](StationOptions& options, const std::string& value) { options.summaryFile = value; }},
    {"--from", "TIME", TextId::OptionFrom,
     [](StationOptions& options, const std::string& value) {
         options.from = TimeChoice("--from", value);
     }},
    {"--to", "TIME", TextId::OptionTo,
     [](StationOptions& options, const std::string& value) {
         options.to = TimeChoice("--to", value);
     }},
    {"--export", "FILE", TextId::OptionExport,
     [](StationOptions& options, const std::string& value) { options.exportFile = value; }},
    {"--language", "zh|en", TextId::OptionLanguage,
     [](StationOptions&, const std::string& value) { CheckLanguage(value); }},
};

// CLI11 starts a message about an option with the option's name, without its dashes for a flag
// ("help was given a disallowed flag override", "--sequence: 1 required FILE missing").
const OptionRow* Named(const std::string& message) {
    for (const OptionRow& row : kOptions) {
        // "--help" becomes "help". The name must be followed by the message's end, ':' or a space,
        // so "to" does not match a message that begins "token". For "help was given a disallowed
        // flag override", the row "--help" fails and "help" matches. The first matching row in
        // table order wins.
        const std::string_view bare = row.name.substr(2);
        for (const std::string_view name : {row.name, bare})
            if (message.compare(0, name.size(), name) == 0 &&
                (message.size() == name.size() || message[name.size()] == ':' ||
                 message[name.size()] == ' '))
                return &row;
    }
    // Mismatch then passes CLI11's own message through unchanged.
    return nullptr;
}

// The one kind of mismatch for each kind of option: a value given to a flag, none to an option
// that takes one.
UsageError Mismatch(const CLI::ArgumentMismatch& error) {
    const OptionRow* row = Named(error.what());
    if (!row)
        return UsageError(error.what());
    // Only flags have an empty argument, so a mismatch on a flag means it was given a value.
    if (row->argument.empty())
        return UsageError(Text(TextId::OptionTakesNoValue, {row->name}));
    return UsageError(Text(TextId::OptionMissingValue, {row->name, row->argument}));
}

// Every row as CLI11 parses it: "--name value" or "--name=value", the last one given counting.
void Declare(CLI::App& app, StationOptions& options) {
    // Called with no arguments, this removes CLI11's built-in help flag, which leaves "--help"
    // free to be declared as an ordinary row.
    app.set_help_flag(); // --help is ours, with our usage text
    // Unknown arguments land in remaining() instead of throwing; they are checked after the parse.
    app.allow_extras();  // said as unknown, in our words
    for (const OptionRow& row : kOptions) {
        // The lambda holds references. row points into the static table, and options is only
        // written while app.parse runs, so neither reference outlives what it refers to.
        const auto apply = [&options, &row](const std::string& value) {
            row.apply(options, value);
        };
        if (row.argument.empty()) {
            // Without an override, "--help=false" raises ArgumentMismatch, which Mismatch words as
            // a flag that takes no value.
            app.add_flag_callback(std::string(row.name), [apply] { apply(""); })
                ->disable_flag_override();
        } else {
            // "--repeat 2 --repeat 5" ends with repeat 5.
            app.add_option_function<std::string>(std::string(row.name), apply)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        }
    }
}

} // namespace

StationOptions ParseStationOptions(int argc, const char* const* argv) {
    StationOptions options;
    CLI::App app;
    Declare(app, options);
    try {
        // The apply functions run inside parse. A UsageError thrown by PositiveCount or its
        // siblings is not a CLI::ParseError, so it passes both handlers unchanged.
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch& error) {
        // ArgumentMismatch derives from ParseError, so this handler must come first.
        throw Mismatch(error);
    } catch (const CLI::ParseError& error) {
        throw UsageError(error.what());
    }
    // Only the first unknown argument is named.
    if (const std::vector<std::string> unknown = app.remaining(); !unknown.empty())
        throw UsageError(Text(TextId::OptionUnknown, {unknown.front()}));
    // The choices are found by comparing with repeat 1 and OnFail::Stop, so "--repeat 1" or
    // "--on-fail stop" given without --sequence goes unnoticed.
    const bool sequenceChoices = !options.unit.empty() || !options.operatorName.empty() ||
                                 !options.supplyName.empty() || options.sequence.repeat != 1 ||
                                 options.sequence.onFail != OnFail::Stop;
    if (options.sequenceFile.empty() && sequenceChoices)
        throw UsageError(Text(TextId::OptionNeedsSequence));
    if (options.summaryFile.empty() && (options.from || options.to || !options.exportFile.empty()))
        throw UsageError(Text(TextId::OptionNeedsSummary));
    return options;
}

LanguageSetting StationLanguage(int argc, const char* const* argv) {
    // As CLI11 reads it: "--language en" or "--language=en", the last one given counting.
    std::optional<std::string> named;
    // argv[0] is skipped. A "--language" with nothing after it is ignored, and a later occurrence
    // overwrites an earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        constexpr std::string_view withValue = "--language=";
        if (argument == "--language" && i + 1 < argc)
            named = argv[++i];
        else if (argument.starts_with(withValue))
            named = std::string(argument.substr(withValue.size()));
    }
    // A code that is not a known language falls through to config.ini here; the later parse
    // refuses it through CheckLanguage.
    if (named)
        if (const std::optional<Language> language = LanguageCalled(*named))
            return {*language, {}};
    // The language file sits in the application folder, so when that folder cannot be set up, the
    // default setting with no refusals is returned.
    try {
        InitAppDir();
    } catch (const std::exception&) {
        // The run that needs the folder says why it has none; until then the default speaks.
        return {};
    }
    return LoadLanguageSetting();
}

std::string StationUsage() {
    std::string text = Text(TextId::StationUsage);
    for (const OptionRow& row : kOptions) {
        std::string left = "  " + std::string(row.name);
        if (!row.argument.empty())
            left += " " + std::string(row.argument);
        // Pads to column 24 and always leaves at least two spaces: "  --help" (8 characters)
        // becomes 24, while "  --on-fail stop|continue" (25) becomes 27.
        left.resize(std::max<std::size_t>(left.size() + 2, 24), ' ');
        text += left + Text(row.description) + "\n";
    }
    text += "\n" + Text(TextId::StationUsageDrivers) + "\n";
    for (const DriverEntry& entry : DriverEntries()) {
        std::string left = "  " + entry.name;
        // A driver name longer than 22 characters is cut at column 24.
        left.resize(24, ' ');
        text += left + entry.description + "\n";
    }
    return text;
}

std::string StationVersion() {
    return std::string("psu-station ") + PSU_VERSION;
}
