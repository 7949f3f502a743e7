/*
 * Builds an animated cursor from the inside out: the header, rates, optional sequence and frames
 * each become a chunk, and the whole is wrapped in an outer RIFF chunk. Frames are copied without
 * a look at their contents, so a recipe can hold broken ones.
 */
#include "support/animated_cursor_writer.h"

#include "support/program_writer.h"

namespace quillow::testing {
namespace {

std::string chunk(const char* id, const std::string& data) {
  std::string bytes = std::string(id, 4) + std::string(4, '\0') + data;
  store_u32(bytes, 4, static_cast<std::uint32_t>(data.size()));
  // RIFF chunks start at even offsets, and the padding is not counted in the size: 3 bytes of data
  // give size 3 but 12 bytes in all.
  if (data.size() % 2 != 0) bytes += '\0';
  return bytes;
}

}  // namespace

std::string animated_cursor_bytes(const AnimatedCursorRecipe& recipe) {
  const auto frame_count = static_cast<std::uint32_t>(recipe.frames.size());
  // Two frames with the sequence 0, 1, 0 make three steps.
  const auto steps =
      recipe.sequence ? static_cast<std::uint32_t>(recipe.sequence->size()) : frame_count;
  std::string header(36, '\0');
  store_u32(header, 0, 36);
  store_u32(header, 4, frame_count);
  store_u32(header, 8, steps);
  store_u32(header, 28, 10);                       // display rate, in 1/60 s
  store_u32(header, 32, recipe.sequence ? 3 : 1);  // frames are icons; a sequence follows
  std::string body = chunk("anih", header);
  std::string rates(4 * std::size_t{steps}, '\0');
  // Rates of 5, 6, 7 and so on differ from step to step, so a mix-up can be seen.
  for (std::uint32_t i = 0; i < steps; ++i) store_u32(rates, 4 * i, 5 + i);
  body += chunk("rate", rates);
  if (recipe.sequence) {
    std::string sequence(4 * recipe.sequence->size(), '\0');
    for (std::size_t i = 0; i < recipe.sequence->size(); ++i)
      store_u32(sequence, 4 * i, (*recipe.sequence)[i]);
    body += chunk("seq ", sequence);
  }
  std::string frames = "fram";
  for (const std::string& frame : recipe.frames) frames += chunk("icon", frame);
  body += chunk("LIST", frames);
  return chunk("RIFF", "ACON" + body);
}

}  // namespace quillow::testing
