#pragma once
#include <string>

namespace zip {

// Packs the file at `source` into a new one-entry ZIP archive at `target`, the entry named with `source`
// exactly as given. True only if the archive was completely written and closed. A missing or unreadable
// source fails before the target is touched; any later failure may leave a partial target behind.
bool CompressZip(const std::string& source, const std::string& target);

}  // namespace zip
