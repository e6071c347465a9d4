#pragma once

#include "platform/clock.h"
#include "platform/http_port.h"
#include "platform/registry_port.h"
#include "server/file_digest.h"

// The machine as the program's code reaches it: the update server over HTTP, the
// registry, the clock and the digests of installed files. The program's entry point
// makes the one value of the real machine and hands it down to every command and to the
// service's cycle; host tests hand in fakes. Nothing below the entry point reaches for
// the system's ports by itself.
struct Environment {
  const HttpPort& http;
  const RegistryPort& registry;
  const Clock& clock;
  const FileDigester& digests;
};
