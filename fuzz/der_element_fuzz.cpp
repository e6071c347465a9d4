// Reads arbitrary bytes as a downloaded package and as a signed digest value, and checks
// what the readers make of them: an element read never reaches past the bytes, "one
// element" means exactly the bytes, an octet string's content lies inside its value, and
// a package taken apart gives a content inside the package and a detached message that
// is one element, holds no content and is no longer than the package. The framing read
// from the package's first bytes alone finds what the whole package gives, or refuses
// because something before the content lies past those bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "security/signature_verifier.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace SignatureVerifier;
  const ByteView bytes{data, size};
  DerElement element;
  if (ReadDerElement(bytes, element)) {
    Check(element.tag == data[0]);
    Check(element.headerLength >= 2 && element.headerLength <= 6);
    Check(element.headerLength <= size && element.contentLength <= size - element.headerLength);
    Check(IsOneDerElement(bytes) == (element.headerLength + element.contentLength == size));
  } else {
    Check(!IsOneDerElement(bytes));
  }
  ByteView content;
  if (ReadOctetString(bytes, content)) {
    Check(IsOneDerElement(bytes) && data[0] == 0x04);
    Check(content.data >= data && content.data + content.size == data + size);
  }
  // The digest rule on the bytes as the one value of a messageDigest attribute: it
  // matches only the digest it holds.
  const Attribute attribute{kMessageDigestOid, &bytes, 1};
  uint32_t error = 0;
  const bool matches = SignedDigestMatches(&attribute, 1, content, error);
  Check(matches == (ReadOctetString(bytes, content) && content.size > 0));

  std::vector<uint8_t> detached;
  ByteView packageContent;
  if (SplitSignedData(bytes, detached, packageContent, error)) {
    Check(IsOneDerElement(bytes));
    Check(packageContent.data >= data && packageContent.data + packageContent.size <= data + size);
    Check(IsOneDerElement({detached.data(), detached.size()}));
    Check(detached.size() + packageContent.size <= size);
    std::vector<uint8_t> again;
    ByteView none;
    Check(!SplitSignedData({detached.data(), detached.size()}, again, none, error) && error == kErrorNoContent);
  } else {
    Check(error != 0 && detached.empty());
  }

  SignedDataLayout whole;
  uint32_t wholeError = 0;
  const bool located = LocateSignedContent(bytes, size, whole, wholeError);
  const size_t step = size / 64 + 1;
  for (size_t headSize = 0; headSize < size; headSize += step) {
    SignedDataLayout partial;
    uint32_t partialError = 0;
    if (LocateSignedContent({data, headSize}, size, partial, partialError)) {
      Check(located && partial.contentOffset == whole.contentOffset && partial.contentLength == whole.contentLength);
      const size_t tail = static_cast<size_t>(partial.contentOffset + partial.contentLength);
      std::vector<uint8_t> streamed;
      Check(DetachSignedData({data, headSize}, partial, {data + tail, size - tail}, streamed, partialError));
      Check(streamed == detached);
    } else {
      Check(partialError == kErrorMalformed || (!located && partialError == wholeError));
    }
  }
  return 0;
}
