// Application directory, port settings and one-shot access to profile files.

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/Errors.h"
#include "common/ProfileFile.h"
#include "common/Text.h"
#include "common/TextUtil.h"
#include "common/uCheckAll.h"
#include "platform/Platform.h"

// Empty until InitAppDir runs; once set it ends in the path separator, so SettingsFile and
// RecordingBase can append a name to it directly.
std::string AppDir;
std::string ComPortName = "com1";
int32_t ComBaudRate = 115200;
RecordSettings Recording;

namespace {

const char* const kSettingsFileName = "config.ini";
const char* const kComSection = "com Info";
const char* const kPortKey = "com";
const char* const kBaudKey = "baut";
const char* const kRecordSection = "record";

std::string SettingsFile() {
    return AppDir + kSettingsFileName;
}

} // namespace

// Tells three cases apart: Missing (no entry at all), Failed (something there that is not a
// readable regular file, or a read error) and Read. Content is assigned only on Read.
ReadResult ReadWholeFile(const std::string& fileName, std::string& content) {
    std::error_code ec;
    const auto status = std::filesystem::status(platform::FilePath(fileName), ec);
    // The missing case is tested before ec, so a missing file counts as Missing whatever ec holds.
    if (status.type() == std::filesystem::file_type::not_found)
        return ReadResult::Missing;
    if (ec || !std::filesystem::is_regular_file(status))
        return ReadResult::Failed;
    std::ifstream in(platform::FilePath(fileName), std::ios::binary);
    if (!in)
        return ReadResult::Failed;
    std::string data;
    char buffer[64 * 1024];
    // A final short chunk makes read fail but still sets gcount, so it gets appended too. For
    // example, a 70 KiB file arrives as 64 KiB and then 6 KiB. Reaching the end sets only eof and
    // fail, which is why bad alone marks a real error.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        data.append(buffer, static_cast<size_t>(in.gcount()));
    if (in.bad())
        return ReadResult::Failed;
    content = std::move(data);
    return ReadResult::Read;
}

// "C:\prog\app.exe" gives "C:\prog\", "C:app.exe" gives "C:" and "/usr/bin/app" gives "/usr/bin/".
// A path with no separator gives "".
std::string DirectoryOfExecutable(const std::string& exePath) {
    // ':' ends a drive name only where the separator is '\'; elsewhere it is an ordinary character.
    const char separator = platform::PathSeparator();
    const std::string cutAfter = separator == '\\' ? std::string("\\:") : std::string(1, separator);
    const size_t last = exePath.find_last_of(cutAfter);
    return last == std::string::npos ? std::string() : exePath.substr(0, last + 1);
}

void InitAppDir() {
    const std::string exePath = platform::ExecutablePath();
    const std::string directory = DirectoryOfExecutable(exePath);
    // An empty AppDir would silently mean the current directory.
    if (directory.empty())
        throw std::runtime_error("Unable to find the directory of the program '" + exePath + "'");
    AppDir = directory;
}

// The default comes back for a missing or unreadable file and for a missing section or key. A key
// that is present with an empty value returns "", not the default.
std::string IniReadString(const std::string& fileName, const std::string& section,
                          const std::string& key, const std::string& defaultValue) {
    try {
        std::string content;
        if (ReadWholeFile(fileName, content) != ReadResult::Read)
            return defaultValue;
        return ProfileRead(content, section, key).value_or(defaultValue);
    } catch (const std::exception&) {
        // A read never fails: whatever stops it yields the default.
        return defaultValue;
    }
}

// A missing file reads as empty content, so the write creates it with the section and key.
void IniWriteString(const std::string& fileName, const std::string& section, const std::string& key,
                    const std::string& value) {
    std::string content;
    // A file that exists but cannot be read is not rewritten, or its other lines would be lost.
    if (ReadWholeFile(fileName, content) == ReadResult::Failed ||
        !platform::ReplaceFileAtomically(fileName, ProfileWrite(content, section, key, value)))
        throw EWriteError("Unable to write to " + fileName);
}

void IniWriteInteger(const std::string& fileName, const std::string& section,
                     const std::string& key, int32_t value) {
    IniWriteString(fileName, section, key, std::to_string(value));
}

bool LoadComSettings() {
    const std::string fileName = SettingsFile();
    ComPortName = IniReadString(fileName, kComSection, kPortKey, "com1");
    ComBaudRate = TextToInt(IniReadString(fileName, kComSection, kBaudKey, "115200"));
    return true;
}

// Each write reads and replaces the whole file, so the baud write sees the port write. If the
// first write throws, the second is never attempted.
bool SaveComSettings() {
    const std::string fileName = SettingsFile();
    IniWriteString(fileName, kComSection, kPortKey, ComPortName);
    IniWriteInteger(fileName, kComSection, kBaudKey, ComBaudRate);
    return true;
}

// Any whole number other than 0 turns recording on. Text that is not a whole number also leaves it
// on, and the refusal is both returned and written to the console.
std::vector<SettingsRefusal> LoadRecordSettings() {
    const std::string fileName = SettingsFile();
    const std::string enabled = IniReadString(fileName, kRecordSection, "enabled", "1");
    std::vector<SettingsRefusal> refusals;
    int32_t value = 1;
    if (!TryTextToInt(enabled, value)) {
        value = 1;
        refusals.push_back({kRecordSection, "enabled", enabled, Text(TextId::SettingNotWholeNumber),
                            Text(TextId::RecordingStaysOn)});
        WriteConsoleLine(DescribeRefusal(refusals.back()));
    }
    Recording.enabled = value != 0;
    Recording.dir = IniReadString(fileName, kRecordSection, "dir", "");
    return refusals;
}

LanguageSetting LoadLanguageSetting() {
    SettingsSectionReader reader(SettingsFile(), "ui", Text(TextId::LanguageStaysChinese));
    LanguageSetting setting;
    const std::string code = TrimControl(reader.Value("language"));
    // No language set, or only blanks and control characters, keeps the default setting with no
    // refusals.
    if (code.empty())
        return setting;
    if (SameIgnoringCase(code, "system"))
        setting.language = LanguageOfSystem(platform::SystemUiLanguages());
    else if (std::optional<Language> named = LanguageCalled(code))
        setting.language = *named;
    else
        reader.Refuse("language", code, Text(TextId::LanguageNotOurs));
    setting.refusals = reader.TakeRefusals();
    return setting;
}

// An empty dir gives AppDir + "Data" plus a separator, and a relative "rec" gives AppDir + "rec"
// plus a separator. An absolute dir is kept as it stands, with a separator added.
std::string RecordingBase() {
    const std::string base = AddTrailingSeparator(Recording.dir);
    if (base.empty())
        return AppDir + "Data" + platform::PathSeparator();
    return platform::FilePath(base).is_relative() ? AppDir + base : base;
}
