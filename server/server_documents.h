#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/http_port.h"
#include "platform/registry_port.h"
#include "server/document_verdict.h"
#include "server/file_digest.h"
#include "server/player_update.h"

// Fetch and read the per-variant documents of one update check for the records that
// "currentmajor.xml" produced, in update order. Empty slots are skipped.
//
// Within one call a path is requested once as long as its first request delivers a
// body; a path whose body is still empty is requested again by the next variant that
// needs it. Each returns one reading per variant it read a document for, in update order
// (a body that did not arrive is read as empty text, and rejected). The documents come
// from host through http, the installed variants and player files are read through
// registry and digests.

// For every installed variant, the "version.xml" at its versionXmlPath, read by
// ParseVersionDocument into the record and checkFrequency (the last accepted document's
// value remains).
std::vector<DocumentReading> LoadVersionDocuments(const PlayerRecords& records, std::optional<int32_t>& checkFrequency,
                                                  const std::wstring& host, const HttpPort& http,
                                                  const RegistryPort& registry);

// For every variant that needs an update on a machine of facts (PlayerUpdate::NeedsUpdate,
// which logs its entries), the "patch.xml" at its patchXmlPath, read by
// ParsePatchDocument.
std::vector<DocumentReading> LoadPatchDocuments(const PlayerRecords& records, const std::wstring& host,
                                                const HttpPort& http, const RegistryPort& registry,
                                                const FileDigester& digests, const PlatformFacts& facts);
