// Undoing the content coding that a response names in its Content-Encoding
// field, so that callers always see the body the service meant: JSON text or
// PNG bytes, never gzip bytes. The requests announce gzip and deflate.
#pragma once

#include "http/http_response.h"

namespace quillow {

// With Content-Encoding gzip (or x-gzip) or deflate (zlib-wrapped, or the raw
// form some servers send), replaces the body by its inflated bytes; coding
// names compare without letter case. With no such field, any other value, or
// an empty body, leaves the body as framed. Throws kDecompressionFailed for a
// stream that is broken, truncated, followed by stray bytes or larger than
// kMaxBodyLength inflated. Call it only for a body that will be used: a
// refused reply fails by its status, whatever its body holds.
void decode_content(HttpResponse& response);

}  // namespace quillow
