// Moving a copy proven damaged out of the way of its good copy.
//
// A copy a verification proved damaged is never deleted (it may be all there is of a file once the card is
// formatted) and never left under the camera's name either: an editor relinks to that name, and the hash lists of
// the card's folder name it. It is moved, on its own drive, into the destination's own folder
// "<root>/.quivane/damaged/<YYYY-MM-DD>/" keeping its path below the root, so the good copy can take its name.
#pragma once

#include <expected>
#include <filesystem>

#include "core/base/file_issues.hpp"

namespace quivane {

// The folder below a destination root that holds the damaged copies moved aside on `date` ("YYYY-MM-DD").
std::filesystem::path damaged_copies_folder(const std::filesystem::path& destination_root, std::string_view date);

// Moves the regular file `copy` (beneath `destination_root`, reached without a symbolic link) to
// damaged_copies_folder(root, today's local date) / its path below the root, never over another file (a name taken
// gets "_1", "_2", ... before its extension), and makes both folders durable. A copy whose path below the root begins
// with `run_date_folder` (the run's own date folder, relative; empty when the run makes none) already names that day:
// it goes to "<root>/.quivane/damaged/" / its path below the root, so the folder holds the date once. Returns where it
// went. Nothing is moved on failure: a copy that is not a regular file or not beneath the root, a folder that cannot
// be made (a read-only drive, a link or a file in the way) or a rename the drive refuses is the CopyError of
// map_dest_io.
std::expected<std::filesystem::path, CopyError> move_damaged_copy_aside(
    const std::filesystem::path& destination_root, const std::filesystem::path& copy,
    const std::filesystem::path& run_date_folder = {});

// The folder below a destination root that holds what was moved out of a copy's way on `date` ("YYYY-MM-DD"): a
// file found under the name a card file's copy is catalogued at without being that copy (another drive's file at the
// same path, a leftover of another size, a link planted there). The camera's name holds the card's bytes; what was
// there is kept, on its own drive, for whoever needs it.
std::filesystem::path moved_aside_folder(const std::filesystem::path& destination_root, std::string_view date);

// Moves the regular file or symbolic link `in_the_way` (beneath `destination_root`, reached without a symbolic link;
// a link is moved itself, never followed) to moved_aside_folder(root, today's local date) / its path below the root,
// as move_damaged_copy_aside does (the date once, with `run_date_folder`). Returns where it went; the CopyError of
// map_dest_io when it stays.
std::expected<std::filesystem::path, CopyError> move_aside_from_copy_name(
    const std::filesystem::path& destination_root, const std::filesystem::path& in_the_way,
    const std::filesystem::path& run_date_folder = {});

}  // namespace quivane
