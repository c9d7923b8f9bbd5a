// Compressing bodies in memory, so that tests can serve or store compressed guides.
//
// The whole-text forms return the compressed bytes; the GeneratedBody forms compress a generated
// body while it is produced, piece by piece, without holding it (the compressed size is not known
// beforehand, so the result declares none). Failures of the compression libraries (out of memory)
// throw std::runtime_error. Any thread may call these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tests/support/generated_body.h"

namespace quillmoor::testing {

// The gzip format (what "Content-Encoding: gzip" and .gz files hold).
std::string gzipCompress(std::string_view data);
// The zlib format (what "Content-Encoding: deflate" holds).
std::string deflateCompress(std::string_view data);
// The xz format (.xz files).
std::string xzCompress(std::string_view data);
// The xz format in blocks of `blockSize` bytes of input, each recording its sizes, as threaded
// encoders write it (what a threaded decoder can spread over its threads).
std::string xzCompressInBlocks(std::string_view data, size_t blockSize);

GeneratedBody gzipCompress(GeneratedBody plain);
GeneratedBody xzCompress(GeneratedBody plain);

}  // namespace quillmoor::testing
