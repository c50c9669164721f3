// The words of every reason the engine can end a run, a plan, a verification or a refusal with: the one table that
// turns a reason code into what is wrong and what to do, in the interface's languages. A card row, its tooltip, a
// history row, a receipt, a report and an alert all take a reason's words from here, never the code nor the
// engine's own sentence (that stays behind, in a tooltip's details).
//
// Adding a reason is one row in the table of reason_words.cpp (its code, its title and, for a reason that stops
// something the user can mend, what to do) and the rows of those texts in app/base/texts/reason_texts.cpp.
#pragma once

#include <QString>

#include <span>
#include <string_view>

#include "app/base/localization.hpp"
#include "app/bridge_client/bridge_client_error.hpp"

namespace quivane::app {

// What the user can do about a reason from where it is met, beyond its words.
enum class ReasonRemedy {
    none,
    setAsideHistory,  // the run history file is damaged: set it aside, keeping it, and begin a new one
};

// One reason code with its English title and, when it has one, what to do (both keys in the text tables). The advice
// of "catalog_full" names the drive holding the run history ("%1$@").
struct WarningReasonTitle {
    std::string_view reason;
    std::string_view title;
    std::string_view advice{};
    ReasonRemedy remedy = ReasonRemedy::none;
};
// Every reason the engine can send: the file issues and warnings of a run, and the codes a refusal or a failure of
// the engine ends with.
std::span<const WarningReasonTitle> warningReasonLocalizationKeys();
const WarningReasonTitle* findReason(std::string_view reason);

// A reason said to the user: `title` what is wrong, `advice` what to do (empty when there is nothing to do but read
// it), `details` the engine's own sentence, for a tooltip only. `remedy` is the way forward a view may offer.
struct ReasonWords {
    QString title;
    QString advice;
    QString details;
    ReasonRemedy remedy = ReasonRemedy::none;

    // "<title>: <advice>", or the title alone.
    QString line(Language language = interfaceLanguage()) const;
    // The line, and below it the engine's sentence when there is one: what a tooltip says.
    QString tooltip(Language language = interfaceLanguage()) const;
};

// The words of a reason code and the engine's message. A code this application does not know is shown as the engine
// ended with an error, never as the code itself.
ReasonWords reasonWords(std::string_view reason, std::string_view message, Language language = interfaceLanguage());
// The words of a failed bridge call: its envelope's code and message; a reply that could not be read, or an engine
// that could not be started, in words of their own.
ReasonWords reasonWords(const BridgeClientError& error, Language language = interfaceLanguage());

// A failed call in one line of the user's words (reasonWords(error).line()): what is wrong and what to do.
QString failureLine(const BridgeClientError& error, Language language = interfaceLanguage());

// The name the user knows the drive holding the run history by (its label, else where it is mounted).
QString runHistoryDriveName();

}  // namespace quivane::app
