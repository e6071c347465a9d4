#pragma once

// Where the service looks for things, as files of a tree: the service's own records
// compose every path, this only turns them into file names below a tree's root.

#include <cstdint>
#include <string>

#include "server/player_update.h"
#include "tools/publish/description/release_description.h"

namespace Publish {

// The server path (ASCII, beginning with "/") as a relative file name of the tree.
std::string TreeFile(const std::wstring& serverPath);

// The inverse: the request path of a relative file name of the tree, its folders
// separated by "/" ("a/b" to "/a/b").
std::string ServerPathOf(const std::string& treeFile);

// The record the service builds for a client of type on channel (beta or release) with
// installed, given the current-major values and the variant's Group Policy target.
PlayerUpdate ClientRecord(PlayerType type, int32_t major, int32_t majorBeta, const PlayerVersion& loudVer,
                          const PlayerVersion& loudVerBeta, const PlayerVersion& installed, bool beta,
                          const VersionTarget& target = {});

// An installed version that the service serves from the directory of role on channel.
PlayerVersion RepresentativeInstalled(const ChannelRelease& channel, DirectoryRole role);

}  // namespace Publish
