// The interactive mode: the help banner and usage line once, then a prompt,
// one line read, one batch per non-empty line, until the input ends.
#pragma once

#include <cstdio>

#include "app/batch_driver.h"
#include "settings/service_settings.h"

namespace quillow {

// Returns at the end of `input` or on a read error; a line that was not read
// is never handed to a batch. Batch results are ignored here.
void run_prompt_loop(std::FILE* input, const ServiceSettings& settings,
                     const ServiceEndpoint& service);

}  // namespace quillow
