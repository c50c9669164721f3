// Paths as the windows name and compare them. Pure; any thread.
#pragma once

#include <QString>

namespace quivane::app {

// Last "/"-separated piece after trimming white space, then "/", from both ends; the input unchanged when nothing
// is left ("   " and "/" come back as they are).
QString lastPathComponent(const QString& path);

// A name as one line of text shows it whole: every control character (C0, DEL, C1) written out as an escape, tab,
// line feed and carriage return as \t, \n and \r, the others as \u00XX (lower-case hexadecimal), as the engine
// writes them in JSON; every other character, the backslash included, as it is. A text without controls comes back
// unchanged (shared, not copied).
QString escapedControlCharacters(const QString& text);

// Whether `child` is `container` or lies below it, after making both absolute, clean, and resolving symbolic links
// in the part of each that exists. "/Volumes/A" contains "/Volumes/A/B" but not "/Volumes/AB".
bool pathContainsOrEquals(const QString& container, const QString& child);

}  // namespace quivane::app
