// The batch driver: the raw input texts (the arguments or one prompt line)
// become patterns, one file list and one conversion job per file. It is the
// one place that catches a job's failure message: it reports it with the path,
// counts it and goes on with the next file.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "quillow_settings.h"

namespace quillow {

// Where the batch's client connects and what its requests name as the host.
struct ServiceEndpoint {
  std::string address;  // IPv4 literal, host name or IPv6 literal
  std::string port;     // decimal text
  std::string host_field = kServiceHost;
  std::chrono::milliseconds wait_limit = std::chrono::seconds(kReceiveTimeoutSeconds);
};

// Every text is a pattern; the files of all of them, in text order and then
// match order, form one batch. Returns 1 when nothing matched at all,
// otherwise the number of files that failed (0 when all converted): a job
// that threw, or one that did not give all its PNGs. A pattern that matches
// nothing writes the no-match text and adds no failure. Writes the batch's
// texts to standard output. A job that ends by any other exception (memory
// running out, most likely) fails its file too, and the batch goes on.
int run_batch(const std::vector<std::string>& texts, const ServiceEndpoint& service);
int run_batch(const char* text, const ServiceEndpoint& service);

}  // namespace quillow
