// A folder chooser that answers from a script: each call takes the next answer (a path, or nullopt for a cancel);
// with the script used up it cancels. Every request is recorded. `whileOpen` runs inside each call, before it answers,
// as the rest of the application runs while a real (modal) chooser is open.
#pragma once

#include <QList>
#include <deque>
#include <functional>

#include "app/platform/folder_chooser.hpp"

namespace quivane::app::test {

class FakeFolderChooser final : public platform::FolderChooser {
public:
    std::optional<QString> chooseFolder(const platform::FolderChoice& choice) override {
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
    std::function<void()> whileOpen;
    QList<platform::FolderChoice> asked;
};

}  // namespace quivane::app::test
