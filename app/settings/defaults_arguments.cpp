/*
 * Turns command-line arguments into setting values and rebuilds argument lists for a relaunch.
 * parseDefaultsArguments walks the list in pairs using isKeyArgument and argumentValue, and
 * argumentText reads one key through it. relaunchArguments applies the same key test, so it drops
 * exactly the pairs the parser would read.
 */
#include "app/settings/defaults_arguments.hpp"

namespace quivane::app::settings {

namespace {

QVariant argumentValue(const QString& text) {
    const QString trimmed = text.trimmed();
    // Anything not wrapped in parentheses is returned as given, untrimmed. For example, ' (a, "b")
    // ' gives the list a, b, and "()" gives an empty list.
    if (trimmed.size() < 2 || !trimmed.startsWith(u'(') || !trimmed.endsWith(u')')) return text;
    QStringList items;
    const QString inner = trimmed.mid(1, trimmed.size() - 2).trimmed();
    if (inner.isEmpty()) return items;
    for (QString item : inner.split(u',')) {
        item = item.trimmed();
        // Quotes are dropped only when both ends carry one, so a lone '"a' stays as written.
        if (item.size() >= 2 && item.startsWith(u'"') && item.endsWith(u'"')) item = item.mid(1, item.size() - 2);
        items.append(item);
    }
    return items;
}

bool isKeyArgument(const QString& argument) {
    // One dash and a letter are required, so "-5" and "--wait-for-exit" are never keys.
    return argument.size() >= 2 && argument.at(0) == u'-' && argument.at(1).isLetter();
}

}  // namespace

QStringList argumentsFromArgv(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

QVariantMap parseDefaultsArguments(const QStringList& arguments) {
    QVariantMap values;
    // Starts at 1 to skip the program name.
    qsizetype i = 1;
    while (i < arguments.size()) {
        if (isKeyArgument(arguments[i]) && i + 1 < arguments.size()) {
            const QString key = arguments[i].mid(1);
            // A repeated key still consumes its value, but the first occurrence keeps its place.
            if (!values.contains(key)) values.insert(key, argumentValue(arguments[i + 1]));
            i += 2;
        } else {
            ++i;
        }
    }
    return values;
}

std::optional<QString> argumentText(const QStringList& arguments, const QString& key) {
    const QVariant value = parseDefaultsArguments(arguments).value(key);
    // A list value, e.g. "(a)", gives nullopt here because it is not a plain text.
    if (value.typeId() != QMetaType::QString || value.toString().trimmed().isEmpty()) return std::nullopt;
    return value.toString();
}

QStringList relaunchArguments(const QStringList& launched, qint64 pid, const QString& language) {
    QStringList arguments{QStringLiteral("--wait-for-exit"), QString::number(pid)};
    qsizetype i = 0;
    while (i < launched.size()) {
        const QString& argument = launched[i];
        const bool paired = i + 1 < launched.size();
        if (paired && argument == QLatin1String("--wait-for-exit")) {
            // An earlier relaunch's wait pair is dropped because a fresh one leads the list.
            i += 2;
        } else if (paired && isKeyArgument(argument)) {
            // A key left as the last argument has no pair and is copied as a plain argument.
            if (argument != QLatin1String("-AppleLanguages")) arguments << argument << launched[i + 1];
            i += 2;
        } else {
            arguments << argument;
            ++i;
        }
    }
    if (!language.isEmpty()) arguments << QStringLiteral("-AppleLanguages") << language;
    return arguments;
}

}  // namespace quivane::app::settings
