/*
 * Turns model entries written in the supplies.ini format into SupplyModel records and answers
 * lookups on them. ParseModelTable hands each section to ReadEntry, which reads values through an
 * EntryReader that collects refusals; an entry with any refusal is dropped and its refusals are
 * returned instead. Until LoadSupplyModels fills the user table, lookups see only the built-in
 * entries, which are parsed once on first use. ModelByIdentity and ModelByRegister search the user
 * table before the built-in one through FirstModel, so a matching user entry wins, and
 * TakeModelRatings copies a found model's rating into SupplyInfo.
 */
#include "drivers/ModelTable.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/Errors.h"
#include "common/ProfileFile.h"
#include "common/Text.h"
#include "common/TextUtil.h"
#include "common/uCheckAll.h"
#include "protocol/Protocol.h"

namespace drivers {

namespace {

const char* const kUserFile = "supplies.ini";

// The built-in models, in the format of supplies.ini so that one reader serves both. KA models
// whose identity holds their KAvvaaP/KDvvaaP name need no entry (KaModelOf reads them).
const char* const kBuiltIn = R"(
[72-2540]
family=ka
maker=Tenma
identity=TENMA 72-2540
voltage=30
current=5

[72-2535]
family=ka
maker=Tenma
identity=TENMA 72-2535
voltage=30
current=3

[PS3005D]
family=ka
maker=Velleman
identity=VELLEMAN PS3005D
voltage=30
current=5

[LABPS3005D]
family=ka
maker=Velleman
identity=VELLEMAN LABPS3005D
voltage=30
current=5

[DPS3005]
family=dps
register=3005
voltage=30
current=5

[DPS5005]
family=dps
register=5005
voltage=50
current=5

[DPH5005]
family=dps
register=5205
voltage=50
current=5

; A register holds at most 65535: models whose rated power would not fit in hundredths of a watt
; report tenths.
[DPS5015]
family=dps
register=5015
voltage=50
current=15
current_step=0.01
power_step=0.1

[DPS5020]
family=dps
register=5020
voltage=50
current=20
current_step=0.01
power_step=0.1

[DPS8005]
family=dps
register=8005
voltage=80
current=5

; The RD60xx series: power in two registers, so hundredths of a watt throughout.
[RD6006]
family=dps
map=rd
register=60062
voltage=60
current=6

[RD6012]
family=dps
map=rd
register=60121
voltage=60
current=12
current_step=0.01

[RD6018]
family=dps
map=rd
register=60181
voltage=60
current=18
current_step=0.01

[RD6024]
family=dps
map=rd
register=60241
voltage=60
current=24
current_step=0.01
)";

// Keys accepted in an entry of any family; ReadEntry refuses every other key that is not in the
// family's own list.
const std::vector<std::string> kCommonKeys = {"family", "maker", "voltage", "current", "channels"};
const std::vector<std::string> kIdentityKeys = {"identity", "voltage_step", "current_step"};
// An HCS supply counts its settings in the steps its model fixes: an entry gives no others.
const std::vector<std::string> kHcsKeys = {"identity"};
// The step keys here are read through RegisterStep, so unlike in kIdentityKeys they must be powers
// of ten.
const std::vector<std::string> kDpsKeys = {"register", "map", "power_step", "voltage_step",
                                           "current_step"};

// The families whose entries say how the supply names itself, and what it names itself with.
struct IdentityFamily {
    const char* family;
    const char* reply;
    const std::vector<std::string>* keys;
};
// reply only fills the refusal text when identity is missing; keys chooses which extra keys the
// family accepts.
const IdentityFamily kIdentityFamilies[] = {
    {"ka", "*IDN?", &kIdentityKeys},
    {"scpi", "*IDN?", &kIdentityKeys},
    {"hcs", "GMOD", &kHcsKeys},
};

// Blanks and letter case do not count when an identity is compared.
std::string Compact(std::string_view text) {
    // Only spaces and tabs are dropped, so " tenma 72-2540\t" becomes "TENMA72-2540".
    std::string compact;
    for (const char c : text)
        if (c != ' ' && c != '\t')
            compact += char(std::toupper(static_cast<unsigned char>(c)));
    return compact;
}

// Case-insensitive, so a key written "Voltage" still counts as a common key.
bool Holds(const std::vector<std::string>& keys, std::string_view key) {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& known) { return SameIgnoringCase(known, key); });
}

// One entry as it is read: its values, and what was wrong with them.
class EntryReader {
public:
    // content and fileName are held by view and reference, so both must outlive the reader;
    // ReadEntry uses it only within its own call.
    EntryReader(std::string_view content, std::string section, const std::string& fileName)
        : content_(content), section_(std::move(section)), fileName_(fileName) {}

    // An absent key and an empty value both give "", so callers treat them alike.
    std::string Value(const char* key) const {
        return ProfileRead(content_, section_, key).value_or("");
    }

    void Refuse(const std::string& key, const std::string& value, const std::string& why) {
        refusals_.push_back({section_, key, value, why, Text(TextId::ModelInstead), fileName_});
    }

    // A number above zero (with "." as the decimal mark); `byDefault` when the key is absent.
    double Positive(const char* key, std::optional<double> byDefault) {
        const std::string text = Value(key);
        // The default applies only to an empty text; with no default an empty text falls through
        // to the "missing" refusal.
        if (text.empty() && byDefault)
            return *byDefault;
        try {
            const double value = MeasurementToDouble(text);
            // Zero, negatives, infinity and NaN all end in a refusal.
            if (std::isfinite(value) && value > 0)
                return value;
        } catch (const EConvertError&) {
        }
        Refuse(key, text, Text(text.empty() ? TextId::ModelKeyMissing : TextId::ModelNotPositive));
        // 0 is never used for a model, because any refusal drops the entry; it does stop
        // RegisterStep refusing the same key twice.
        return 0;
    }

    // A whole number from min to max; `byDefault` when the key is absent.
    long Whole(const char* key, long min, long max, std::optional<long> byDefault) {
        const std::string text = Value(key);
        if (text.empty() && byDefault)
            return *byDefault;
        // Signs and decimal points fail the digit test, and at most nine digits keeps std::stol
        // within a 32-bit long; "65536" for register passes here but fails the range check below.
        const bool digits =
            !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            });
        // min - 1 lies outside the range, so non-digit text is always refused.
        const long value = digits ? std::stol(text) : min - 1;
        if (value >= min && value <= max)
            return value;
        Refuse(key, text,
               text.empty() ? Text(TextId::ModelKeyMissing)
                            : Text(TextId::ModelNotWholeInRange,
                                   {std::to_string(min), std::to_string(max)}));
        // Returning min keeps the callers' narrowing casts in range.
        return min;
    }

    // A resolution that a register can count in: a power of ten.
    double RegisterStep(const char* key, double byDefault) {
        const double step = Positive(key, byDefault);
        // step > 0 skips a step Positive already refused, so one bad key gives one refusal.
        if (step > 0 && !DecimalsOfStep(step))
            Refuse(key, Value(key), Text(TextId::ModelRegisterStep));
        return step;
    }

    // Moves the list out; called once per entry, after all keys are read.
    std::vector<SettingsRefusal> TakeRefusals() { return std::move(refusals_); }

private:
    std::string_view content_;
    std::string section_;
    const std::string& fileName_;
    std::vector<SettingsRefusal> refusals_;
};

// Exact, case-sensitive match, unlike keys: "KA" is refused as an unknown family.
const IdentityFamily* IdentityFamilyOf(const std::string& family) {
    for (const IdentityFamily& known : kIdentityFamilies)
        if (family == known.family)
            return &known;
    return nullptr;
}

void ReadIdentityKeys(EntryReader& reader, SupplyModel& model, const IdentityFamily& family) {
    // The defaults passed are the steps ReadEntry set just before, so an absent key keeps 0.01 V
    // and 0.001 A.
    model.rating.voltStep = reader.Positive("voltage_step", model.rating.voltStep);
    model.rating.ampereStep = reader.Positive("current_step", model.rating.ampereStep);
    model.identity = reader.Value("identity");
    // An identity of blanks only compacts to empty and counts as missing, since it would match
    // every reply.
    if (Compact(model.identity).empty())
        reader.Refuse("identity", model.identity,
                      Text(TextId::ModelIdentityMissing, {family.reply}));
}

void ReadDpsKeys(EntryReader& reader, SupplyModel& model) {
    // No default: an entry without register is refused.
    model.modelRegister = std::uint16_t(reader.Whole("register", 1, 65535, std::nullopt));
    const std::string map = reader.Value("map");
    // Case-sensitive; an empty map or "dps" keeps the default Dps map.
    if (map == "rd")
        model.map = RegisterMap::Rd;
    else if (!map.empty() && map != "dps")
        reader.Refuse("map", map, Text(TextId::ModelMapUnknown));
    model.rating.voltStep = reader.RegisterStep("voltage_step", model.rating.voltStep);
    model.rating.ampereStep = reader.RegisterStep("current_step", model.rating.ampereStep);
    // Defaults to SupplyModel's 0.01; the built-in DPS5015 and DPS5020 give 0.1 because their
    // power in hundredths would not fit a 16-bit register.
    model.powerStep = reader.RegisterStep("power_step", model.powerStep);
}

// One section as a model; empty, with the refusals added, when it cannot be used.
std::optional<SupplyModel> ReadEntry(std::string_view content, const std::string& section,
                                     const std::string& fileName,
                                     std::vector<SettingsRefusal>& refusals) {
    EntryReader reader(content, section, fileName);
    SupplyModel model;
    model.name = section;
    model.family = reader.Value("family");
    model.maker = reader.Value("maker");
    // Voltage and current have no default, so every entry must give both.
    model.rating.maxVolts = reader.Positive("voltage", std::nullopt);
    model.rating.maxAmperes = reader.Positive("current", std::nullopt);
    // Set before the family readers, which take these as the defaults for their step keys.
    model.rating.voltStep = 0.01;
    model.rating.ampereStep = 0.001;
    // Absent channels means one channel; an explicit value must be 1 to 99.
    model.channels = int(reader.Whole("channels", 1, 99, 1));
    const std::vector<std::string>* familyKeys = nullptr;
    if (const IdentityFamily* family = IdentityFamilyOf(model.family)) {
        familyKeys = family->keys;
        ReadIdentityKeys(reader, model, *family);
    } else if (model.family == "dps") {
        familyKeys = &kDpsKeys;
        ReadDpsKeys(reader, model);
    } else {
        // familyKeys stays null, so the key check below is skipped and the entry carries this one
        // refusal.
        reader.Refuse(
            "family", model.family,
            Text(model.family.empty() ? TextId::ModelFamilyMissing : TextId::ModelFamilyUnknown));
    }
    // Runs after the family is known; each foreign key gets its own refusal, such as register in a
    // ka entry.
    for (const std::string& key : ProfileKeys(content, section))
        if (familyKeys && !Holds(kCommonKeys, key) && !Holds(*familyKeys, key))
            reader.Refuse(key, reader.Value(key.c_str()),
                          Text(TextId::ModelKeyNotOfFamily, {model.family}));
    std::vector<SettingsRefusal> found = reader.TakeRefusals();
    // Any refusal drops the whole entry.
    if (found.empty())
        return model;
    refusals.insert(refusals.end(), found.begin(), found.end());
    return std::nullopt;
}

const std::vector<SupplyModel>& BuiltInModels() {
    // Function-local static: parsed once on first call, and refusals of the built-in text are
    // discarded.
    static const std::vector<SupplyModel> models =
        ParseModelTable(BuiltInModelText(), "built-in").models;
    return models;
}

// supplies.ini's entries, then the built-in ones: the first that matches counts.
template <class Matches> std::optional<SupplyModel> FirstModel(Matches matches) {
    // User entries first, each table in its own order, so a user entry overrides a built-in one
    // that matches too.
    const std::vector<SupplyModel>* const tables[] = {&UserSupplyModels(), &BuiltInModels()};
    for (const std::vector<SupplyModel>* table : tables)
        for (const SupplyModel& model : *table)
            if (matches(model))
                return model;
    return std::nullopt;
}

} // namespace

ModelTable ParseModelTable(std::string_view content, const std::string& fileName) {
    ModelTable table;
    for (const std::string& section : ProfileSections(content))
        if (std::optional<SupplyModel> model =
                ReadEntry(content, section, fileName, table.refusals))
            table.models.push_back(std::move(*model));
    return table;
}

std::string_view BuiltInModelText() {
    return kBuiltIn;
}

// A mutable reference so LoadSupplyModels, and anything else holding it, can replace the whole
// list.
std::vector<SupplyModel>& UserSupplyModels() {
    static std::vector<SupplyModel> models;
    return models;
}

std::vector<SettingsRefusal> LoadSupplyModels() {
    // Cleared first, so a reload that finds no file leaves no entries from an earlier load.
    UserSupplyModels().clear();
    std::string content;
    const ReadResult read = ReadWholeFile(AppDir + kUserFile, content);
    // Only a failed read is reported; any result other than Read returns with no entries and no
    // refusals.
    if (read == ReadResult::Failed)
        WriteConsoleLine(Text(TextId::ModelFileUnreadable, {kUserFile}));
    if (read != ReadResult::Read)
        return {};
    // Refusals name the plain file name, not the path read.
    ModelTable table = ParseModelTable(content, kUserFile);
    UserSupplyModels() = std::move(table.models);
    for (const SettingsRefusal& refusal : table.refusals)
        WriteConsoleLine(DescribeRefusal(refusal));
    return table.refusals;
}

std::optional<SupplyModel> ModelByIdentity(std::string_view family, std::string_view reply) {
    // The reply is compacted once; "TENMA 72-2540 V2.1" becomes "TENMA72-2540V2.1", which holds
    // the compacted identity "TENMA72-2540" anywhere within it.
    const std::string compact = Compact(reply);
    return FirstModel([&](const SupplyModel& model) {
        // An empty identity would be found in every reply, so such models never match.
        return model.family == family && !model.identity.empty() &&
               compact.find(Compact(model.identity)) != std::string::npos;
    });
}

std::optional<SupplyModel> ModelByRegister(RegisterMap map, std::uint16_t value) {
    return FirstModel([&](const SupplyModel& model) {
        // Family, map and register value must all agree; the same value read in the other map is a
        // different model.
        return model.family == "dps" && model.map == map && model.modelRegister == value;
    });
}

void TakeModelRatings(const SupplyModel& model, SupplyInfo& info) {
    // Every channel gets the same rating; parsing guarantees at least one channel.
    info.channels.assign(std::size_t(model.channels), model.rating);
    // floor drops the fraction for display: a 30.5 V maximum shows as 30.
    info.rating.ratedVoltage = int32_t(std::floor(model.rating.maxVolts));
    info.rating.ratedCurrent = int32_t(std::floor(model.rating.maxAmperes));
}

std::string HowToAddModel(std::string_view family) {
    return Text(TextId::HowToAddModel, {family});
}

std::string RatingRefusal(const std::string& supply, const std::string& query,
                          const std::string& reply, std::string_view family) {
    // An empty reply picks the no-reply text; both texts end with how to add the model.
    if (reply.empty())
        return Text(TextId::RatingNoReply, {supply, query, HowToAddModel(family)});
    return Text(TextId::RatingUnusable, {supply, query, reply, HowToAddModel(family)});
}

} // namespace drivers
