// Paths as the windows name and compare them. Pure; any thread.
#pragma once

#include <QByteArray>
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

// A folder named in the window (a chooser's answer, a typed path) in the form the engine names paths in and reads
// them back from: each character as it is, but for those the engine writes as "\x" and two lower-case hexadecimal
// digits per byte: a control character, an invisible mark (one that reorders text or shows nothing, U+FFFE and
// U+FFFF too) and a backslash that would read as such an escape. A folder literally named "P\xe9" is sent as
// "P\x5cxe9", never taken for the folder named with the byte E9. A text without such characters comes back as it is.
QString engineFolderText(const QString& path);
// The same form of a folder or name given by its bytes (as the system lists a folder's entries): also every byte
// that begins no whole UTF-8 character is written as its escape, so a name that is not UTF-8 keeps its real bytes.
// `changed`, when given, is set to whether anything was escaped.
QString engineNameText(const QByteArray& bytes, bool* changed = nullptr);
// The bytes of the folder a text in that form names (a root a reply gave back): each escape's byte, every other
// character as UTF-8. What a check of the folder on disk is given, never the text itself.
QByteArray engineFolderBytes(const QString& text);

// A folder a chooser answered with, in the engine's form: one that has the text as its name in engineFolderText's
// form; a text that names no folder so, but one by its escapes (a folder whose name is not UTF-8, given in the form
// the engine lists it in), as it is.
QString chosenFolderText(const QString& chosen);

// Whether `child` is `container` or lies below it, after making both absolute, clean, and resolving symbolic links
// in the part of each that exists. "/Volumes/A" contains "/Volumes/A/B" but not "/Volumes/AB".
bool pathContainsOrEquals(const QString& container, const QString& child);

}  // namespace quivane::app
