// What the scripted choosers share: each call records its request, runs `whileOpen` (as the rest of the application
// runs while a real, modal chooser is open), then takes the next answer (a path, or nullopt for a cancel); with the
// script used up it cancels.
#pragma once

#include <QList>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

namespace quivane::app::test {

template <class Choice>
struct ScriptedChooser {
    std::optional<QString> answer(const Choice& choice) {
        asked.append(choice);
        if (whileOpen) whileOpen();
        if (answers.empty()) return std::nullopt;
        // Copied apart from the optional: g++ 12 takes a copy of an optional QString for possibly uninitialised.
        const bool chosen = answers.front().has_value();
        const QString path = chosen ? *answers.front() : QString();
        answers.pop_front();
        if (!chosen) return std::nullopt;
        return path;
    }

    void choose(const QString& path) { answers.push_back(path); }
    void cancel() { answers.push_back(std::nullopt); }

    std::deque<std::optional<QString>> answers;
    QList<Choice> asked;
    std::function<void()> whileOpen;
};

}  // namespace quivane::app::test
