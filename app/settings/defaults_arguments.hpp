// Setting values given on the command line: `-Key value` pairs that hide the stored values while the process runs.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace quivane::app::settings {

// The process's arguments as the system passed them (before any toolkit removes its own options).
QStringList argumentsFromArgv(int argc, const char* const* argv);

// The `-Key value` pairs of `arguments` (the first element, the program, is skipped). An argument is a key when it
// is one dash followed by a letter and another argument follows it; that next argument is its value, whatever it
// looks like. A value written "(a, b)" is a list of texts (items trimmed, surrounding double quotes dropped);
// any other value is the text as given. The first occurrence of a key counts. Anything else is passed over, so
// "--bridge-smoke-count 2" leaves no key.
QVariantMap parseDefaultsArguments(const QStringList& arguments);

// The text given as `-key VALUE`, or nullopt when the pair is absent or its value is blank.
std::optional<QString> argumentText(const QStringList& arguments, const QString& key);

// The arguments of a relaunch: "--wait-for-exit <pid>", then `launched` (the arguments this process was started with,
// the program left out) in their order without any "--wait-for-exit" pair of an earlier relaunch nor any
// "-AppleLanguages" pair (read as parseDefaultsArguments reads pairs), then "-AppleLanguages <language>" when
// `language` is not empty. Every other argument, "-QuivaneVolumesRoot <folder>" among them, goes on as it was.
QStringList relaunchArguments(const QStringList& launched, qint64 pid, const QString& language);

}  // namespace quivane::app::settings
