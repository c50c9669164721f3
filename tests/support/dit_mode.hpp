// The engine options of a run in DIT mode, as the bridge sets them from the application's one flag.
#pragma once

#include "core/offload/pipeline.hpp"

namespace quivane::test {

// ASC MHL lists in place of classic ones, the card's own layout, every file copied whatever the filter and the card
// folders' hidden attribute kept; cameras' sidecar files are not copied on their own (the card's layout holds them).
// With `on` false, the options of a run outside DIT mode.
inline void use_dit_mode(IngestOptions& options, bool on = true) {
    options.hash_lists = on ? HashListFormats{HashListFormat::AscMhl} : HashListFormats{HashListFormat::Mhl};
    options.keep_card_layout = on;
    options.copy_every_file = on;
    options.keep_folder_hidden_attribute = on;
    if (on) options.copy_camera_sidecar_files = false;
}

}  // namespace quivane::test
