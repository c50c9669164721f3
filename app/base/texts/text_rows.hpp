// The rows the text tables are built from: one row per key, its English wording (the key), its Traditional Chinese
// wording and, for a key filled with a count, an optional English wording for a count of exactly 1.
//
// Each subsystem keeps its rows in a file of its own here (card_session_texts.cpp, history_texts.cpp, ...), so
// adding a text is adding one row to that file. The placeholders of every wording must match those of its key.
#pragma once

#include <span>

namespace quivane::app {

struct TextRow {
    const char* english;               // the key, and the English text
    const char* traditionalChinese;    // zh-Hant
    const char* englishOne = nullptr;  // English for a count of 1, when it differs
};

struct TextGroup {
    const char* name;
    std::span<const TextRow> rows;
};

std::span<const TextRow> shellTextRows();
std::span<const TextRow> cardSessionTextRows();
std::span<const TextRow> cardRowTextRows();
std::span<const TextRow> historyTextRows();
std::span<const TextRow> reportsTextRows();
std::span<const TextRow> projectsTextRows();
std::span<const TextRow> settingsTextRows();
std::span<const TextRow> reasonTextRows();

// Every group, in a fixed order; the tables are built from these.
std::span<const TextGroup> allTextGroups();

}  // namespace quivane::app
