// The id pinning writer: writes the Vexa ids that the service assigned to tests without one
// into their source files, one annotation line in the language's style above each
// declaration, keeping line endings, indentation and the final line ending.
#pragma once

#include "cli/syncids/syncids.h"
#include "platform/base/error.h"
#include "platform/os/atomic_file.h"

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexactl {

using platform::atomicWriteFile;

// One pending annotation.
struct idWrite {
  int line = 0;      // 1-based line of the declaration
  std::string id;    // the id to write
  std::string lang;  // selects the annotation style
};

// Writes the `assignedId` of `map` for every test of `items` without an id in its source;
// `orphans` are not used. Returns the number of annotations written; at the first failing
// file stops with "PATH: cause", earlier files staying written.
Result<int> pinAssignedIDs(const std::vector<syncItem>& items,
                           const std::map<std::string, syncMapEntry>& map,
                           const std::vector<orphanEntry>& orphans);

// Inserts the annotations of `writes` into the file `path` bottom-up and replaces it
// atomically; returns how many were inserted. Writes outside the file, above a declaration
// that already shows an id, or with an id the recognisers could not read back are skipped.
Result<int> applyVexaIDWrites(const std::string& path, std::vector<idWrite> writes);

// True when `lines[index]` or its decoration block above shows a Vexa id.
bool vexaIDAlreadyAbove(std::span<const std::string> lines, std::size_t index);

// The annotation line for `id` in the style of `lang`, starting with `indent`.
std::string vexaAnnotation(std::string_view lang, std::string_view id, std::string_view indent);

}  // namespace vexactl
