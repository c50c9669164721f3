// The card session model and its rows for the card benchmarks, under the names they have today. A tree from before
// the rows were announced one by one (no app/card_session/card_rows.hpp) named them SlotCardViewModel,
// SlotCardServices, NativeSlotRow, SlotVisualState and SlotCardRows, and announced every change list-wide only; the
// names are given to it here, so a benchmark measures both trees the same way. QUIVANE_BENCH_ROWS_BY_ID says whether
// the tree announces the row that changed (CardRows::rowChanged, CardRowsPort::rowChanged and rowsRearranged).
#pragma once

#if __has_include("app/card_session/card_rows.hpp")
#define QUIVANE_BENCH_ROWS_BY_ID 1
#include "app/card_session/card_rows.hpp"
#include "app/card_session/card_session_model.hpp"
#include "app/card_session/card_session_rows.hpp"
#else
#define QUIVANE_BENCH_ROWS_BY_ID 0
#include "app/card_session/slot_card_rows.hpp"
#include "app/card_session/slot_card_view_model.hpp"

namespace quivane::app {
using CardSessionModel = SlotCardViewModel;
using CardSessionServices = SlotCardServices;
using CardSessionRows = SlotCardRows;
using CardRow = NativeSlotRow;
using CardRowState = SlotVisualState;
}  // namespace quivane::app
#endif
