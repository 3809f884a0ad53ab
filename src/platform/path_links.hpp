// Symbolic links on the way to an output, followed only where the kernel's protected-symlinks rule
// would follow them, whatever the system's setting.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/file_system.hpp"  // path_links_allowed

// The rule for one link found in `folder` ("" for the working folder): in a folder that is both
// sticky and writable by everyone (as /tmp is), only a link of the caller's or of the folder's
// owner.
bool protected_symlinks_rule_allows(const std::string& folder, const struct stat& link);

// The text of the link `path`; false when it is none or longer than a path the kernel takes.
bool read_link(const std::string& path, std::string& contents);
