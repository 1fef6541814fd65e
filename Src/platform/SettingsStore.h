#pragma once
// The store of the user's settings, in place of a registry: named string values
// grouped in keys such as "Software\Tolvane\RVN\" and its sub-keys. It lives in
// one text file, one section per key path. Writes stay in memory until Flush
// (or destruction), which merges them into the file under an advisory lock and
// replaces the file atomically: a crash or another instance saving at the same
// time loses nothing, and an unreadable file reads as empty.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rvn {

// $XDG_CONFIG_HOME/Tolvane/RVN/settings.ini ($HOME/.config when unset).
std::string SettingsFilePath();

class TSettingsStore {
  public:
    // key: the key this object opens, e.g. "Software\Tolvane\RVN\".
    explicit TSettingsStore(const std::string& key, std::string filePath = SettingsFilePath());
    ~TSettingsStore();
    TSettingsStore(const TSettingsStore&) = delete;
    TSettingsStore& operator=(const TSettingsStore&) = delete;

    // section: a sub-key path under the opened key; empty for the key itself.
    std::optional<std::string> ReadValue(const std::string& section, const std::string& name) const;
    std::string ReadString(const std::string& section, const std::string& name, const std::string& def) const;
    // A value that is not a decimal integer reads as the default.
    int ReadInteger(const std::string& section, const std::string& name, int def) const;
    bool ReadBool(const std::string& section, const std::string& name, bool def) const;

    void WriteString(const std::string& section, const std::string& name, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& name, int value);
    void WriteBool(const std::string& section, const std::string& name, bool value);

    // Saves the values written since the last save; false with LastError on failure.
    bool Flush();
    const std::string& LastError() const { return lastError_; }
    const std::string& FilePath() const { return filePath_; }

    struct TValue {
        std::string Section; // full key path
        std::string Name;
        std::string Value;
    };
    // Key paths and value names compare without regard to ASCII case, as in a
    // registry, and keep the spelling they were first written with.
    struct TSection {
        std::string Path;
        std::map<std::string, std::pair<std::string, std::string>> Values; // folded name -> name, value
    };
    using TContents = std::map<std::string, TSection>; // folded path -> section

  private:
    std::string SectionPath(const std::string& section) const;

    std::string key_;
    std::string filePath_;
    TContents contents_;          // as last read, with our writes applied
    std::vector<TValue> pending_; // our writes not yet saved
    std::string lastError_;
};

} // namespace rvn
