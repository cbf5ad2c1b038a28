/*
 * Turns the command line into an Options value, and builds the help text, from one table of option
 * entries. ParseOptions looks up each argument in the table and takes the next argument as its
 * value where the entry names one. The entry's apply function then parses and stores it, throwing
 * UsageError on anything out of range. Only after all arguments are applied does it fill the KA
 * default model and check the model against the chosen family and that a way to register the port
 * was given, so options may come in any order. HelpText prints the same table, wrapping each
 * entry's help into a column.
 */
#include "Options.h"

#include "DpsResponder.h"
#include "Supply.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <sstream>
#include <vector>

namespace sim {
namespace {

// Accepts only a whole string of decimal digits with an optional leading minus. from_chars rejects
// a leading '+' or space, a trailing character leaves ptr short of end, and a value beyond int
// gives an error code. The bounds are inclusive, so "999" passes for 1 to 999 and "1000" throws.
int ParseInt(const std::string& option, const std::string& text, int min, int max) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty() || value < min || value > max)
        throw UsageError(option + ": '" + text + "' is not a whole number from " +
                         std::to_string(min) + " to " + std::to_string(max));
    return value;
}

// The same rules hold for a decimal number, with min inclusive and infinity and NaN refused. The
// message prints min through std::to_string, so 0 appears as 0.000000.
double ParseDouble(const std::string& option, const std::string& text, double min) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty() || !std::isfinite(value) || value < min)
        throw UsageError(option + ": '" + text + "' is not a number of at least " +
                         std::to_string(min));
    return value;
}

// One hour in milliseconds, the bound of each delay and pause option; --exit-after allows 24 times
// it.
constexpr int kMaxMs = 3600 * 1000;

// One row of the option table. apply gets the option's own name so its error messages can name the
// option as typed.
struct OptionEntry {
    const char* name;
    const char* valueName; // nullptr for a flag
    const char* help;
    std::function<void(Options&, const std::string& name, const std::string& value)> apply;
};

const std::vector<OptionEntry>& OptionTable() {
    // Built once on first use and shared by ParseOptions and HelpText, so the order of the rows is
    // the order of the help text.
    static const std::vector<OptionEntry> table = {
        {"--appdir", "DIR", "register the port as DIR/ports/comN (DIR/ports is created if needed)",
         [](Options& o, const std::string&, const std::string& v) { o.appDir = v; }},
        {"--port", "N", "port number N (1 to 999) for --appdir; the port name printed is COMN",
         [](Options& o, const std::string& n, const std::string& v) {
             o.port = ParseInt(n, v, 1, 999);
         }},
        {"--link", "PATH", "register the port as the symbolic link PATH instead; PATH is printed",
         [](Options& o, const std::string&, const std::string& v) { o.linkPath = v; }},
        {"--model", "TEXT",
         "model text of the identity reply (default PSU3010N: 30 V, 10 A); three skipped "
         "characters, rated volts, two-digit rated amperes, a mark; a final A offers preset 1 "
         "only. "
         "With --family dps: the model register's number (default 5005: 50 V, 5 A; 3005, 5205, "
         "5015, 5020, 8005; the RD60xx series with its own map: 60062, 60121, 60181, 60241)",
         [](Options& o, const std::string&, const std::string& v) {
             o.model = v;
             // modelGiven records that the text came from the command line, whatever its value.
             // ParseOptions sets the KA default only without it, and CheckModel checks a dps model
             // number only with it.
             o.modelGiven = true;
         }},
        {"--family", "NAME",
         "the command set spoken: psu (the default), scpi (SCPI power-supply commands), ka "
         "(KA3005P-style commands; default model PSU3005N), hcs (HCS-3xxx-style commands) or dps "
         "(Modbus-RTU registers); see below",
         [](Options& o, const std::string& n, const std::string& v) {
             // Only the five family names are taken; the value is kept as text, which ParseOptions
             // and CheckModel compare against.
             if (v != "psu" && v != "scpi" && v != "ka" && v != "hcs" && v != "dps")
                 throw UsageError(n + ": '" + v + "' is not psu, scpi, ka, hcs or dps");
             o.family = v;
         }},
        {"--identity", "TEXT",
         "the *IDN? reply of --family scpi (maker,model,serial,firmware) or ka (e.g. "
         "KORADKA3005PV2.0), the GMOD reply of hcs (e.g. HCS-3302; HCS-31.. counts current in "
         "one more decimal), or the model register's number of dps (1 to 65535), to stand for a "
         "model a client knows; the ratings still come from --model",
         [](Options& o, const std::string&, const std::string& v) { o.identity = v; }},
        {"--tcp", "PORT",
         "serve one client at a time on 127.0.0.1:PORT instead of a pseudo-terminal, as a LAN "
         "supply's raw socket does; tcp:127.0.0.1:PORT is printed",
         [](Options& o, const std::string& n, const std::string& v) {
             // CheckRegistration treats tcpPort 0 as no --tcp, and this lower bound keeps that
             // apart from any given port.
             o.tcpPort = ParseInt(n, v, 1, 65535);
         }},
        {"--tcp-host", "ADDRESS",
         "with --tcp: listen on ADDRESS, 127.0.0.1 (the default) or ::1 (then tcp:[::1]:PORT is "
         "printed)",
         [](Options& o, const std::string& n, const std::string& v) {
             // Only these two spellings are accepted, so "localhost" or a longer form of ::1 is
             // refused.
             if (v != "127.0.0.1" && v != "::1")
                 throw UsageError(n + ": '" + v + "' is not 127.0.0.1 or ::1");
             o.tcpHost = v;
         }},
        {"--channels", "N",
         "with --family scpi: INST:NSEL selects output 1 to N (1 to 4; default 1); all of them "
         "follow the one simulated supply",
         [](Options& o, const std::string& n, const std::string& v) {
             o.channels = ParseInt(n, v, 1, 4);
         }},
        {"--load", "OHMS", "resistance of the load (default 10, more than 0)",
         [](Options& o, const std::string& n, const std::string& v) {
             // ParseDouble allows the minimum itself, so 0 passes there and is refused by the next
             // check; the load must be strictly positive.
             o.loadOhms = ParseDouble(n, v, 0);
             if (o.loadOhms <= 0)
                 throw UsageError(n + ": the load must be more than 0 ohms");
         }},
        {"--noise", "AMPLITUDE",
         "largest noise added to each voltage (V) and current (A) reading (default 0.01; 0 for "
         "exact readings)",
         [](Options& o, const std::string& n, const std::string& v) {
             o.noise = ParseDouble(n, v, 0);
         }},
        {"--seed", "S", "seed of the noise, for a repeatable sequence (default: from the clock)",
         [](Options& o, const std::string& n, const std::string& v) {
             // The seed is parsed as a non-negative int and then widened to 32 unsigned bits, so
             // no seed above 2147483647 can be given.
             o.seed = static_cast<std::uint32_t>(ParseInt(n, v, 0, 2147483647));
         }},
        {"--transcript", "FILE",
         "append '<ms since start> <line>' to FILE for every received line (flushed each line)",
         [](Options& o, const std::string&, const std::string& v) { o.transcriptPath = v; }},
        {"--delay-ms", "MS", "wait MS milliseconds before every reply (default 0)",
         [](Options& o, const std::string& n, const std::string& v) {
             o.delayMs = ParseInt(n, v, 0, kMaxMs);
         }},
        {"--line-baud", "BAUD",
         "pace the wire as a serial line at BAUD (50 to 4000000) carries it, 10 bits a byte: a "
         "reply starts once the command's bytes would have arrived and leaves a byte at a time "
         "(default: as fast as the terminal takes it)",
         [](Options& o, const std::string& n, const std::string& v) {
             // At 10 bits a byte, 9600 baud moves 960 bytes a second, so a 10-byte reply takes
             // about 10.4 ms.
             o.lineBaud = ParseInt(n, v, 50, 4000000);
         }},
        {"--silent", nullptr, "fault: never reply to anything",
         [](Options& o, const std::string&, const std::string&) { o.silent = true; }},
        {"--no-ack", nullptr,
         "fault: no reply at all to setting and preset commands (neither OK nor ERR)",
         [](Options& o, const std::string&, const std::string&) { o.noAck = true; }},
        {"--crlf", nullptr, "end every reply with CR LF instead of LF",
         [](Options& o, const std::string&, const std::string&) { o.crlf = true; }},
        {"--garble-every", "N",
         "fault: the Nth, 2Nth, ... reply to READ:ALL? is the garbage line 1#.x,,ZZ (with "
         "--family ka: the reply to VOUT1? is cut to its first 3 bytes; hcs: the reply to GETD to "
         "4)",
         [](Options& o, const std::string& n, const std::string& v) {
             // With N of 1, every count is a multiple of N, so every reply the fault applies to is
             // spoiled.
             o.garbleEvery = ParseInt(n, v, 1, 1000000);
         }},
        {"--overrange-every", "N",
         "fault: the Nth, 2Nth, ... measurement reads twice the rated voltage, output on or off, "
         "in the family's own form (with --family scpi: MEAS:VOLT? answers the overflow "
         "9.91E+37)",
         [](Options& o, const std::string& n, const std::string& v) {
             o.overRangeEvery = ParseInt(n, v, 1, 1000000);
         }},
        {"--spoil-identity", nullptr,
         "fault: the first identity reply is spoiled, later ones are whole: psu, scpi and ka "
         "answer the garbage line 1#.x,,ZZ, hcs cuts GMOD's reply to 4 bytes, dps spoils the "
         "CRC of its first read",
         [](Options& o, const std::string&, const std::string&) { o.spoilIdentity = true; }},
        {"--no-ratings", nullptr,
         "fault: the ratings query gets no answer (scpi: VOLT? MAX and CURR? MAX are unknown "
         "headers; hcs: GMAX is not answered)",
         [](Options& o, const std::string&, const std::string&) { o.noRatings = true; }},
        {"--chunk-bytes", "B", "fault: send every reply in pieces of B bytes",
         [](Options& o, const std::string& n, const std::string& v) {
             o.chunkBytes = ParseInt(n, v, 1, 1000000);
         }},
        {"--chunk-pause-ms", "MS", "pause between the pieces of --chunk-bytes (default 20)",
         [](Options& o, const std::string& n, const std::string& v) {
             o.chunkPauseMs = ParseInt(n, v, 0, kMaxMs);
         }},
        {"--flood-every", "N",
         "fault: before the Nth, 2Nth, ... reply (any command) send --flood-bytes of noise "
         "without LF, then pause --flood-pause-ms, then the reply",
         [](Options& o, const std::string& n, const std::string& v) {
             o.floodEvery = ParseInt(n, v, 1, 1000000);
         }},
        {"--flood-bytes", "B", "size of a flood (default 2000; 1 to 16384)",
         [](Options& o, const std::string& n, const std::string& v) {
             // Capped at 16384 bytes, unlike the other counts here, which go up to a million.
             o.floodBytes = ParseInt(n, v, 1, 16384);
         }},
        {"--flood-pause-ms", "MS", "pause between a flood and its reply (default 200)",
         [](Options& o, const std::string& n, const std::string& v) {
             o.floodPauseMs = ParseInt(n, v, 0, kMaxMs);
         }},
        {"--exit-after", "S",
         "fault: after S seconds (fractions allowed) the port vanishes: the link is removed "
         "and the program ends",
         [](Options& o, const std::string& n, const std::string& v) {
             // Seconds are rounded to whole milliseconds: "1.5" gives 1500 and "0.0004" gives 0.
             o.exitAfterMs = static_cast<int>(std::lround(ParseDouble(n, v, 0) * 1000));
             // kMaxMs * 24 is 86,400,000 ms, one day.
             if (*o.exitAfterMs > kMaxMs * 24)
                 throw UsageError(n + ": at most one day");
         }},
        {"--help", nullptr, "show this text and exit",
         [](Options& o, const std::string&, const std::string&) { o.help = true; }},
    };
    return table;
}

// Names must match a table row exactly, so "--port=5" or an abbreviation is reported as unknown.
const OptionEntry& FindOption(const std::string& name) {
    for (const auto& option : OptionTable())
        if (name == option.name)
            return option;
    throw UsageError("unknown option '" + name + "' (see --help)");
}

// The model text is the family's: a number of the register family's table, else a model text.
void CheckModel(Options& options) {
    if (options.family == "dps") {
        // For dps, --identity must be a register value from 1 to 65535 and lands in dpsIdentity;
        // it is checked even without --model.
        if (!options.identity.empty())
            options.dpsIdentity = ParseInt("--identity", options.identity, 1, 65535);
        if (!options.modelGiven)
            return;
        // A given model must be one to five digits, which also keeps std::stoi within int, and
        // must be in the rating table. So "05005" passes as 5005, while "5005N" is refused.
        const bool number = !options.model.empty() && options.model.size() <= 5 &&
                            options.model.find_first_not_of("0123456789") == std::string::npos;
        if (!number || !FindDpsModelRating(std::stoi(options.model)))
            throw UsageError("--model: '" + options.model +
                             "' is no model number of --family dps (3005, 5005, 5205, 5015, "
                             "5020, 8005, 60062, 60121, 60181, 60241)");
        options.dpsModel = std::stoi(options.model);
        return;
    }
    // Every other family, including ka with its PSU3005N default, needs a model text that
    // ParseModel accepts; --identity is not checked here for them.
    if (!ParseModel(options.model))
        throw UsageError("--model: '" + options.model +
                         "' is not three characters, volts, two digits of amperes and a mark");
}

void CheckRegistration(const Options& options) {
    // A link path or a TCP port is enough by itself. Otherwise both --appdir and --port are
    // needed, and port 0 means --port was not given, since that option refuses 0.
    if (!options.linkPath.empty() || options.tcpPort != 0)
        return;
    if (options.appDir.empty() || options.port == 0)
        throw UsageError("give --appdir DIR and --port N, --link PATH or --tcp PORT (see --help)");
}

// The help of one option after its head (head columns wide), wrapped into a column of its own.
std::string WrappedHelp(const std::string& help, std::size_t head) {
    constexpr std::size_t kHelpColumn = 24;
    constexpr std::size_t kLineWidth = 99;
    const std::string indent(kHelpColumn, ' ');
    // Heads shorter than the help column are padded to it, so "  --port N", 10 wide, gets 14
    // spaces. A head of 24 or more puts the help on the next line, indented.
    std::string out = head < kHelpColumn ? std::string(kHelpColumn - head, ' ') : "\n" + indent;
    std::size_t column = kHelpColumn;
    std::istringstream words(help);
    // Greedy wrap: a word stays on the current line if it still ends by column 99, else a new
    // indented line starts. The first word of a line is never moved, so a word longer than the
    // column stays whole. Reading with >> also folds runs of spaces into one.
    for (std::string word; words >> word;) {
        if (column > kHelpColumn && column + 1 + word.size() > kLineWidth) {
            out += "\n" + indent;
            column = kHelpColumn;
        }
        if (column > kHelpColumn) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out + "\n";
}

} // namespace

Options ParseOptions(int argc, char** argv) {
    Options options;
    // argv[0], the program name, is skipped. A value is the next argument whatever it looks like,
    // so "--model --help" sets the model to "--help", and flags get an empty value. A repeated
    // option overwrites the earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const OptionEntry& option = FindOption(name);
        std::string value;
        if (option.valueName) {
            if (i + 1 >= argc)
                throw UsageError(name + " needs a value " + option.valueName);
            value = argv[++i];
        }
        option.apply(options, name, value);
    }
    // The KA family's fixed-width replies hold currents below 10 A.
    if (options.family == "ka" && !options.modelGiven)
        options.model = "PSU3005N";
    // With --help neither check runs, so --help works alone. The checks come after all options so
    // that --family may follow --model.
    if (!options.help) {
        CheckModel(options);
        CheckRegistration(options);
    }
    return options;
}

std::string HelpText(const std::string& programName) {
    std::ostringstream out;
    out << "Usage: " << programName << " (--appdir DIR --port N | --link PATH) [options]\n\n"
        << "A simulated adjustable DC supply on a pseudo-terminal. Once it serves, it prints the\n"
        << "port name (COMN, or PATH with --link) as its first line. SIGINT, SIGTERM and SIGHUP "
           "end\n"
        << "it and remove the link.\n\n"
        << "Commands (lines ended by LF; CR LF is accepted, empty lines are ignored):\n"
        << "  *IDN?            PSU,SIM,1,SN<digits>,V1.0,<model>\n"
        << "  READ:ALL?        <volts>,<amperes>,<watts> with two decimals, e.g. 12.00,1.20,14.40\n"
        << "  SOUR:VOLT x      voltage setpoint, clamped to 0..rated; reply OK\n"
        << "  SOUR:CURR x      current setpoint, clamped to 0..rated; reply OK\n"
        << "  SOUR:APPLY Mn    recall preset n (1: 5 V 1 A, 2: 12 V 2 A, 3: 24 V 3 A); reply OK\n"
        << "  anything else, a malformed number or a preset the model lacks: reply ERR\n\n"
        << "With --family scpi (lines ended by LF; keywords in short or long form, any case):\n"
        << "  *IDN?  SIM,<model>,SN<digits>,1.0      *RST  *CLS  *RCL n (the presets above)\n"
        << "  [SOUR:]VOLT x | VOLT? [MAX|MIN]   [SOUR:]CURR x | CURR? [MAX|MIN]   no reply to a "
           "setting\n"
        << "  MEAS:VOLT?  MEAS:CURR?  MEAS:POW?   OUTP ON|OFF|1|0  OUTP?   INST:NSEL 1  "
           "INST:NSEL?\n"
        << "  SYST:ERR?  0,\"No error\", or the oldest error (-113 undefined header, -224 illegal\n"
        << "             parameter value); the output starts off\n"
        << "  Commands joined by ';' in one line (one without a leading ':' goes on from the\n"
        << "  path of the one before) get their replies in one line, joined by ';'\n\n"
        << "With --family ka (no terminator either way: a pause of 20 ms ends a command; replies\n"
        << "have a fixed width and no ending; settings get no reply):\n"
        << "  *IDN?    SIMKA<VV><AA>PV1.0, or --identity\n"
        << "  VSET1?  VOUT1?  12.00      ISET1?  IOUT1?  1.000      VSET1:x  ISET1:x  OUT1|OUT0\n"
        << "  RCLn  SAVn (memories 1..5)   OCP1|OCP0  OVP1|OVP0  BEEP1|BEEP0\n"
        << "  STATUS?  one byte: bit 0 constant voltage, bit 4 beep, bit 6 output on; "
           "over-current\n"
        << "           protection switches the output off in constant current; the output starts\n"
        << "           off\n\n"
        << "With --family hcs (commands ended by CR; every reply ends with OK CR, after a line of\n"
        << "digits where there is data; tenths of volts and amperes, hundredths in GETD):\n"
        << "  GMOD  SIM-HCS or --identity    GMAX  VVVCCC (the ratings)    GETS  VVVCCC "
           "(setpoints)\n"
        << "  GETD  VVVVCCCCM (M: 0 constant voltage, 1 constant current)   VOLTnnn  CURRnnn\n"
        << "  SOUT0 output on, SOUT1 off   RUNMn (n 0..2: the presets)   SESS  ENDS\n"
        << "  anything else gets no reply\n\n"
        << "With --family dps (Modbus RTU, slave 1; frames end by 4 ms of silence; CRC-16):\n"
        << "  03 read, 06 write one, 16 write many holding registers; 0x00 U-SET, 0x01 I-SET,\n"
        << "  0x02 UOUT, 0x03 IOUT, 0x04 POWER, 0x05 UIN, 0x06 LOCK, 0x07 PROTECT (1 OVP, 2 OCP,\n"
        << "  3 OPP), 0x08 CV/CC, 0x09 ONOFF, 0x0A B_LED, 0x0B MODEL, 0x0C VERSION, 0x23 recall\n"
        << "  memory n, 0x50 + 16n memory group Mn (U, I, OVP, OCP, OPP, ...); a bad CRC or "
           "another\n"
        << "  slave gets no reply; the output starts off and a protection switches it off\n"
        << "  An RD60xx model (--model 60062 ...) has that series' map instead: 0 MODEL, 1-2 SN,\n"
        << "  3 FW, 8 V-SET, 9 I-SET, 10 V-OUT, 11 I-OUT, 12-13 POWER, 14 V-IN, 15 LOCK,\n"
        << "  16 PROTECT (1 OVP, 2 OCP), 17 CV/CC, 18 OUTPUT, 80 + 4n memory group Mn (V, I,\n"
        << "  OVP, OCP); no recall register\n\n"
        << "The output follows the setpoints through the load: V = min(Vset, Iset * R),\n"
        << "I = V / R, P = V * I.\n\n"
        << "Options:\n";
    for (const auto& option : OptionTable()) {
        // Each head is two spaces, the name and, for an option with a value, its value name;
        // WrappedHelp needs the head's width to place the help column.
        std::string head = std::string("  ") + option.name;
        if (option.valueName)
            head += std::string(" ") + option.valueName;
        out << head << WrappedHelp(option.help, head.size());
    }
    out << "\nExit status: 0 when ended by a signal or --exit-after, 1 on a failure while "
           "serving, 2 on bad options.\n";
    return out.str();
}

} // namespace sim
