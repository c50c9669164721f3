// Verifying a past run again against one of its destinations: every file of the run's own record (the files it
// copied or found already offloaded) that the catalog places on that destination is read back from the medium,
// hashed with XXH64 and compared with the checksum recorded when it was copied; the card's files of other runs are
// not this run's and are not read. The outcome is recorded as a new run of kind
// "verify", naming the destination by the volume name the verified run recorded for it. A copy found damaged or
// missing has its state on the destination set to "failed" (so the card's next offload copies the file again and
// no report calls it verified); a failed copy found intact again is set back to "verified".
//
// Progress, per-file failures and state changes go to the event sink; pause and cancel are honoured between
// files. A catalog or root problem ends the verification with a QuivaneError and records nothing; a problem with
// one file becomes a failure of that file and the run's status becomes failed. A drive that is gone (its device
// detached, or the root an empty folder that is no mount point, as an unmount leaves it) fails the verification
// once with dest_disconnected, naming the root, before any copy is judged, and changes no state; so does a root whose
// chosen drive (`drive`, as the request names it) is not mounted, or not the drive mounted there. The drive found at
// the root is recorded at the start: a file read after it left, or after another drive took its place, fails with
// dest_disconnected and proves nothing. Files are read without following a symbolic link below the root: a link
// in the way or at a copy's name fails that file. The run's files of which the destination holds no copy the catalog
// knows of (a backup that never began, or that copied none of them; a folder the project never recorded as a
// destination) fail together, in one failure naming the root and how many they are (missing_destination_file), so a
// verification never ends green for copies that are not there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/chosen_drive.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/verify_runs.hpp"
#include "core/ingest/session.hpp"

namespace quivane {

// Runs the whole verification on the calling thread, holding one pooled catalog connection throughout and the
// write guard only around the final insert. States: scanning, verifying, finalizing, then completed, failed or
// cancelled (no end state when it fails with a QuivaneError). Errors: Catalog for catalog failures or an unknown run
// ("Query returned no rows"); DestinationRootNotFound naming the canonical root when it cannot be looked up; Io for a
// root that is not UTF-8.
Result<VerifyRunResult> verify_run_destination(const std::filesystem::path& catalog_path, std::string_view run_id,
                                               const std::filesystem::path& destination_root,
                                               std::optional<SessionControl> control, EventSink sink,
                                               const ChosenDrive& drive = {});

}  // namespace quivane
