#include "http/service_client.h"

namespace quillow {

ServiceClient::ServiceClient(std::string service_address, std::string service_port)
    : address(std::move(service_address)), port(std::move(service_port)) {}

}  // namespace quillow
