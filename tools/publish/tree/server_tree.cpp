/*
 * Maps the service's request paths to file names below a tree's root and back, and makes the
 * records and sample installed versions from which the tree's directories are derived.
 */
#include "tools/publish/tree/server_tree.h"

#include "tools/publish/text/text_escape.h"

namespace Publish {

std::string TreeFile(const std::wstring& serverPath) {
  std::string file = AsciiText(serverPath);
  while (!file.empty() && file.front() == '/') file.erase(file.begin());
  return file;
}

std::string ServerPathOf(const std::string& treeFile) { return "/" + treeFile; }

PlayerUpdate ClientRecord(PlayerType type, int32_t major, int32_t majorBeta, const PlayerVersion& loudVer,
                          const PlayerVersion& loudVerBeta, const PlayerVersion& installed, bool beta,
                          const VersionTarget& target) {
  // PlayerUpdate takes the channel flag the other way round, true for release, hence the negation.
  return PlayerUpdate(type, major, majorBeta, loudVer, loudVerBeta, installed, !beta, target);
}

PlayerVersion RepresentativeInstalled(const ChannelRelease& channel, DirectoryRole role) {
  if (role == DirectoryRole::Loud) return channel.loudVersion;
  PlayerVersion installed;
  installed.major = static_cast<uint32_t>(role == DirectoryRole::Current ? channel.major : channel.major - 1);
  // Any version of the generation other than the loud one stays in the generation's
  // directory.
  if (PlayerVersion::Compare(installed, channel.loudVersion) == 0) installed.buildMinor = 1;
  return installed;
}

}  // namespace Publish
