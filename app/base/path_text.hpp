// Paths as the windows name and compare them. Pure; any thread.
#pragma once

#include <QString>

namespace quivane::app {

// Last "/"-separated piece after trimming white space, then "/", from both ends; the input unchanged when nothing
// is left ("   " and "/" come back as they are).
QString lastPathComponent(const QString& path);

// Whether `child` is `container` or lies below it, after making both absolute, clean, and resolving symbolic links
// in the part of each that exists. "/Volumes/A" contains "/Volumes/A/B" but not "/Volumes/AB".
bool pathContainsOrEquals(const QString& container, const QString& child);

}  // namespace quivane::app
