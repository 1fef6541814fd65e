#include "media/PlaylistFiles.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

namespace rvn {
namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// ---- HLS ----

// Tags whose URI attribute names a file that the demuxer reads: keys,
// initialisation sections, renditions and i-frame playlists.
constexpr std::string_view UriTags[] = {
    "#EXT-X-KEY:", "#EXT-X-SESSION-KEY:", "#EXT-X-MAP:", "#EXT-X-MEDIA:", "#EXT-X-I-FRAME-STREAM-INF:"};

// The URI="..." attribute of a tag's attribute list.
std::optional<std::string> UriAttribute(std::string_view attributes) {
    constexpr std::string_view key = "URI=\"";
    for (size_t at = attributes.find(key); at != std::string_view::npos; at = attributes.find(key, at + 1)) {
        if (at > 0 && attributes[at - 1] != ',' &&
            !std::isspace(static_cast<unsigned char>(attributes[at - 1])))
            continue; // the end of another attribute's name
        const size_t start = at + key.size();
        const size_t end = attributes.find('"', start);
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(attributes.substr(start, end - start));
    }
    return std::nullopt;
}

TPlaylistMembers HlsMembers(std::string_view text) {
    TPlaylistMembers members;
    if (text.starts_with(ByteOrderMark)) text.remove_prefix(ByteOrderMark.size());
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        if (!line.starts_with('#')) {
            members.Names.emplace_back(line);
            continue;
        }
        for (const std::string_view tag : UriTags)
            if (line.starts_with(tag))
                if (std::optional<std::string> uri = UriAttribute(line.substr(tag.size())))
                    members.Names.push_back(std::move(*uri));
    }
    return members;
}

// ---- DASH ----

// XML's predefined entities undone ("&amp;" and the others).
std::string XmlText(std::string_view text) {
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string plain;
    while (!text.empty()) {
        const auto entity = std::find_if(std::begin(entities), std::end(entities),
                                         [&](const auto& known) { return text.starts_with(known.first); });
        if (entity == std::end(entities)) {
            plain += text.front();
            text.remove_prefix(1);
        } else {
            plain += entity->second;
            text.remove_prefix(entity->first.size());
        }
    }
    return plain;
}

// One element of a manifest: its name without a namespace prefix, its
// attributes, and the text that follows its start tag.
struct TXmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
};

bool NameChar(char c) {
    return c && !std::isspace(static_cast<unsigned char>(c)) && !std::strchr("/>=", c);
}

// The start tags of a manifest, read loosely: comments, declarations and end
// tags are passed over.
std::vector<TXmlElement> XmlElements(std::string_view text) {
    std::vector<TXmlElement> elements;
    size_t at = 0;
    const auto skipBlanks = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
    };
    while ((at = text.find('<', at)) != std::string_view::npos) {
        ++at;
        if (text.substr(at).starts_with("!--")) {
            at = text.find("-->", at);
            if (at == std::string_view::npos) break;
            continue;
        }
        if (at < text.size() && (text[at] == '/' || text[at] == '?' || text[at] == '!')) continue;
        TXmlElement element;
        while (at < text.size() && NameChar(text[at]))
            element.name += text[at++];
        element.name = element.name.substr(element.name.find(':') + 1);
        for (;;) {
            skipBlanks();
            if (at >= text.size() || text[at] == '>' || text[at] == '/') break;
            std::string key;
            while (at < text.size() && NameChar(text[at]))
                key += text[at++];
            skipBlanks();
            if (at >= text.size() || text[at] != '=') {
                if (key.empty()) ++at; // a stray character
                continue;
            }
            ++at;
            skipBlanks();
            if (at >= text.size()) break;
            const char quote = text[at];
            if (quote != '"' && quote != '\'') continue;
            const size_t end = text.find(quote, at + 1);
            if (end == std::string_view::npos) break;
            element.attributes.emplace_back(key, XmlText(text.substr(at + 1, end - at - 1)));
            at = end + 1;
        }
        const size_t close = text.find('>', at);
        if (close == std::string_view::npos) break;
        const bool empty = close > 0 && text[close - 1] == '/';
        at = close + 1;
        if (!empty) element.text = XmlText(Trimmed(text.substr(at, text.find('<', at) - at)));
        elements.push_back(std::move(element));
    }
    return elements;
}

// The text as fnmatch takes it literally.
std::string GlobEscaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (std::strchr("*?[\\", c)) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// A segment template as a pattern: "$$" is a "$", any other "$...$" part
// (RepresentationID, Number, Bandwidth, Time, with or without a format) a "*".
std::string TemplatePattern(std::string_view pattern) {
    std::string glob;
    for (size_t at = 0; at < pattern.size(); ++at) {
        const size_t end = pattern[at] == '$' ? pattern.find('$', at + 1) : std::string_view::npos;
        if (end == std::string_view::npos) {
            glob += GlobEscaped(pattern.substr(at, 1));
        } else {
            glob += end == at + 1 ? "$" : "*";
            at = end;
        }
    }
    return glob;
}

// Whether the attribute of that element names a member of the manifest.
bool NamesMember(const std::string& element, const std::string& attribute) {
    if (element == "SegmentTemplate")
        return attribute == "media" || attribute == "initialization" || attribute == "index";
    if (element == "SegmentURL") return attribute == "media" || attribute == "index";
    return (element == "Initialization" || element == "RepresentationIndex") && attribute == "sourceURL";
}

// Each member is taken relative to the manifest's folder and to each folder
// that a BaseURL names (those are not joined with each other: a manifest
// that nests them has its members looked for in each alone).
TPlaylistMembers DashMembers(std::string_view text) {
    const std::vector<TXmlElement> elements = XmlElements(text);
    TPlaylistMembers members;
    std::vector<std::string> bases{""};
    for (const TXmlElement& element : elements)
        if (element.name == "BaseURL" && !element.text.empty()) {
            // A folder's, or the one file of a representation.
            if (element.text.ends_with('/'))
                bases.push_back(element.text);
            else
                members.Names.push_back(element.text);
        }
    for (const TXmlElement& element : elements)
        for (const auto& [attribute, value] : element.attributes) {
            if (value.empty() || !NamesMember(element.name, attribute)) continue;
            for (const std::string& base : bases) {
                if (value.find('$') == std::string::npos)
                    members.Names.push_back(base + value);
                else
                    members.Patterns.push_back(GlobEscaped(base) + TemplatePattern(value));
            }
        }
    return members;
}

} // namespace

TPlaylistKind PlaylistKindOf(std::string_view head) {
    if (head.starts_with(ByteOrderMark)) head.remove_prefix(ByteOrderMark.size());
    if (head.starts_with("#EXTM3U")) return TPlaylistKind::Hls;
    if (head.find("<MPD") != std::string_view::npos) return TPlaylistKind::Dash;
    return TPlaylistKind::None;
}

TPlaylistMembers PlaylistMembersOf(TPlaylistKind kind, std::string_view text) {
    switch (kind) {
    case TPlaylistKind::Hls:
        return HlsMembers(text);
    case TPlaylistKind::Dash:
        return DashMembers(text);
    case TPlaylistKind::None:
        break;
    }
    return {};
}

std::vector<std::string> FilesMatching(const std::string& folder, const std::string& pattern) {
    namespace fs = std::filesystem;
    // The folders named literally come first; the rest is matched below them.
    fs::path base = folder.empty() ? fs::path(".") : fs::path(folder);
    std::string rest = pattern;
    for (size_t slash; (slash = rest.find('/')) != std::string::npos;) {
        const std::string part = rest.substr(0, slash);
        if (part.find_first_of("*?[\\") != std::string::npos) break;
        base /= part;
        rest.erase(0, slash + 1);
    }
    if (rest.empty()) return {};
    const auto depth = static_cast<int>(std::count(rest.begin(), rest.end(), '/'));
    std::vector<std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        if (it.depth() >= depth) it.disable_recursion_pending();
        std::error_code ignored;
        if (!it->is_regular_file(ignored)) continue;
        const std::string relative = it->path().lexically_relative(base).string();
        if (::fnmatch(rest.c_str(), relative.c_str(), FNM_PATHNAME) == 0)
            files.push_back(it->path().string());
    }
    return files;
}

} // namespace rvn
