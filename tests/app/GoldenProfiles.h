#pragma once
// The golden profiles (tests/app/data/*.vcp) were saved when "TrimE" was the
// last key. A key added since goes after it, so that the lines of a profile
// saved before stay as they were: a profile saved now is the golden one
// followed by a line for each newer key.

#include "engine/ComprParams.h"

#include <algorithm>
#include <string>

namespace rvn::test {

// What saving record writes, given the golden profile of that record.
inline std::string WithNewerKeys(std::string golden, const TComprParams& record) {
    const auto keys = ProfileKeys();
    const auto last =
        std::find_if(keys.begin(), keys.end(), [](const TProfileKey& key) { return key.Name == "TrimE"; });
    if (last == keys.end()) return golden;
    for (auto key = last + 1; key < keys.end(); ++key)
        golden += std::string(key->Name) + "=" + std::to_string(key->Get(record)) + "\r\n";
    return golden;
}

// What a golden profile, loaded and saved again, writes: each newer key at
// the default that its missing line gives.
inline std::string WithNewerKeysAtDefault(std::string golden) {
    TComprParams record;
    for (const TProfileKey& key : ProfileKeys())
        key.Set(record, key.Default);
    return WithNewerKeys(std::move(golden), record);
}

} // namespace rvn::test
