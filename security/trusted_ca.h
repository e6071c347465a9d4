#pragma once

// The DER certificate of the authority that installer packages must be signed by,
// embedded in the program's read-only data when it is built.
const unsigned char* TrustedCaData();
unsigned long TrustedCaLength();
