// The catalog's project id of a destination root, computed on the application side.
//
// The engine files every run under the canonical text of its destination root, and the history asks for a
// destination's runs by that text, so this must give the engine's text byte for byte: the deepest existing
// ancestor with its symbolic links resolved, then the missing names appended, "." dropped and ".." taking away the
// name before it (the missing names hold no links, so they resolve by name). A trailing separator names nothing.
// A destination on a drive that is not mounted therefore gives the same text as when it is mounted, as long as no
// link lies below the missing part. Relative paths resolve against the working folder, as the engine's do.
#pragma once

#include <string>

namespace quivane::app {

// The project id of `root`. A root that cannot be resolved at all (empty, or no existing ancestor) comes back
// unchanged; the engine refuses such a root, so no run is filed under it.
std::string catalogProjectIDForDestinationRoot(const std::string& root);

}  // namespace quivane::app
