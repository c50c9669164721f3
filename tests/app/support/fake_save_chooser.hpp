// A save chooser that answers from a script: each call takes the next answer (a path, or nullopt for a cancel);
// with the script used up it cancels. Every request is recorded; `onChoose`, when set, runs before the answer is
// given (to change the disk while the chooser is "open").
#pragma once

#include <QList>
#include <deque>
#include <functional>

#include "app/platform/save_chooser.hpp"

namespace quivane::app::test {

class FakeSaveChooser final : public platform::SaveChooser {
public:
    std::optional<QString> chooseSaveFile(const platform::SaveChoice& choice) override {
        asked.append(choice);
        if (onChoose) onChoose();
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
    QList<platform::SaveChoice> asked;
    std::function<void()> onChoose;
};

}  // namespace quivane::app::test
