// Ties the history service to the card window: the current destination's runs are those of the destinations the
// card model copies to now, and a verification of a past run becomes a row of the card model.
#pragma once

namespace quivane::app {

class HistoryService;
class CardSessionModel;

// Installs both in `history`. Each asks `model` while it lives; once it is gone the current destination has no runs
// and a verification does nothing.
void followCardWindow(HistoryService& history, CardSessionModel& model);

}  // namespace quivane::app
