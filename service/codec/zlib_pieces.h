// One zlib stream compressed as independent pieces on several threads, the
// way parallel gzip tools do it: each piece is raw deflate primed with the
// 32 KiB before it and ended on a byte boundary by a sync flush, so the pieces
// join into one stream that any inflater reads. Costs a few bytes per piece
// against one pass, and takes a fraction of its wall time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "service/codec/cpu_allowance.h"

namespace quillow::service {

// data compressed at zlib `level` with the pieces ending at piece_ends
// (ascending, the last one data.size()), on up to max_threads threads. The
// output does not depend on max_threads. Throws std::bad_alloc when zlib
// cannot get its memory. With an allowance, each piece charges its CPU time
// to it, and CpuAllowanceSpent is thrown when a piece finds it spent.
std::vector<std::uint8_t> zlib_compress_pieces(std::span<const std::uint8_t> data,
                                               std::span<const std::size_t> piece_ends, int level,
                                               unsigned max_threads,
                                               CpuAllowance* allowance = nullptr);

}  // namespace quillow::service
