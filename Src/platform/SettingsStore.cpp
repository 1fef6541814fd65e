/*
 * Holds settings in memory as sections of named values and saves them to one INI-like text file
 * that several instances may share. The constructor parses the whole file into contents_, and
 * reads are answered from there without touching the disk. A write changes contents_ at once and
 * is also queued in pending_. Flush, which the destructor calls too, takes a lock, parses the file
 * again, replays the queue over it and replaces the file by a rename. Put and Parse look sections
 * and names up by their lower-case form, while Serialize writes the spelling first seen.
 */
#include "platform/SettingsStore.h"

#include "platform/Exception.h"
#include "platform/PlatformLog.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace rvn {

namespace fs = std::filesystem;

namespace {

// ReplaceFileAtomically builds its temporary names from this and RemoveStaleTemps recognises them
// by it, so both must keep using the same suffix and length.
constexpr const char* TempSuffix = ".tmp";
constexpr size_t TempRandomChars = 6; // mkstemp's XXXXXX

// An empty HOME counts as unset; the user database is asked next, and /tmp is the last resort.
std::string HomeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/tmp";
}

// "Software\\Tolvane\\RVN\\" and "Software\\Tolvane\\RVN" name the same key.
std::string NormalizeKeyPath(const std::string& path) {
    // Section paths go into the file unescaped, so a line break in one would split its header line
    // in two.
    if (path.find_first_of("\r\n") != std::string::npos)
        RaiseFmt("Invalid settings key \"%s\"", path.c_str());
    std::string normal;
    std::istringstream parts(path);
    std::string part;
    // Empty parts are dropped, which removes leading, trailing and doubled backslashes: "A\\B\"
    // becomes "A\B".
    while (std::getline(parts, part, '\\'))
        if (!part.empty()) normal += (normal.empty() ? "" : "\\") + part;
    return normal;
}

// Names and values keep line breaks and backslashes; a name also keeps "=" and
// "[", which would otherwise end it or start a section.
std::string Escape(const std::string& text, bool isName) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '=':
        case '[':
            // A value may keep a bare "=" because only the first unescaped one separates: name
            // "a=b" with value "c=d" is stored as "a\=b=c=d", and FindSeparator skips index 2 and
            // returns 4.
            escaped += isName ? std::string{'\\', c} : std::string{c};
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Reverses Escape for names and values alike. A lone backslash at the end has nothing to escape
// and stays as it is.
std::string Unescape(std::string_view text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 'n':
            plain += '\n';
            break;
        case 'r':
            plain += '\r';
            break;
        case '\\':
        case '=':
        case '[':
            plain += next;
            break;
        default:
            plain += {'\\', next}; // not ours: keep as written
        }
    }
    return plain;
}

// The first "=" that is not escaped, or npos.
size_t FindSeparator(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\')
            ++i;
        else if (line[i] == '=')
            return i;
    }
    return std::string_view::npos;
}

void Put(TSettingsStore::TContents& contents, const std::string& path, const std::string& name,
         const std::string& value) {
    // The map key is folded but Path keeps the first spelling, so writing "audio" after "Audio"
    // lands in the same section, still shown as "Audio".
    TSettingsStore::TSection& section = contents[LowerAscii(path)];
    if (section.Path.empty()) section.Path = path;
    auto [entry, added] = section.Values.try_emplace(LowerAscii(name), name, value);
    // try_emplace leaves an existing entry untouched, so the value is replaced here; the name
    // keeps its earlier spelling.
    if (!added) entry->second.second = value;
}

// Whatever the file holds, this never fails: lines that are neither a section
// nor a value are skipped, values before the first section are dropped.
TSettingsStore::TContents Parse(const std::string& text) {
    TSettingsStore::TContents contents;
    std::istringstream lines(text);
    std::string line;
    std::string section;
    while (std::getline(lines, line)) {
        // Accepts files with CRLF line ends. No value loses a carriage return of its own, since
        // Escape stores that as "\r" in two characters.
        if (line.ends_with('\r')) line.pop_back();
        if (line.starts_with('[') && line.ends_with(']')) {
            const std::string path = line.substr(1, line.size() - 2);
            // NormalizeKeyPath raises on a carriage return, which must not happen while parsing.
            // Such a header gives an empty section instead, so the values under it are skipped
            // until the next header.
            section = path.find('\r') == std::string::npos ? NormalizeKeyPath(path) : std::string();
            continue;
        }
        const size_t separator = FindSeparator(line);
        if (section.empty() || separator == std::string::npos) continue;
        // The line is split before unescaping; the other way round, an escaped "=" in a name would
        // look like the separator.
        Put(contents, section, Unescape(std::string_view(line).substr(0, separator)),
            Unescape(std::string_view(line).substr(separator + 1)));
    }
    return contents;
}

// The blank line after each section is only for readers: Parse skips it because it has no
// separator.
std::string Serialize(const TSettingsStore::TContents& contents) {
    std::string text;
    for (const auto& [folded, section] : contents) {
        text += "[" + section.Path + "]\n";
        for (const auto& [foldedName, entry] : section.Values)
            text += Escape(entry.first, true) + "=" + Escape(entry.second, false) + "\n";
        text += "\n";
    }
    return text;
}

// A missing file gives empty text, so a first start simply begins with no settings.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// write may take only part of the text or be interrupted by a signal, so it is repeated from the
// first byte not yet written.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A temporary file is only ever written while the lock is held, so any found
// while we hold it was left by a writer that died.
void RemoveStaleTemps(const fs::path& file) {
    const std::string prefix = file.filename().string() + TempSuffix;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(file.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        // The exact length spares files that merely share the prefix: for "settings.ini" the
        // prefix has 16 characters, so only names of 22 are removed.
        if (name.starts_with(prefix) && name.size() == prefix.size() + TempRandomChars)
            fs::remove(entry.path(), error);
    }
}

// Writes text to a new file beside target and renames it over target, so that
// readers see the old file or the new one, never a part.
void ReplaceFileAtomically(const fs::path& target, const std::string& text) {
    std::string tempName = target.string() + TempSuffix + std::string(TempRandomChars, 'X');
    // mkostemp fills in the X's in place, so tempName holds the real name from here on. Being in
    // the target's folder, the file can be renamed without crossing file systems.
    TUniqueFd temp(::mkostemp(tempName.data(), O_CLOEXEC));
    if (temp.Get() < 0) RaiseFmt("Cannot create %s: %s", tempName.c_str(), SysErrorMessage(errno).c_str());
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file. Close is checked as well, since it can report a late write error.
    if (!WriteAll(temp.Get(), text) || ::fsync(temp.Get()) != 0 || !temp.Close()) {
        // Saved first because unlink may overwrite errno.
        const int error = errno;
        ::unlink(tempName.c_str());
        RaiseFmt("Cannot write %s: %s", tempName.c_str(), SysErrorMessage(error).c_str());
    }
    if (::rename(tempName.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(tempName.c_str());
        RaiseFmt("Cannot replace %s: %s", target.c_str(), SysErrorMessage(error).c_str());
    }
    TUniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) ::fsync(folder.Get()); // makes the rename itself durable
}

} // namespace

// A relative or empty XDG_CONFIG_HOME is ignored in favour of .config in the home folder.
std::string SettingsFilePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const fs::path base = config && config[0] == '/' ? fs::path(config) : fs::path(HomeDir()) / ".config";
    return (base / "Tolvane" / "RVN" / "settings.ini").string();
}

// Members are initialised in the order of their declaration, so filePath_ has to be declared
// before contents_, which reads it.
TSettingsStore::TSettingsStore(const std::string& key, std::string filePath)
    : key_(NormalizeKeyPath(key)), filePath_(std::move(filePath)),
      contents_(Parse(ReadWholeFile(filePath_))) {}

// The last chance to save queued writes. A failure can only be logged here, as Flush reports it by
// its result.
TSettingsStore::~TSettingsStore() {
    if (!Flush()) PlatformLog(lastError_);
}

// An empty section names the key itself, because normalising drops the trailing backslash. A line
// break in the section raises, for reads as well as writes.
std::string TSettingsStore::SectionPath(const std::string& section) const {
    return NormalizeKeyPath(key_ + "\\" + section);
}

// Returns nullopt only for an absent section or name; a stored empty string comes back as an empty
// string.
std::optional<std::string> TSettingsStore::ReadValue(const std::string& section,
                                                     const std::string& name) const {
    const auto found = contents_.find(LowerAscii(SectionPath(section)));
    if (found == contents_.end()) return std::nullopt;
    const auto value = found->second.Values.find(LowerAscii(name));
    if (value == found->second.Values.end()) return std::nullopt;
    return value->second.second;
}

std::string TSettingsStore::ReadString(const std::string& section, const std::string& name,
                                       const std::string& def) const {
    return ReadValue(section, name).value_or(def);
}

// The default also stands in for a stored text that ParseInt gives no number for.
int TSettingsStore::ReadInteger(const std::string& section, const std::string& name, int def) const {
    const std::optional<std::string> text = ReadValue(section, name);
    return text ? ParseInt(*text).value_or(def) : def;
}

bool TSettingsStore::ReadBool(const std::string& section, const std::string& name, bool def) const {
    return ReadInteger(section, name, def ? 1 : 0) != 0;
}

void TSettingsStore::WriteString(const std::string& section, const std::string& name,
                                 const std::string& value) {
    const std::string path = SectionPath(section);
    Put(contents_, path, name, value);
    // Queued apart from contents_ so that Flush saves just what this object changed. A value
    // written twice is queued twice, and the later one wins on replay.
    pending_.push_back({path, name, value});
}

void TSettingsStore::WriteInteger(const std::string& section, const std::string& name, int value) {
    WriteString(section, name, std::to_string(value));
}

void TSettingsStore::WriteBool(const std::string& section, const std::string& name, bool value) {
    WriteString(section, name, value ? "1" : "0");
}

bool TSettingsStore::Flush() {
    if (pending_.empty()) return true;
    try {
        const fs::path file(filePath_);
        fs::create_directories(file.parent_path());
        const std::string lockName = filePath_ + ".lock";
        // The lock is on a file of its own because each save renames a new file over the settings;
        // a lock on the settings file would stay with the replaced one.
        TUniqueFd lock(::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (lock.Get() < 0) RaiseFmt("Cannot open %s: %s", lockName.c_str(), SysErrorMessage(errno).c_str());
        while (::flock(lock.Get(), LOCK_EX) != 0)
            if (errno != EINTR)
                RaiseFmt("Cannot lock %s: %s", lockName.c_str(), SysErrorMessage(errno).c_str());

        RemoveStaleTemps(file);
        // Merge into what is on disk now, so that values another instance saved
        // since we read the file survive.
        TContents merged = Parse(ReadWholeFile(filePath_));
        for (const TValue& value : pending_)
            Put(merged, value.Section, value.Name, value.Value);
        ReplaceFileAtomically(file, Serialize(merged));
        // Reached only once the file is replaced: reads now also see what other instances saved.
        // After an earlier failure pending_ is still full, so the next Flush tries the same writes
        // again.
        contents_ = std::move(merged);
        pending_.clear();
        return true; // the lock goes with its descriptor
    } catch (const std::exception& error) {
        lastError_ = std::string("Cannot save the settings: ") + error.what();
        return false;
    }
}

} // namespace rvn
