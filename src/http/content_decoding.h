// Undoing the content coding that a response names in its Content-Encoding
// field, so that callers always see the body the service meant: JSON text or
// PNG bytes, never gzip bytes. The requests announce gzip and deflate.
#pragma once

#include "http/http_response.h"

namespace quillow {

// With Content-Encoding gzip (or x-gzip) or deflate (zlib-wrapped, or the raw
// form some servers send), replaces the body by its inflated bytes; coding
// names compare without letter case. With no such field, identity, or an
// empty body, leaves the body as it is. Throws kUnknownContentCoding for any
// other coding and kDecompressionFailed for a stream that is broken,
// truncated, followed by stray bytes or larger than kMaxBodyLength inflated.
void decode_content(HttpResponse& response);

}  // namespace quillow
