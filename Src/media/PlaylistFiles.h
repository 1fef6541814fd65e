#pragma once
// The members of the playlists that the HLS and DASH demuxers read: the
// segments, keys and initialisation sections, and the playlists they name,
// which a demuxer opens one after another as the file plays. Taken from the
// playlist's text alone: nothing is opened.

#include <string>
#include <string_view>
#include <vector>

namespace rvn {

enum class TPlaylistKind { None, Hls, Dash };

// What kind of playlist a file that starts with head is: an HLS playlist
// ("#EXTM3U") or a DASH manifest ("<MPD").
TPlaylistKind PlaylistKindOf(std::string_view head);

// The members a playlist's text names, as written (a relative one is
// relative to the playlist's folder). A DASH segment template
// ("chunk-$Number%05d$.m4s") stands for every file it can name: it comes as
// a pattern of fnmatch, each "$...$" part a "*".
struct TPlaylistMembers {
    std::vector<std::string> Names;
    std::vector<std::string> Patterns;
};
TPlaylistMembers PlaylistMembersOf(TPlaylistKind kind, std::string_view text);

// The existing regular files whose path relative to the folder matches the
// pattern (a "/" only matched by a "/"), as the folder joined with that path.
std::vector<std::string> FilesMatching(const std::string& folder, const std::string& pattern);

} // namespace rvn
