#pragma once

#include <cstddef>

#include "platform/system_library.h"

// The DER certificates of the authorities that installer packages and the tree manifest
// must be signed under (PLUVO_TRUSTED_CA: a primary, and a backup where there is one), in
// the order they are tried, embedded in the program's read-only data when it is built.
// There is at least one.
const TrustedAuthority* TrustedAuthorities();
size_t TrustedAuthorityCount();
