#pragma once

#include <cstdint>
#include <memory>

#include "platform/http_port.h"
#include "platform/registry_port.h"
#include "server/file_digest.h"
#include "server/player_update.h"

// Fetches and reads the per-variant documents of one update check, for the three
// records that "currentmajor.xml" produced, in the order ActiveX, Plugin, Pepper.
//
// Version phase (patchPhase false): for every installed variant, the "version.xml" at
// its versionXmlPath, read by ParseVersionDocument into the record and checkFrequency
// (the last accepted document's value remains). Patch phase (patchPhase true): for
// every variant that needs an update, the "patch.xml" at its patchXmlPath, read by
// ParsePatchDocument.
//
// Within one call a path is requested once as long as its first request delivers a
// body; a path whose body is still empty is requested again by the next variant that
// needs it. Fetch and reader results are not examined: a variant whose document did not
// arrive or was rejected shows it only in its record. Empty slots are skipped. Always
// returns true. The documents come through http, the installed variants and player
// files are read through registry and digests.
bool LoadServerDocuments(const std::unique_ptr<PlayerUpdate>& activeX, const std::unique_ptr<PlayerUpdate>& plugin,
                         const std::unique_ptr<PlayerUpdate>& pepper, const std::unique_ptr<int32_t>& checkFrequency,
                         bool patchPhase, const HttpPort& http,
                         const RegistryPort& registry,
                         const FileDigester& digests);
