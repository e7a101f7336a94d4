// Each system's side of the numeric address reader (ip_address.h): one address family at a
// time.
#pragma once

#include <string_view>

namespace vexactl::platform {

// Reads `text` as an IPv6 address when `v6`, else as an IPv4 one, into `out` (16 or 4 bytes,
// network order); false when it is not one.
bool parseIPFamily(std::string_view text, bool v6, unsigned char* out);

}  // namespace vexactl::platform
